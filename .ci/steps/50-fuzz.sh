#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# A bounded fuzzing run over the whole rewrite. The fuzz harness
# (tests/fuzz) is built twice with AFL++ instrumentation: plain, for speed,
# and with AddressSanitizer and UBSan, which is about eight times slower per
# run. It runs in AFL++'s persistent mode: one process makes run after run,
# each on an input that afl-fuzz hands over in shared memory, and the layer's
# give-back sets everything back between two runs. The main fuzzer explores with the plain build; every other fuzzer runs
# the sanitizer build and, as AFL++ shares corpora between fuzzers, also
# replays each new path that the main one finds. Seeds come from fuzz_seeds
# (WADs made by the test support writer).
#
# The step fails when a fuzzer records a crash (a sanitizer report, a signal,
# or a broken run that the harness aborts on) or a hang; each finding is
# printed in hex and replayed with its report, so that it can be made into a
# regression input in tests/fuzz/corpus.cpp.
#
# TARVELIN_FUZZ_BUILD    prefix of the two build directories (build-fuzz)
# TARVELIN_FUZZ_SECONDS  fuzzing time in seconds (120)
# TARVELIN_FUZZ_JOBS     fuzzers run side by side (JOBS, .ci/lib.sh)
# TARVELIN_FUZZ_ASAN     how many of them run the sanitizer build (jobs - 1)
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

build=${TARVELIN_FUZZ_BUILD:-build-fuzz}
seconds=${TARVELIN_FUZZ_SECONDS:-120}
jobs=${TARVELIN_FUZZ_JOBS:-$JOBS}
asan_jobs=${TARVELIN_FUZZ_ASAN:-$((jobs - 1))}

for variant in "$build:OFF" "$build-asan:ON"; do
  dir=${variant%:*}
  mkdir -p "$dir"
  { CC=afl-clang-fast CXX=afl-clang-fast++ \
      cmake -S . -B "$dir" -DTARVELIN_SANITIZE="${variant##*:}" &&
    cmake --build "$dir" -j "$JOBS" --target tarvelin_fuzz fuzz_seeds
  } >"$dir/fuzz-build.log" 2>&1 ||
    { cat "$dir/fuzz-build.log"; echo "fuzz: FAILED: the build in $dir"; exit 1; }
done
plain=$PWD/$build/tests/fuzz/tarvelin_fuzz
sanitized=$PWD/$build-asan/tests/fuzz/tarvelin_fuzz

run=$PWD/$build/fuzz-run
rm -rf "$run"
mkdir -p "$run/seeds" "$run/findings"
"$build/tests/fuzz/fuzz_seeds" "$run/seeds"
# The harness's own files go to memory when it can.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp)/tarvelin-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_QUIET=1
# A fatal exit leaves blocks behind by design, so leak checking is off; the
# harness itself checks that a completed run gives back every block. A huge
# allocation that the heap refuses must reach the program's own
# out-of-memory path, not end in the sanitizer. A fuzz input is at most
# 1 MiB, so a block of more than 64 MiB is one that a hostile directory
# count or entry size asks for: the sanitizer refuses it at once, as a full
# heap would, instead of mapping and marking its shadow (that took a few
# milliseconds a time, 50 times the rest of such a run).
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16:malloc_context_size=5:max_allocation_size_mb=64
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0

pids=()
for ((i = 0; i < jobs; i++)); do
  if [ "$i" -eq 0 ]; then
    role=(-M main); target=$plain
  elif [ "$i" -le "$asan_jobs" ]; then
    # Deterministic steps walk every byte of the small seeds: each column
    # end, list end and offset is changed under the sanitizers.
    role=(-S asan$i -D); target=$sanitized
  else
    role=(-S plain$i); target=$plain
  fi
  mkdir -p "$scratch/$i"
  afl-fuzz -i "$run/seeds" -o "$run/findings" "${role[@]}" \
    -V "$seconds" -t 5000 -x tests/fuzz/wad.dict \
    -- "$target" - "$scratch/$i" >"$run/fuzzer$i.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
if [ "$status" -ne 0 ]; then
  echo "afl-fuzz did not run to the end:"
  tail -n 30 "$run"/*.log
  exit 1
fi

execs=0
for stats in "$run"/findings/*/fuzzer_stats; do
  n=$(awk -F' *: *' '$1 == "execs_done" { print $2 }' "$stats")
  execs=$((execs + n))
  awk -F' *: *' -v name="$(basename "$(dirname "$stats")")" '
    $1 == "execs_done" { done = $2 } $1 == "execs_per_sec" { rate = $2 }
    $1 == "stability" { stab = $2 }
    END { printf "fuzz: %s: %d executions, %.0f a second, stability %s\n",
                 name, done, rate, stab }' "$stats"
done
fuzzed="fuzzed ${seconds}s with $jobs fuzzers ($asan_jobs with sanitizers): $execs executions"

mapfile -t found < <(find "$run"/findings/*/crashes "$run"/findings/*/hangs \
  -type f -name 'id:*' | sort)
if [ ${#found[@]} -eq 0 ]; then
  echo "fuzz: $fuzzed, no crashes, hangs or sanitizer reports"
  exit 0
fi
echo "fuzz: $fuzzed"
echo "${#found[@]} findings:"
mkdir -p "$scratch/replay"
for f in "${found[@]}"; do
  echo "== $f"
  od -An -tx1 -v "$f"
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    timeout 10 "$sanitized" "$f" "$scratch/replay" 2>&1 | tail -n 40 || true
done
exit 1

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Executions a second of one plain fuzzer, for two builds of the fuzz
# harness side by side:
#
#   bench/fuzz_speed.sh BUILD_A BUILD_B [SECONDS] [CPU_A CPU_B]
#
# BUILD_A and BUILD_B are build directories configured with afl-clang-fast
# (as .ci/steps/50-fuzz.sh does, without sanitizers) holding
# tests/fuzz/tarvelin_fuzz and tests/fuzz/fuzz_seeds. Both fuzzers start at
# once, on the same seeds (BUILD_A's fuzz_seeds), for SECONDS (60) each, each
# bound to a core of its own (CPU_A and CPU_B, 2 and 3 by default), with
# every file they touch on /dev/shm. A harness built for persistent mode
# takes its inputs from the fuzzer's shared memory ("-"); one that is not
# is given each input as a file (@@). Prints execs_done and execs_per_sec
# from each fuzzer's fuzzer_stats.
set -euo pipefail

a=$1
b=$2
seconds=${3:-60}
cpu_a=${4:-2}
cpu_b=${5:-3}

shm=$(mktemp -d /dev/shm/tarvelin-fuzz-speed-XXXXXX)
trap 'rm -rf "$shm"' EXIT
mkdir -p "$shm/seeds"
"$a/tests/fuzz/fuzz_seeds" "$shm/seeds"

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export AFL_NO_UI=1 AFL_QUIET=1

pids=()
for side in a b; do
  build=${!side}
  cpu_var=cpu_$side
  harness=$(cd "$build" && pwd)/tests/fuzz/tarvelin_fuzz
  work=$shm/$side
  mkdir -p "$work/run"
  if grep -q '##SIG_AFL_PERSISTENT##' "$harness"; then
    input=(-)
  else
    input=(@@)
  fi
  afl-fuzz -i "$shm/seeds" -o "$work/findings" -M main -b "${!cpu_var}" \
    -f "$work/cur-input" -V "$seconds" -t 5000 -x tests/fuzz/wad.dict \
    -- "$harness" "${input[@]}" "$work/run" >"$work/afl.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for side in a b; do
  build=${!side}
  stats=$shm/$side/findings/main/fuzzer_stats
  if [ ! -f "$stats" ]; then
    echo "$build: afl-fuzz did not run"; tail -n 20 "$shm/$side/afl.log"
    status=1
    continue
  fi
  awk -F' *: *' -v build="$build" '
    $1 == "execs_done" { done = $2 }
    $1 == "execs_per_sec" { rate = $2 }
    $1 == "stability" { stab = $2 }
    $1 == "saved_crashes" { crashes = $2 }
    END { printf "%-28s execs_done %10d  execs_per_sec %9.1f  stability %s  crashes %s\n",
                 build, done, rate, stab, crashes }' "$stats"
done
exit "$status"

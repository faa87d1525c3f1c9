#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Line coverage of the product code (src/) reached by a fuzz corpus.
#
#   tests/fuzz/coverage.sh [BUILD_DIR] [CORPUS_DIR]...
#
# Builds the fuzz harness with gcov instrumentation in BUILD_DIR (default
# build-coverage), runs it once on every file of the corpus directories
# (AFL++ queues such as build-fuzz/fuzz-run/findings/*/queue; with none
# given, the seed corpus that fuzz_seeds writes), and prints lcov's summary
# and per-file table for src/. The report is left in BUILD_DIR/coverage.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$root/build-coverage}")
shift || true

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$build" -j "$(nproc)" --target tarvelin_fuzz fuzz_seeds \
  >/dev/null
harness=$build/tests/fuzz/tarvelin_fuzz
report=$build/coverage
rm -rf "$report"
mkdir -p "$report/seeds" "$report/work"

corpora=("$@")
if [ ${#corpora[@]} -eq 0 ]; then
  "$build/tests/fuzz/fuzz_seeds" "$report/seeds"
  corpora=("$report/seeds")
fi

lcov --quiet --zerocounters --directory "$build"
inputs=0
while IFS= read -r -d '' f; do
  "$harness" "$f" "$report/work" >/dev/null 2>&1 || true
  inputs=$((inputs + 1))
done < <(find "${corpora[@]}" -type f ! -path '*/.state/*' ! -name '.*' \
  -print0 | sort -z)
echo "ran $inputs inputs"

# lcov 1.16 under a newer Perl warns about redefined subroutines; only
# those lines are dropped.
lcov --quiet --capture --directory "$build" --output-file "$report/all.info" \
  2> >(grep -v 'redefined at' >&2)
lcov --quiet --extract "$report/all.info" "$root/src/*" \
  --output-file "$report/src.info"
lcov --list "$report/src.info"
lcov --summary "$report/src.info"

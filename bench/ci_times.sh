#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# The time of each part of one CI run, in a fresh clone, on a few cores:
#
#   bench/ci_times.sh [REVISION] [CORES] [LOG]
#
# Clones this repository at REVISION (HEAD) into a scratch folder and runs
# .ci/run there as CI does (CI=true, no standard input), bound to CORES
# (0-2: CI's machine has 2 or 3 cores) with taskset. Every line the run
# prints goes to LOG (build-ci-times.log at the top of the tree), behind
# the seconds since the start.
# Then prints, for each part (the two builds and each step of .ci/steps),
# the seconds from its first line to the next part's, and the whole run's.
# A tree whose .ci/run prints no times of its own (older ones) is timed the
# same way. The scratch folder is removed when the run passed.
set -euo pipefail

revision=${1:-HEAD}
cores=${2:-0-2}
repo=$(git rev-parse --show-toplevel)
log=$(realpath -m "${3:-$repo/build-ci-times.log}")
commit=$(git -C "$repo" rev-parse --verify "$revision^{commit}")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-ci-times-XXXXXX")
git clone -q "$repo" "$scratch/tree"
git -C "$scratch/tree" checkout -q --detach "$commit"

echo "revision $(git -C "$repo" log -1 --format='%h %s' "$commit" | cut -c1-72)"
echo "cores $cores ($(taskset -c "$cores" nproc) of $(nproc)), $(date -u '+%Y-%m-%d %H:%M UTC')"
status=0
(
  cd "$scratch/tree"
  start=$SECONDS
  { CI=true taskset -c "$cores" bash .ci/run </dev/null 2>&1 || echo "exit code $?"; } |
    while IFS= read -r line; do
      printf '%5d %s\n' $((SECONDS - start)) "$line"
    done
) >"$log" || status=$?

# A part begins with the line of its build (the builds print one line when
# they end, so the first build begins at 0 and the second at the first's
# line) or with the "== STEP" line of its step.
awk '
  function close_part(at) { if (name != "") printf "%-24s %5d s\n", name, at - begun }
  / (build|build-asan) \(sanitizers / && !/^ *[0-9]+ ==/ {
    close_part($1); name = $2; begun = (count++ == 0 ? 0 : last); last = $1
    printf "%-24s %5d s\n", name, $1 - begun; name = ""; next
  }
  $2 == "==" && $3 ~ /^\.ci\/steps\/.*\.sh$/ && NF == 3 {
    close_part($1); name = $3; sub(/.*\//, "", name); sub(/\.sh$/, "", name); begun = $1
  }
  { end = $1 }
  END { close_part(end); printf "%-24s %5d s\n", "whole run", end }
' "$log"
if grep -q '^ *[0-9]* exit code ' "$log"; then
  echo "the run failed: $(grep '^ *[0-9]* exit code ' "$log" | sed 's/^ *[0-9]* //'); see $log and $scratch"
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"
rm -rf "$scratch"

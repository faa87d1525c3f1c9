#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Counts the instructions that tarvelin runs in user space, for one or more
# builds side by side, on the Freedoom IWADs with the defaults and with
# "+rb +pb +pp".
#
#   bench/instructions.sh TARVELIN [TARVELIN...]
#
# The count is perf stat's instructions:u, the median of RUNS runs (default
# 5), where the processor's counter can be read; on a machine without one
# (a virtual machine often has none: perf says "<not supported>") it is
# valgrind's callgrind count of one run, which does not vary from run to
# run. callgrind counts every round of a repeated string instruction (the C
# library's large copies use rep movsb), so its counts of copies are higher
# than the processor's. Environment: FREEDOOM (the directory of
# freedoom1.wad and freedoom2.wad), INPUTS (default: freedoom1 freedoom2),
# RUNS, OPTION_SETS (the option sets to count, separated by commas; an
# empty one is the defaults; default: ",+rb +pb +pp", so
# OPTION_SETS="-rp -al -tw,,+rb +pb +pp" adds a run that only sorts and
# copies). The outputs go to a temporary directory, removed at the end.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 TARVELIN [TARVELIN...]" >&2; exit 1; }
freedoom=${FREEDOOM:-/usr/share/games/doom}
read -r -a inputs <<<"${INPUTS:-freedoom1 freedoom2}"
runs=${RUNS:-5}
IFS=, read -r -a option_sets <<<"${OPTION_SETS-,+rb +pb +pp}"
# A trailing comma ends the list without naming an empty last set.
case "${OPTION_SETS-,+rb +pb +pp}" in *,) option_sets+=("") ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

counter=perf
if ! perf stat -x, -e instructions:u true 2>&1 >/dev/null |
  grep -q '^[0-9]'; then
  counter=callgrind
  command -v valgrind >/dev/null ||
    { echo "$0: no instruction counter: perf has none here, valgrind is missing" >&2; exit 1; }
fi

# count PROGRAM INPUT OPTIONS...: the instructions of one run, on stdout.
count() {
  local program=$1 input=$2
  shift 2
  if [ "$counter" = perf ]; then
    perf stat -x, -e instructions:u -o "$work/stat" \
      "$program" "$input" "$work/out.wad" "$@" >/dev/null
    sed -n 's/^\([0-9]*\),.*instructions.*/\1/p' "$work/stat"
  else
    valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
      "$program" "$input" "$work/out.wad" "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
  fi
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "instructions in user space ($counter$([ "$counter" = perf ] && echo ", median of $runs runs"))"
n=0
for program in "$@"; do n=$((n + 1)); echo "  $n: $program"; done
printf '%-12s %-14s' input options
n=0
for program in "$@"; do n=$((n + 1)); printf ' %12s' "$n"; done
echo
for input in "${inputs[@]}"; do
  for opts in "${option_sets[@]}"; do
    read -r -a args <<<"$opts"
    printf '%-12s %-14s' "$input" "${opts:-defaults}"
    for program in "$@"; do
      if [ "$counter" = perf ]; then
        n=$(for _ in $(seq "$runs"); do
          count "$program" "$freedoom/$input.wad" "${args[@]}"
        done | median)
      else
        n=$(count "$program" "$freedoom/$input.wad" "${args[@]}")
      fi
      printf ' %12s' "$n"
    done
    echo
  done
done

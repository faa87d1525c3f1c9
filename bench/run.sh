#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Times tarvelin against a plain copy of the same input, on one machine in
# one run, and reports wall-time ratios and peak resident memory (tarvelin
# maps nothing of its input: every page it holds is its own).
#
#   bench/run.sh [BUILD_DIR [WORK_DIR]]
#
# BUILD_DIR holds the built tarvelin, make_synthetic and plain_copy
# (default: build; a Release build is what the figures are meant for).
# WORK_DIR (default: $TMPDIR/tarvelin-bench) receives the synthetic WADs,
# every output file and cp's copies, so that all of them land on one
# filesystem; it needs about 5 GB. Environment: RUNS (timed runs per case, default 7, at least 5),
# SMALL_RUNS (the same for the Freedoom IWADs, default 15), FREEDOOM (the
# directory of freedoom1.wad and freedoom2.wad), REFERENCE (an
# outputs.sha256 of another build: every checksum must equal its own),
# INPUTS (the inputs to time, of freedoom1 freedoom2 synthetic
# synthetic-half reversed ordered; default all of them; growth needs both
# synthetic ones), MODES (new, overwrite or both: default both), OPTIONS
# (the option sets, one per line; default the four below).
#
# reversed.wad is 1 GiB of 16,000 plain lumps of 1 byte to 128 KiB whose
# directory lists them in reverse, so that the output holds them reversed;
# ordered.wad holds the same lumps listed in file order. For them the bytes
# tarvelin reads (the results of its read calls under strace, less the
# header and the directory) are reported against the entry bytes it copies.
#
# For every input, option set and mode: one warm-up round, then RUNS rounds
# of tarvelin, cp --reflink=never and plain cp, interleaved, each started
# after the previous outputs were flushed (sync), so that no write-back from
# one run falls into the next. In mode "new" the outputs are removed first,
# so each run writes a new file; in mode "overwrite" each run writes over
# the output of the one before. The inputs stay in the page
# cache after the warm-up; what is timed is the work of the tool and of the
# kernel's page cache, not the disk. Each run is timed by the shell around
# the command alone; the peak memory comes from three more runs of tarvelin
# and of plain cp under GNU time, which are not timed.
#
# The yardstick is plain cp, the copy a user sees: it may hand the whole
# copy to the kernel (copy_file_range, or a reflink where the filesystem
# shares extents), as tarvelin does for unchanged entries; the system calls
# it was seen to use are listed. cp --reflink=never, which reads and writes
# through user space, is timed too, and so is bench/plain_copy, a copy that
# makes only the system calls tarvelin makes for a file of unchanged
# entries (the output emptied at its open, reads of 1 MiB each reserved and
# written out): tarvelin / plain_copy is the share of its time that is its
# own work.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/tarvelin-bench}
runs=${RUNS:-7}
small_runs=${SMALL_RUNS:-15}
freedoom=${FREEDOOM:-/usr/share/games/doom}
tool=$build/tarvelin
generator=$build/bench/make_synthetic
floor=$build/bench/plain_copy
gnu_time=/usr/bin/time
rss_limit_kib=4096
reference=${REFERENCE:-}

for f in "$tool" "$generator" "$floor" "$gnu_time"; do
    [ -x "$f" ] || { echo "run.sh: $f is missing" >&2; exit 1; }
done
if [ "$runs" -lt 5 ] || [ "$small_runs" -lt 5 ]; then
    echo "run.sh: at least 5 timed runs per case" >&2
    exit 1
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
# tarvelin runs inside WORK_DIR on plain file names, so that its console
# text, whose checksum is kept, does not depend on where WORK_DIR is.
cd "$work"
log=$work/results.txt
: >"$log"
: >"$work/outputs.sha256"

say() { echo "$*" | tee -a "$log"; }

# ------------------------------------------------------------------ inputs

wanted() { [ -z "${INPUTS:-}" ] || case " $INPUTS " in *" $1 "*) ;; *) false ;; esac; }
inputs=()
for n in freedoom1 freedoom2; do
    wanted "$n" || continue
    if [ -f "$freedoom/$n.wad" ]; then
        cp --reflink=never "$freedoom/$n.wad" "$work/$n.wad"
        inputs+=("$n")
    else
        say "note: $freedoom/$n.wad not found, left out"
    fi
done
for n in synthetic:100 synthetic-half:50 reversed:reversed ordered:ordered; do
    wanted "${n%%:*}" || continue
    "$generator" "$work/${n%%:*}.wad" "${n#*:}" >/dev/null
    inputs+=("${n%%:*}")
done

# ------------------------------------------------------------------ timing

# Runs one command; appends "seconds" to the file named by the first
# argument. The wall time is taken by the shell around the command itself,
# in microseconds: GNU time, started around it, would add its own start-up
# to both sides of every ratio.
measure() {
    local into=$1
    shift
    local t0 t1
    t0=$EPOCHREALTIME
    "$@" >"$work/console.txt" 2>&1
    t1=$EPOCHREALTIME
    echo "$t0 $t1" | awk '{printf "%.6f\n", $2 - $1}' >>"$into"
}

# Runs one command under GNU time, untimed; appends its peak resident
# memory in KiB to the file named by the first argument.
measure_rss() {
    local into=$1
    shift
    "$gnu_time" -v -o "$work/time.txt" "$@" >"$work/console.txt" 2>&1
    awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" \
        >>"$into"
}

mode=new
fresh() {
    if [ "$mode" = new ]; then
        rm -f "$work/out.wad" "$work/copy.wad" "$work/copy-plain.wad" \
            "$work/floor.wad"
    fi
    sync
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
column_of() { awk -v c="$1" '{print $c}' "$2"; }
peak() { sort -n "$1" | tail -1; }

# One case: input name, then tarvelin's option arguments (possibly none).
# Prints one table row and leaves the medians in $work/case-*.txt.
bench_case() {
    local target=$1 name=$2
    shift 2
    local in=$work/$name.wad n=$runs
    case $name in freedoom*) n=$small_runs ;; esac
    local t=$work/t.txt c=$work/c.txt p=$work/p.txt f=$work/f.txt
    local tr=$work/t-rss.txt pr=$work/p-rss.txt
    : >"$t"
    : >"$c"
    : >"$f"
    : >"$p"
    : >"$tr"
    : >"$pr"
    local round
    for round in $(seq 0 "$n"); do
        fresh
        measure "$t" "$tool" "$name.wad" out.wad "$@"
        if [ "$round" -eq 0 ]; then
            if [ "$mode" = new ]; then
                sha256sum out.wad console.txt |
                    sed "s|\$|  [$name${*:+ $*}]|" >>"$work/outputs.sha256"
            fi
        fi
        fresh
        measure "$c" cp --reflink=never "$in" "$work/copy.wad"
        fresh
        measure "$p" cp "$in" "$work/copy-plain.wad"
        fresh
        measure "$f" "$floor" "$in" "$work/floor.wad"
        # The peak memory of each, in runs of their own, where the files
        # stand as in the timed runs.
        if [ "$round" -le 2 ]; then
            fresh
            measure_rss "$tr" "$tool" "$name.wad" out.wad "$@"
            fresh
            measure_rss "$pr" cp "$in" "$work/copy-plain.wad"
        fi
        if [ "$round" -eq 0 ]; then
            # The warm-up round counts for neither time nor memory.
            : >"$t"
            : >"$c"
            : >"$p"
            : >"$f"
        fi
    done
    local mt mc mp mf
    mt=$(column_of 1 "$t" | median)
    mf=$(column_of 1 "$f" | median)
    mc=$(column_of 1 "$c" | median)
    mp=$(column_of 1 "$p" | median)
    echo "$mt" >"$work/case-$mode-$name-${*:-defaults}.txt"
    local ratio rss verdict=ok
    ratio=$(echo "$mt / $mp" | bc -l)
    rss=$(peak "$tr")
    if [ "$rss" -gt "$rss_limit_kib" ]; then
        verdict=MISSED
    fi
    if [ "$target" != - ] && [ "$(echo "$ratio > $target" | bc -l)" = 1 ]
    then
        verdict=MISSED
    fi
    printf '%-9s %-15s %-12s %4d %9.1f %9.1f %9.1f %9.1f %6.2f %6s %7.2f %7.2f %7d %7d %s\n' \
        "$mode" "$name" "${*:-defaults}" "$n" "$(echo "$mt * 1000" | bc -l)" \
        "$(echo "$mf * 1000" | bc -l)" \
        "$(echo "$mc * 1000" | bc -l)" "$(echo "$mp * 1000" | bc -l)" \
        "$ratio" "$target" "$(echo "$mt / $mc" | bc -l)" \
        "$(echo "$mt / $mf" | bc -l)" "$rss" \
        "$(peak "$pr")" "$verdict" | tee -a "$log"
}

say "tarvelin: $tool"
say "work dir: $work ($(df -PT "$work" | awk 'NR == 2 {print $2}'))"
say "date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cpus, $(uname -sr)"
if command -v strace >/dev/null; then
    rm -f "$work/copy-plain.wad"
    strace -f -c -o "$work/strace.txt" \
        -e trace=ioctl,copy_file_range,read,write \
        cp "$work/${inputs[0]}.wad" "$work/copy-plain.wad"
    calls=$(awk '$NF ~ /^(ioctl|copy_file_range|read|write)$/ {
        printf "%s%s x%s%s", sep, $NF, $4, NF == 6 ? " (" $5 " failed)" : ""
        sep = ", " }' "$work/strace.txt")
    say "plain cp's system calls on ${inputs[0]}.wad: $calls"
fi
for n in "${inputs[@]}"; do
    say "$n.wad: $(stat -c %s "$work/$n.wad") bytes"
done
say ""
say "wall time: median of the timed runs, in ms; ratio = tarvelin / cp"
say "(floor: plain_copy, the reads and writes of a copy with nothing else;"
say "cp: plain cp; cp-never: cp --reflink=never; target: the largest"
say "ratio allowed; r-never: tarvelin / cp --reflink=never; r-floor:"
say "tarvelin / floor; peak RSS in KiB, at most $rss_limit_kib for tarvelin"
say "on every input)"
printf '%-9s %-15s %-12s %4s %9s %9s %9s %9s %6s %6s %7s %7s %7s %7s %s\n' mode \
    input options runs tarvelin floor cp-never cp ratio target r-never \
    r-floor rss cp-rss verdict | tee -a "$log"

# The targets, against plain cp: on the Freedoom IWADs 0.8 with the
# defaults, 1.0 with "+rb +pb +pp" and 0.75 with "-rp -al -tw" (sorting and
# copying only); on the lumps-only 1 GiB WADs 0.75 with the defaults.
target_of() {
    case "$1/$2" in
    freedoom*/) echo 0.8 ;;
    "freedoom"*"/+rb +pb +pp") echo 1.0 ;;
    "freedoom"*"/-rp -al -tw") echo 0.75 ;;
    reversed/ | ordered/) echo 0.75 ;;
    *) echo - ;;
    esac
}

option_sets=("" "+rb +pb +pp" "+rb +ub +up" "-rp -al -tw")
if [ -n "${OPTIONS+set}" ]; then
    mapfile -t option_sets <<<"$OPTIONS"
fi
for mode in ${MODES:-new overwrite}; do
    rm -f "$work/out.wad" "$work/copy.wad" "$work/copy-plain.wad" \
        "$work/floor.wad"
    for name in "${inputs[@]}"; do
        for opts in "${option_sets[@]}"; do
            # shellcheck disable=SC2086  # the option set splits into words
            bench_case "$(target_of "$name" "$opts")" "$name" $opts
        done
    done
done
mode=new
fresh

# The bytes read against the bytes copied: every read system call's
# result, summed, less the header and directory, which are read once.
if command -v strace >/dev/null; then
    say ""
    say "bytes read by tarvelin (defaults) beyond the header and directory,"
    say "against the entry bytes it copies:"
    for name in "${inputs[@]}"; do
        case $name in reversed | ordered) ;; *) continue ;; esac
        rm -f "$work/out.wad"
        strace -f -o "$work/strace.txt" -e trace=read,pread64,preadv \
            "$tool" "$name.wad" out.wad >/dev/null 2>&1
        size=$(stat -c %s "$name.wad")
        dir=$(od -An -tu4 -j8 -N4 "$name.wad" | tr -d ' ')
        read_bytes=$(awk '/= [0-9]+$/ {s += $NF} END {printf "%.0f\n", s}' "$work/strace.txt")
        copied=$((dir - 12))
        say "$(printf '%-10s read %d bytes in %d calls, copied %d: %.4f x' \
            "$name" "$((read_bytes - 12 - (size - dir)))" \
            "$(grep -c 'pread64\|read(' "$work/strace.txt")" "$copied" \
            "$(echo "($read_bytes - 12 - ($size - $dir)) / $copied" | bc -l)")"
    done
    rm -f "$work/strace.txt"
fi

if [ -f "$work/synthetic.wad" ] && [ -f "$work/synthetic-half.wad" ]; then
say ""
say "growth: time on synthetic.wad / time on synthetic-half.wad"
size_ratio=$(echo "$(stat -c %s "$work/synthetic.wad") / \
$(stat -c %s "$work/synthetic-half.wad")" | bc -l)
for opts in "${option_sets[@]}"; do
    key=${opts:-defaults}
    [ -f "$work/case-new-synthetic-$key.txt" ] &&
        [ -f "$work/case-new-synthetic-half-$key.txt" ] || continue
    full=$(cat "$work/case-new-synthetic-$key.txt")
    half=$(cat "$work/case-new-synthetic-half-$key.txt")
    growth=$(echo "$full / $half" | bc -l)
    verdict=ok
    if [ "$(echo "$growth > 1.1 * $size_ratio" | bc -l)" = 1 ]; then
        verdict=MISSED
    fi
    printf '%-12s time ratio %.3f, size ratio %.3f, at most %.3f: %s\n' \
        "$key" "$growth" "$size_ratio" "$(echo "1.1 * $size_ratio" | bc -l)" \
        "$verdict" | tee -a "$log"
done
fi
rm -f "$work"/case-*.txt "$work"/[tcpf].txt "$work"/[tp]-rss.txt \
    "$work/time.txt"
say ""
say "checksums of the outputs and console text: $work/outputs.sha256"
status=0
if [ -n "$reference" ]; then
    if cmp -s "$reference" "$work/outputs.sha256"; then
        say "every checksum equals the reference's ($reference)"
    else
        say "checksums that differ from the reference's ($reference):"
        diff "$reference" "$work/outputs.sha256" | tee -a "$log" || true
        status=1
    fi
fi
say "results: $log"
exit "$status"

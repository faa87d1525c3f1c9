#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Times the WebAssembly build against the native program: under Node (the
# runner tarvelin.mjs) and on the page tarvelin.html in headless Chromium
# (from the click on Run to the exit status on the page), on freedoom2.wad
# with the defaults and with "+rb +pb +pp", as ratios to the native time;
# then one run of each on the synthetic WAD of about 1 GiB. Every output
# must equal the native program's.
#
#   bench/web.sh [NATIVE_BUILD [WASM_BUILD [WORK_DIR]]]
#
# NATIVE_BUILD holds a Release build's tarvelin and bench/make_synthetic
# (default build); WASM_BUILD the WebAssembly build (default build-wasm:
# tarvelin.wasm, tarvelin.mjs, tarvelin.html and the page's npm packages).
# WORK_DIR (default $TMPDIR/tarvelin-web-bench) needs about 4 GB.
# Environment: RUNS (timed runs per case, default 7), FREEDOOM (the
# directory of freedoom2.wad), TARVELIN_CHROMIUM (the browser, default
# chromium on the PATH), LARGE=0 to leave out the synthetic WAD.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native_build=$(cd "${1:-$root/build}" && pwd)
wasm_build=$(cd "${2:-$root/build-wasm}" && pwd)
work=${3:-${TMPDIR:-/tmp}/tarvelin-web-bench}
runs=${RUNS:-7}
freedoom=${FREEDOOM:-/usr/share/games/doom}
native=$native_build/tarvelin
generator=$native_build/bench/make_synthetic
runner=$wasm_build/tarvelin.mjs
page=$wasm_build/tarvelin.html
modules=$wasm_build/web/page/npm/node_modules
TARVELIN_CHROMIUM=${TARVELIN_CHROMIUM:-$(command -v chromium || true)}
export TARVELIN_CHROMIUM

for f in "$native" "$generator" "$runner" "$page" "$modules" \
  "$TARVELIN_CHROMIUM" "$freedoom/freedoom2.wad"; do
  [ -e "$f" ] || { echo "web.sh: $f is missing" >&2; exit 1; }
done
mkdir -p "$work"
cd "$work"
log=$work/web-results.txt
: >"$log"
say() { echo "$*" | tee -a "$log"; }

cp --reflink=never "$freedoom/freedoom2.wad" freedoom2.wad

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Prints the median wall time in ms of RUNS runs (after a warm-up) of a
# command that writes out.wad, and the warm-up's output checksum.
time_cli() {
  local times=() round t0 t1 sum=none
  for round in $(seq 0 "$runs"); do
    rm -f out.wad
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    t1=$EPOCHREALTIME
    if [ "$round" -eq 0 ]; then
      [ -f out.wad ] && sum=$(sha256sum out.wad | cut -d' ' -f1)
    else
      times+=("$(echo "($t1 - $t0) * 1000" | bc -l)")
    fi
  done
  rm -f out.wad
  echo "$(printf '%s\n' "${times[@]}" | median) $sum"
}

field() { node -e 'const r = JSON.parse(process.argv[1]); console.log(r[process.argv[2]])' "$1" "$2"; }

say "date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cpus, $(uname -sr)"
say "node $(node --version); $("$TARVELIN_CHROMIUM" --version 2>/dev/null | tail -1)"
say "freedoom2.wad: $(stat -c %s freedoom2.wad) bytes; $runs timed runs per case, median in ms"
printf '%-12s %9s %9s %9s %7s %7s %s\n' options native node page node/n page/n outputs | tee -a "$log"
status=0
for opts in "" "+rb +pb +pp"; do
  # shellcheck disable=SC2086  # the option set splits into words
  read -r tn sn < <(time_cli "$native" freedoom2.wad out.wad $opts)
  # shellcheck disable=SC2086
  read -r tj sj < <(time_cli node "$runner" freedoom2.wad out.wad $opts)
  result=$(node "$root/bench/web_page.mjs" --page "$page" --node-modules "$modules" \
    --input freedoom2.wad --runs "$runs" --args "$opts")
  tp=$(field "$result" median_ms)
  sp=$(field "$result" sha256)
  same=equal
  if [ "$sn" != "$sj" ] || [ "$sn" != "$sp" ]; then
    same=DIFFER
    status=1
  fi
  printf '%-12s %9.1f %9.1f %9.1f %7.1f %7.1f %s\n' "${opts:-defaults}" "$tn" "$tj" "$tp" \
    "$(echo "$tj / $tn" | bc -l)" "$(echo "$tp / $tn" | bc -l)" "$same" | tee -a "$log"
done

if [ "${LARGE:-1}" != 0 ]; then
  "$generator" synthetic.wad 100 >/dev/null
  say ""
  say "synthetic.wad: $(stat -c %s synthetic.wad) bytes, one run each (defaults)"
  rm -f out.wad
  t0=$EPOCHREALTIME
  "$native" synthetic.wad out.wad >/dev/null
  t1=$EPOCHREALTIME
  sn=$(sha256sum out.wad | cut -d' ' -f1)
  say "native: $(echo "($t1 - $t0) * 1000" | bc -l | xargs printf '%.0f') ms"
  rm -f out.wad
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o rss.txt node "$runner" synthetic.wad out.wad >/dev/null || true
  t1=$EPOCHREALTIME
  sj=$(sha256sum out.wad 2>/dev/null | cut -d' ' -f1)
  say "node: $(echo "($t1 - $t0) * 1000" | bc -l | xargs printf '%.0f') ms, peak RSS $(cat rss.txt) KiB, output $([ "$sj" = "$sn" ] && echo equal || echo DIFFERS)"
  rm -f out.wad
  result=$(node "$root/bench/web_page.mjs" --page "$page" --node-modules "$modules" \
    --input synthetic.wad --runs 1 --args "" || echo '{}')
  say "page: $(field "$result" median_ms | xargs printf '%.0f') ms, status '$(field "$result" status)', output $([ "$(field "$result" sha256)" = "$sn" ] && echo equal || echo DIFFERS)"
  rm -f synthetic.wad
fi
rm -f freedoom2.wad rss.txt
say "results: $log"
exit "$status"

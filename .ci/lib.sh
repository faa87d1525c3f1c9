# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# What .ci/run and its steps share, sourced by them (it runs nothing of its
# own but the build date):
# - JOBS, how many jobs every build, test run and check runs side by side;
# - SOURCE_DATE_EPOCH, the one build date of every build of a run;
# - step_begin and fail, a step's report of what ended it;
# - native_build, the native program and its end-to-end tests, built once
#   for every step that compares another build with it;
# - setup and compare_case, the comparison of another build of the program
#   (tarvelin.exe under Wine, the WebAssembly module under Node) with the
#   native one, run for run;
# - windows_zip, the Windows ZIP packed and checked.

# JOBS: the cores that the run may use (nproc counts those of taskset),
# unless the caller sets it. Every build (-j), test run (ctest -j, Node's
# test concurrency), the mutation and fault checks and the fuzzers take it.
JOBS=${JOBS:-$(nproc)}
if ! [[ $JOBS =~ ^[1-9][0-9]*$ ]]; then
  echo "ci: FAILED: JOBS is '$JOBS', not a number of jobs" >&2
  exit 1
fi
export JOBS

# Every banner carries the build date (string(TIMESTAMP) honours
# SOURCE_DATE_EPOCH): all builds of a run, native and cross, get the last
# commit's, so that their consoles can be compared and the native build's
# tests check the cross builds' banners. A date set by the caller stays.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# step_begin NAME: from here on, fail and any command that ends the step
# (set -e) print "NAME: FAILED: ..." on standard error.
step_begin() {
  step_name=$1
  set -E
  trap 'echo "$step_name: FAILED: line $LINENO of $0 ended the step" >&2' ERR
}

fail() {
  echo "${step_name:-ci}: FAILED: $*" >&2
  exit 1
}

# native_build: the native program ($native) and its end-to-end tests
# ($e2e_tests) in the build directory $TARVELIN_NATIVE_BUILD (build, the
# first build of .ci/run, built and tested by then, so that this only
# checks that it is up to date; a step run alone builds them there).
native_build() {
  local nat=${TARVELIN_NATIVE_BUILD:-build}
  mkdir -p "$nat"
  {
    cmake -S . -B "$nat" -DBUILD_TESTING=ON &&
      cmake --build "$nat" -j "$JOBS" --target tarvelin e2e_tests
  } >"$nat/ci-native.log" 2>&1 || { cat "$nat/ci-native.log"; fail "the native build"; }
  native=$PWD/$nat/tarvelin
  e2e_tests=$PWD/$nat/tests/e2e_tests
}

# e2e_shards LOG GTEST_ARGUMENTS...: the end-to-end tests ($e2e_tests) in
# JOBS shards side by side (gtest's sharding: each test runs in one shard),
# in the caller's environment. Shard N writes LOG.N; LOG then holds them
# all, one after the other. True when every shard passed.
e2e_shards() {
  local log=$1 shard status=0 pids=()
  shift
  for ((shard = 0; shard < JOBS; shard++)); do
    GTEST_TOTAL_SHARDS=$JOBS GTEST_SHARD_INDEX=$shard \
      "$e2e_tests" "$@" >"$log.$shard" 2>&1 &
    pids+=($!)
  done
  for shard in "${!pids[@]}"; do
    wait "${pids[$shard]}" || status=1
  done
  : >"$log"
  for ((shard = 0; shard < JOBS; shard++)); do
    cat "$log.$shard" >>"$log"
    rm -f "$log.$shard"
  done
  return "$status"
}

# gtest_passed LOG: the count of tests that passed in the runs of LOG.
gtest_passed() {
  sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$1" |
    awk '{ n += $1 } END { print n + 0 }'
}

# setup NAME: the files of a case, made in the current directory.
setup() {
  local sample=$ci_root/examples/sample.wad
  local freedoom=${FREEDOOM_DIR:-/usr/share/games/doom}
  case $1 in
    none) ;;
    sample) cp "$sample" in.wad ;;
    freedoom1 | freedoom2) ln -s "$freedoom/$1.wad" "$1.wad" ;;
    notwad) printf 'This is a text file, not a WAD.\n' >notwad.wad ;;
    link) cp "$sample" in.wad && ln in.wad link.wad && ln -s in.wad symlink.wad ;;
    half1 | half2)
      local wad=$freedoom/freedoom${1#half}.wad
      head -c $(($(stat -c %s "$wad") / 2)) "$wad" >half.wad ;;
    utf8) cp "$sample" tëst-ŵad.wad ;;
    *) fail "no setup $1" ;;
  esac
}

# compare_case NAME SETUP WANT ARGUMENTS...: one case. The native program
# ($native) and the other ($other, an array: the command that runs it) run
# with ARGUMENTS, each in a directory of its own under $compare_dir, made
# alike by setup SETUP. The exit codes must be equal, the native one WANT;
# standard output and standard error equal once the native line ends are
# made the other's ($line_ends: lf, or crlf as Windows writes text); and
# the directories afterwards equal file for file, byte for byte (the
# output, the input left as it was, nothing else written). What differs is
# printed and counted in $failed; $cases counts the cases. The directories
# of a case that passed are removed (the rewritten IWADs add up to some
# 700 MB), its console files kept; those of a failed one stay.
ci_root=$PWD
cases=0
failed=0
line_ends=lf
compare_case() {
  local name=$1 files=$2 want=$3
  shift 3
  cases=$((cases + 1))
  local side dir status
  for side in native other; do
    dir=$compare_dir/$side/$name
    mkdir -p "$dir"
    (cd "$dir" && setup "$files")
    status=0
    if [ "$side" = native ]; then
      (cd "$dir" && "$native" "$@") >"$dir.stdout" 2>"$dir.stderr" ||
        status=$?
    else
      (cd "$dir" && "${other[@]}" "$@") >"$dir.stdout" 2>"$dir.stderr" ||
        status=$?
    fi
    echo "$status" >"$dir.status"
  done
  local n=$compare_dir/native/$name o=$compare_dir/other/$name problems=()
  [ "$(cat "$n.status")" = "$want" ] ||
    problems+=("native exit code $(cat "$n.status"), expected $want")
  cmp -s "$n.status" "$o.status" ||
    problems+=("exit code: native $(cat "$n.status"), ${other[0]##*/} $(cat "$o.status")")
  local stream
  for stream in stdout stderr; do
    if [ "$line_ends" = crlf ]; then
      perl -pe 's/\n/\r\n/' "$n.$stream" >"$n.$stream.expected"
    else
      cp "$n.$stream" "$n.$stream.expected"
    fi
    cmp -s "$n.$stream.expected" "$o.$stream" ||
      problems+=("$stream differs:
$(diff <(cat -A "$n.$stream.expected") <(cat -A "$o.$stream") | head -n 20 || true)")
  done
  local tree
  tree=$(diff -r --no-dereference "$n" "$o" 2>&1) ||
    problems+=("files left behind differ: $tree")
  if [ ${#problems[@]} -gt 0 ]; then
    failed=$((failed + 1))
    echo "== case $name ($*):"
    printf '  %s\n' "${problems[@]}"
  else
    rm -rf "$n" "$o"
  fi
}

# windows_zip WIN [PAGE]: packs the Windows ZIP of the cross build WIN
# (cpack) and checks what it holds, unpacked into WIN/package: the
# program, its README and its manual page as text, the licence, and
# tarvelin.html, byte for byte the page PAGE, when the build was
# configured with it (TARVELIN_PAGE). Its README names every file it
# holds, says how to open the page when it holds one, and links no file
# that the ZIP does not hold. Sets zip and pkg (the folder of the
# unpacked files) and listed (the names it holds).
windows_zip() {
  local win=$1 page=${2:-}
  rm -f "$win"/tarvelin-*-win64.zip
  (cd "$win" && cpack -G ZIP >/dev/null) || fail "cpack -G ZIP"
  zip=$(echo "$win"/tarvelin-*-win64.zip)
  [ -f "$zip" ] || fail "cpack made no $win/tarvelin-*-win64.zip"
  local expected=(README.md tarvelin.exe tarvelin.txt)
  [ -f COPYING ] && expected+=(COPYING.txt)
  [ -n "$page" ] && expected+=(tarvelin.html)
  expected=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort | paste -sd ' ')
  listed=$(python3 -c '
import sys, zipfile
print(" ".join(sorted(n.split("/", 1)[1] for n in
                      zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
  [ "$listed" = "$expected" ] || fail "$zip holds '$listed', not '$expected'"
  local unpacked=$PWD/$win/package
  rm -rf "$unpacked"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$zip" "$unpacked"
  pkg=$(echo "$unpacked"/*)
  grep -q '^       tarvelin infname.wad outfname.wad' "$pkg/tarvelin.txt" ||
    fail "the packaged manual page has no synopsis"
  if [ -n "$page" ]; then
    cmp -s "$page" "$pkg/tarvelin.html" || fail "$zip: tarvelin.html is not $page"
    grep -q '^- `tarvelin.html`: the same program as a web page. Double-click it' "$pkg/README.md" ||
      fail "$zip: its README says nothing of tarvelin.html"
  elif grep -q 'tarvelin\.html`:' "$pkg/README.md"; then
    fail "$zip: its README lists a tarvelin.html that it does not hold"
  fi
  local name target
  for name in $listed; do
    grep -q "^- \`$name\`: " "$pkg/README.md" || fail "$zip: its README does not list $name"
  done
  # Markdown links and pictures: [text](target), ![text](target).
  while read -r target; do
    case $target in *:*) continue ;; esac
    [ -e "$pkg/$target" ] || fail "$zip: its README links $target, which the ZIP does not hold"
  done < <({ grep -o '\]([^)]*)' "$pkg/README.md" || true; } | sed 's/^](//; s/)$//')
}

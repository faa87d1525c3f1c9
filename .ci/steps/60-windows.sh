#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# The Windows program: tarvelin.exe, cross-built with MinGW-w64, run under
# Wine and compared with the native program run for run.
#
# The step builds tarvelin.exe (no compiler warning allowed), checks that it
# is a 64-bit console program that imports only DLLs of Windows itself,
# packs the ZIP package and checks what it holds, and builds the native
# program with the same build date. The end-to-end tests of the native
# build then run on tarvelin.exe. Each case then runs both programs in
# directories of their own, set up alike, with the same relative names: the
# exit codes must be equal, standard output and standard error equal once
# the native line ends are made CR LF (as Windows writes text), and the
# directories afterwards equal file for file, byte for byte (the output, the
# input left as it was, nothing else written). Cases: the sample WAD and both
# Freedoom IWADs with every option set of the Freedoom checks, the usage
# screen, files that cannot be opened, an input that is not a WAD, the input
# named as output (by name, spelt differently, through a hard or symbolic
# link), IWADs cut at half their length, WADs with names outside ASCII, the
# packaged program; and, Windows alone, the input named as output in other
# case or through a backslashed path.
#
# Wine runs headless in a scratch prefix with one wineserver for the step.
# On success the step prints one line; a failure prints what went wrong.
#
# TARVELIN_WIN_BUILD     cross build directory (build-win)
# TARVELIN_WIN_NATIVE    native build directory (build-win-native)
# FREEDOOM_DIR           where freedoom1.wad and freedoom2.wad are
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS

win=${TARVELIN_WIN_BUILD:-build-win}
nat=${TARVELIN_WIN_NATIVE:-build-win-native}
freedoom=${FREEDOOM_DIR:-/usr/share/games/doom}
jobs=$(nproc)

fail() {
  echo "windows: FAILED: $*" >&2
  exit 1
}
set -E
trap 'echo "windows: FAILED: line $LINENO of $0 ended the step" >&2' ERR

# Both banners carry the build date: configured now, both get the same one.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

# ---------------------------------------------------------------- builds

cmake -S . -B "$win" --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
log=$win/build.log
# From clean, so that every warning is seen.
cmake --build "$win" -j "$jobs" --clean-first >"$log" 2>&1 ||
  { cat "$log"; fail "cross build"; }
if grep -qi 'warning' "$log"; then
  cat "$log"
  fail "the cross build warns"
fi
exe=$PWD/$win/tarvelin.exe

# The native build's end-to-end tests run tarvelin.exe under Wine through
# this wrapper, which makes the program's CR LF line ends LF as the tests
# expect them (the cases below check the CR LF themselves).
wrapper=$PWD/$win/wine-tarvelin
cat >"$wrapper" <<EOF
#!/usr/bin/env bash
t=\$(mktemp -d)
status=0
wine '$exe' "\$@" >"\$t/out" 2>"\$t/err" || status=\$?
perl -pe 's/\r\n/\n/' "\$t/out"
perl -pe 's/\r\n/\n/' "\$t/err" >&2
rm -rf "\$t"
exit \$status
EOF
chmod +x "$wrapper"
cmake -S . -B "$nat" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DTARVELIN_TEST_BINARY="$wrapper" >/dev/null
cmake --build "$nat" -j "$jobs" --target tarvelin e2e_tests >/dev/null
native=$PWD/$nat/tarvelin

heads=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-x86-64' <<<"$heads" || fail "$exe is not 64-bit"
grep -q 'Subsystem.*(Windows CUI)' <<<"$heads" ||
  fail "$exe is not a console program"
# Static linking leaves the C run-time and the system's own DLLs.
dlls=$(awk '/DLL Name:/ { print $3 }' <<<"$heads" | sort -f | tr '\n' ' ')
for dll in $dlls; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | \
      advapi32.dll | user32.dll | shell32.dll | ntdll.dll) ;;
    *) fail "$exe needs $dll, which Windows does not bring" ;;
  esac
done

# ---------------------------------------------------------------- package

version=$("$native" | sed -n '1s/^tarvelin \([^,]*\),.*/\1/p') || true
zip=$win/tarvelin-$version-win64.zip
rm -f "$zip"
(cd "$win" && cpack -G ZIP >/dev/null) || fail "cpack -G ZIP"
[ -f "$zip" ] || fail "no $zip"
expected=(README.md tarvelin.exe tarvelin.txt)
[ -f COPYING ] && expected+=(COPYING.txt)
expected=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort | paste -sd ' ')
listed=$(python3 -c '
import sys, zipfile
print(" ".join(sorted(n.split("/", 1)[1] for n in
                      zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
[ "$listed" = "$expected" ] || fail "$zip holds '$listed', not '$expected'"
pkg=$PWD/$win/package
rm -rf "$pkg"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$zip" "$pkg"
pkg_exe=$(echo "$pkg"/*/tarvelin.exe)
grep -q '^       tarvelin infname.wad outfname.wad' "$pkg"/*/tarvelin.txt ||
  fail "the packaged manual page has no synopsis"

# ---------------------------------------------------------------- Wine

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-wine-XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No Mono, no Gecko, no desktop menus: nothing asks or waits.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine hands over arguments and maps file names in the locale's character
# set: UTF-8, as the native program sees them.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
# The server runs in the foreground as the step's child (-f), not as a
# daemon: a daemon leads a session of its own, and a session leader that
# opens a terminal makes it its controlling one. Wine opens files in the
# server, so the end-to-end test that gives tarvelin.exe a terminal would
# hand the server that terminal, and the hangup when the test closes it
# makes the server print all its objects (some 10,000 lines) to the log.
# What the server itself reports still reaches the log.
wineserver -f -p &
server=$!
trap 'wineserver -k || true; wait "$server" || true; rm -rf "$WINEPREFIX"' EXIT
# The prefix is made before the first compared run, which would otherwise
# report on its creation.
wine wineboot --init >/dev/null 2>&1 || fail "wineboot"

# ---------------------------------------------------------------- tests

# Left out: FilesThatCannotBeUsed, whose two cases are the C library's: a
# directory that glibc opens as input (the read fails, exit code 2) but
# Windows does not (exit code 1), and /dev/full, which is no Windows device;
# OutputOnAFullDevice, on /dev/full too; and
# ReadmeCollectionLineRewritesEachWadBesideIt, which runs the README's find
# and xargs line for a POSIX shell with tarvelin on its PATH.
"$nat/tests/e2e_tests" --gtest_brief=1 \
  --gtest_filter=-BrokenInput.FilesThatCannotBeUsed:FileLayer.OutputOnAFullDevice:RealWads.ReadmeCollectionLineRewritesEachWadBesideIt \
  >"$win/e2e.log" 2>&1 ||
  { cat "$win/e2e.log"; fail "the end-to-end tests on tarvelin.exe"; }
e2e=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\./\1/p' "$win/e2e.log")

# ---------------------------------------------------------------- cases

work=$PWD/$win/wine-run
rm -rf "$work"
mkdir -p "$work"
sample=$PWD/examples/sample.wad

# Files of a case, made in the current directory.
setup() {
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

# One case: name, setup, expected exit code, then the arguments. Both
# programs run; what differs is printed.
cases=0
failed=0
run_case() {
  local name=$1 files=$2 want=$3
  shift 3
  cases=$((cases + 1))
  local side dir status
  for side in native wine; do
    dir=$work/$side/$name
    mkdir -p "$dir"
    (cd "$dir" && setup "$files")
    status=0
    if [ "$side" = native ]; then
      (cd "$dir" && "$native" "$@") >"$dir.stdout" 2>"$dir.stderr" ||
        status=$?
    else
      (cd "$dir" && wine "$case_exe" "$@") >"$dir.stdout" 2>"$dir.stderr" ||
        status=$?
    fi
    echo "$status" >"$dir.status"
  done
  local n=$work/native/$name w=$work/wine/$name problems=()
  [ "$(cat "$n.status")" = "$want" ] ||
    problems+=("native exit code $(cat "$n.status"), expected $want")
  cmp -s "$n.status" "$w.status" ||
    problems+=("exit code: native $(cat "$n.status"), wine $(cat "$w.status")")
  for stream in stdout stderr; do
    perl -pe 's/\n/\r\n/' "$n.$stream" >"$n.$stream.crlf"
    cmp -s "$n.$stream.crlf" "$w.$stream" ||
      problems+=("$stream differs:
$(diff <(cat -A "$n.$stream.crlf") <(cat -A "$w.$stream") | head -n 20 || true)")
  done
  local tree
  tree=$(diff -r --no-dereference "$n" "$w" 2>&1) ||
    problems+=("files left behind differ: $tree")
  if [ ${#problems[@]} -gt 0 ]; then
    failed=$((failed + 1))
    echo "== case $name ($*):"
    printf '  %s\n' "${problems[@]}"
  else
    # The rewritten IWADs add up to some 700 MB; a failed case stays.
    rm -rf "$n" "$w"
  fi
}
case_exe=$exe

option_sets=(
  "defaults|"
  "rb|+rb"
  "rb_pb_pp|+rb +pb +pp"
  "rb_ub_up|+rb +ub +up"
  "minus_rr_al_tw_rp|-rr -al -tw -rp"
  "is_v4|+is v4")
for row in "${option_sets[@]}"; do
  suffix=${row%%|*}
  read -r -a opts <<<"${row#*|}"
  run_case "sample_$suffix" sample 0 in.wad out.wad "${opts[@]}"
  for iwad in freedoom1 freedoom2; do
    run_case "${iwad}_$suffix" "$iwad" 0 "$iwad.wad" out.wad "${opts[@]}"
  done
done

run_case usage none 1
run_case one_argument sample 1 in.wad
run_case bad_arguments sample 0 in.wad out.wad +xx -RR v junk v9 v2
run_case missing_input none 1 missing.wad out.wad
run_case output_not_opened sample 1 in.wad no-such-dir/out.wad
run_case not_a_wad notwad 1 notwad.wad out.wad
run_case same_name sample 1 in.wad in.wad
run_case same_spelt_differently sample 1 in.wad ./in.wad
run_case same_hard_link link 1 in.wad link.wad
run_case same_symbolic_link link 1 in.wad symlink.wad
run_case half_freedoom1 half1 2 half.wad out.wad
run_case half_freedoom2 half2 2 half.wad out.wad
run_case utf8_names utf8 0 tëst-ŵad.wad öut-ŵad-дом.wad +rb +pb +pp v4
run_case utf8_same_file utf8 1 tëst-ŵad.wad ./tëst-ŵad.wad
run_case utf8_missing none 1 nö-ŵad-дом.wad out.wad
case_exe=$pkg_exe
run_case packaged_exe sample 0 in.wad out.wad +rb +pb +pp v4

# The cut IWADs fail on the directory read: count, 16 and the position.
read_failure='^file IO error: error reading [0-9]+ 16-byte entries at [0-9]+ from file half\.wad$'
for iwad in 1 2; do
  err=$work/native/half_freedoom$iwad.stderr
  if ! grep -Eq "$read_failure" "$err"; then
    failed=$((failed + 1))
    echo "== case half_freedoom$iwad: not the directory read failure:"
    cat "$err"
  fi
done

# Windows alone: a name that differs only in case, or that goes through a
# folder and back with backslashes, is the same file there.
for other in 'IN.WAD' 'sub\..\in.wad'; do
  cases=$((cases + 1))
  dir=$work/wine/same_on_windows_$cases
  mkdir -p "$dir/sub"
  (cd "$dir" && setup sample)
  status=0
  (cd "$dir" && wine "$exe" in.wad "$other") >"$dir.stdout" 2>"$dir.stderr" ||
    status=$?
  printf 'in.wad and %s are the same file !\r\n\r\nFor a brief explanation of syntax, run tarvelin with no arguments.\r\n' \
    "$other" >"$dir.expected"
  if [ "$status" != 1 ] || ! cmp -s "$dir.expected" "$dir.stderr" ||
    ! cmp -s "$sample" "$dir/in.wad"; then
    failed=$((failed + 1))
    echo "== case in.wad $other under Wine: exit code $status, stderr:"
    cat -A "$dir.stderr"
  fi
done

elapsed=$((SECONDS - started))
if [ "$failed" -ne 0 ]; then
  fail "$failed of $cases cases differ between tarvelin.exe under Wine and the native program (${elapsed}s)"
fi
echo "windows: $e2e end-to-end tests and $cases cases, tarvelin.exe under $(wine --version) same as the native program; imports ${dlls% }; $(basename "$zip") holds $listed (${elapsed}s)"

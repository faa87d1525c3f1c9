#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# The Windows program: tarvelin.exe, cross-built with MinGW-w64, run under
# Wine and compared with the native program run for run.
#
# The step builds tarvelin.exe (no compiler warning allowed), checks that it
# is a 64-bit console program that imports only DLLs of Windows itself,
# packs the ZIP package and checks what it holds (windows_zip in
# .ci/lib.sh; with the web page when TARVELIN_PAGE names it or the
# WebAssembly build has made it), and builds the native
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
# case or through a backslashed path. The native program and its tests are
# .ci/run's first build (see native_build in .ci/lib.sh, which also holds
# the comparison of a case).
#
# Wine runs headless in a scratch prefix with one wineserver for the step.
# On success the step prints one line; a failure prints what went wrong.
#
# TARVELIN_WIN_BUILD     cross build directory (build-win)
# TARVELIN_PAGE          a built tarvelin.html for the ZIP (by default
#                        $TARVELIN_WASM_BUILD/tarvelin.html when there is
#                        one; build-wasm by default)
# TARVELIN_NATIVE_BUILD  native build directory (build)
# FREEDOOM_DIR           where freedoom1.wad and freedoom2.wad are
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
. .ci/lib.sh
step_begin windows

win=${TARVELIN_WIN_BUILD:-build-win}

# ---------------------------------------------------------------- builds

# The page goes into the ZIP when it is given, or built already.
page=${TARVELIN_PAGE:-}
if [ -z "$page" ] && [ -f "${TARVELIN_WASM_BUILD:-build-wasm}/tarvelin.html" ]; then
  page=${TARVELIN_WASM_BUILD:-build-wasm}/tarvelin.html
fi
[ -z "$page" ] || page=$(realpath "$page")
cmake -S . -B "$win" --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTARVELIN_PAGE="$page" >/dev/null
log=$win/build.log
# From clean, so that every warning is seen.
cmake --build "$win" -j "$JOBS" --clean-first >"$log" 2>&1 ||
  { cat "$log"; fail "cross build"; }
if grep -qi 'warning' "$log"; then
  cat "$log"
  fail "the cross build warns"
fi
exe=$PWD/$win/tarvelin.exe

# The native build's end-to-end tests run tarvelin.exe under Wine through
# this wrapper, named to them by TARVELIN_BINARY. It makes the program's
# CR LF line ends LF as the tests expect them (the cases below check the
# CR LF themselves).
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
native_build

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

windows_zip "$win" "$page"
pkg_exe=$pkg/tarvelin.exe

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
# OutputOnAFullDevice, on /dev/full too;
# ReadmeCollectionLineGivesEachWadAnOutputOfItsOwn, which runs the README's find
# and xargs line for a POSIX shell with tarvelin on its PATH; and
# AFifoWithNoReaderCannotBeOpened, a POSIX FIFO, which Wine opens without
# waiting as a file whose first write fails (exit code 2).
TARVELIN_BINARY=$wrapper e2e_shards "$win/e2e.log" --gtest_brief=1 \
  --gtest_filter=-BrokenInput.FilesThatCannotBeUsed:FileLayer.OutputOnAFullDevice:RealWads.ReadmeCollectionLineGivesEachWadAnOutputOfItsOwn:FileLayer.AFifoWithNoReaderCannotBeOpened ||
  { cat "$win/e2e.log"; fail "the end-to-end tests on tarvelin.exe"; }
e2e=$(gtest_passed "$win/e2e.log")

# ---------------------------------------------------------------- faults

# Every call of the Windows back end to the system failing in turn, the
# sample with every rebuild (tests/faults/win32_harness.cpp): each run
# completes with the clean output or leaves the old one, and no new file.
faults_dir=$PWD/$win/wine-faults
rm -rf "$faults_dir"
mkdir -p "$faults_dir"
cp examples/sample.wad "$faults_dir/in.wad"
faults_exe=$PWD/$win/tarvelin_win32_faults.exe
(cd "$faults_dir" && wine "$faults_exe" report.txt in.wad out.wad +rb +pb +pp v4) \
  >"$faults_dir/console.txt" 2>&1 ||
  { cat "$faults_dir/report.txt"; fail "the back end's calls failing in turn"; }
win_faults=$(tail -n 1 "$faults_dir/report.txt" | tr -d '\r')

# ---------------------------------------------------------------- cases

work=$PWD/$win/wine-run
rm -rf "$work"
mkdir -p "$work"
compare_dir=$work
line_ends=crlf
other=(wine "$exe")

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
  compare_case "sample_$suffix" sample 0 in.wad out.wad "${opts[@]}"
  for iwad in freedoom1 freedoom2; do
    compare_case "${iwad}_$suffix" "$iwad" 0 "$iwad.wad" out.wad "${opts[@]}"
  done
done

compare_case usage none 1
compare_case one_argument sample 1 in.wad
compare_case bad_arguments sample 0 in.wad out.wad +xx -RR v junk v9 v2
compare_case missing_input none 1 missing.wad out.wad
compare_case output_not_opened sample 1 in.wad no-such-dir/out.wad
compare_case not_a_wad notwad 1 notwad.wad out.wad
compare_case same_name sample 1 in.wad in.wad
compare_case same_spelt_differently sample 1 in.wad ./in.wad
compare_case same_hard_link link 1 in.wad link.wad
compare_case same_symbolic_link link 1 in.wad symlink.wad
compare_case half_freedoom1 half1 2 half.wad out.wad
compare_case half_freedoom2 half2 2 half.wad out.wad
compare_case utf8_names utf8 0 tëst-ŵad.wad öut-ŵad-дом.wad +rb +pb +pp v4
compare_case utf8_same_file utf8 1 tëst-ŵad.wad ./tëst-ŵad.wad
compare_case utf8_missing none 1 nö-ŵad-дом.wad out.wad
other=(wine "$pkg_exe")
compare_case packaged_exe sample 0 in.wad out.wad +rb +pb +pp v4

# The cut IWADs fail on the directory read: count, 16 and the position.
read_failure='^file IO error: error reading [0-9]+ 16-byte entries at [0-9]+ from file half\.wad$'
for iwad in 1 2; do
  err=$compare_dir/native/half_freedoom$iwad.stderr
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
    ! cmp -s examples/sample.wad "$dir/in.wad"; then
    failed=$((failed + 1))
    echo "== case in.wad $other under Wine: exit code $status, stderr:"
    cat -A "$dir.stderr"
  fi
done

elapsed=$((SECONDS - started))
if [ "$failed" -ne 0 ]; then
  fail "$failed of $cases cases differ between tarvelin.exe under Wine and the native program (${elapsed}s)"
fi
echo "windows: $e2e end-to-end tests and $cases cases, tarvelin.exe under $(wine --version) same as the native program; imports ${dlls% }; $(basename "$zip") holds $listed; the back end's $win_faults (${elapsed}s)"

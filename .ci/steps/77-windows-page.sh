#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# The Windows ZIP with the web page in it: in a run of .ci/run the
# Windows step (60-windows.sh) packs the ZIP before the WebAssembly steps
# have built the page, so this step, after them, packs it again from the
# same cross build with the page beside the program (TARVELIN_PAGE) and
# checks what it holds (windows_zip in .ci/lib.sh): tarvelin.html byte for
# byte the page built, a README that lists it and links no file that the
# ZIP does not hold.
#
# TARVELIN_WIN_BUILD   cross build directory (build-win), left by 60-windows.sh
# TARVELIN_WASM_BUILD  WebAssembly build directory (build-wasm), whose
#                      tarvelin.html 70-wasm.sh and 75-browser.sh build
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
step_begin windows-page

win=${TARVELIN_WIN_BUILD:-build-win}
page=${TARVELIN_WASM_BUILD:-build-wasm}/tarvelin.html
[ -f "$win/CMakeCache.txt" ] && [ -f "$win/tarvelin.exe" ] ||
  fail "no cross build in $win (60-windows.sh makes it)"
[ -f "$page" ] || fail "no $page (70-wasm.sh makes it)"
page=$(realpath "$page")

cmake -S . -B "$win" -DTARVELIN_PAGE="$page" >/dev/null
log=$win/page-build.log
cmake --build "$win" -j "$JOBS" >"$log" 2>&1 || { cat "$log"; fail "the cross build"; }
windows_zip "$win" "$page"
echo "windows-page: $(basename "$zip") holds $listed"

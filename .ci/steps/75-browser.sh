#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# The web page, tarvelin.html, in real browsers, each run on the page
# compared with the native program's: Debian's Chromium driven by
# playwright-core (tests/browser/browser_test.mjs), then the runs that each
# engine may do its own way in all three engines that Debian ships
# (tests/browser/engines_test.mjs): Chromium again, Firefox (firefox-esr,
# through puppeteer-core over WebDriver BiDi) and WebKit (WebKitGTK's
# MiniBrowser, through selenium-webdriver and WebKitWebDriver, on an Xvfb
# display that the test starts itself), then "Merge identical entries"
# and "Download all keeps the smaller" in the three engines
# (tests/browser/merge_page_test.mjs: the merged WADs against the page's
# merge module run on the native outputs under Node). Last, the tight deflate of the
# "smallest archive" (web/page/src/pack.js, zopfli), bundled as the page
# bundles its scripts, in a worker of a page under the page's content
# security policy in the three engines (tests/browser/pack_worker_test.mjs).
#
# The step builds the WebAssembly program and the page (build-wasm, whose
# default build runs npm ci of web/page into the build tree), and checks
# that the native program of .ci/run's first build is up to date
# (native_build in .ci/lib.sh), then runs the tests.
#
# TARVELIN_WASM_BUILD     WebAssembly build directory (build-wasm)
# TARVELIN_NATIVE_BUILD   native build directory (build)
# TARVELIN_CHROMIUM       Chromium (chromium on the PATH)
# TARVELIN_FIREFOX        Firefox (/usr/bin/firefox-esr)
# TARVELIN_WEBKITWEBDRIVER, TARVELIN_MINIBROWSER
#                         WebKit's driver and browser (WebKitWebDriver on the
#                         PATH, webkit2gtk-4.1's MiniBrowser)
# FREEDOOM_DIR            where freedoom2.wad is
set -euo pipefail
cd "$(dirname "$0")/../.."

. .ci/lib.sh
step_begin browser

wasm=${TARVELIN_WASM_BUILD:-build-wasm}

[ -f cmake/wasm32-wasi.cmake ] || fail "no cmake/wasm32-wasi.cmake in the tree"

mkdir -p "$wasm"
log=$wasm/browser-build.log
{
  cmake -S . -B "$wasm" -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake \
    -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$wasm" -j "$JOBS"
} >"$log" 2>&1 || { cat "$log"; fail "the WebAssembly build and the page"; }
[ -f "$wasm/tarvelin.html" ] || fail "the build made no $wasm/tarvelin.html"

native_build

modules=$wasm/web/page/npm/node_modules
node tests/browser/browser_test.mjs --page "$wasm/tarvelin.html" \
  --native "$native" --node-modules "$modules" ||
  fail "the browser tests"
node tests/browser/engines_test.mjs --page "$wasm/tarvelin.html" \
  --native "$native" --node-modules "$modules" \
  --engine chromium,firefox,webkit ||
  fail "the browser tests in the three engines"
node tests/browser/merge_page_test.mjs --page "$wasm/tarvelin.html" \
  --native "$native" --node-modules "$modules" \
  --engine chromium,firefox,webkit ||
  fail "the merge of identical entries and the smaller kept, in the three engines"
node tests/browser/pack_worker_test.mjs --native "$native" --node-modules "$modules" \
  --engine chromium,firefox,webkit ||
  fail "the tight deflate in a worker of the three engines"

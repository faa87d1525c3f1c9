#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# The web page's own modules (web/page/src/refusals.js, summary.js,
# consolelog.js, archives.js, names.js, switches.js, batch.js, merge.js,
# pack.js) under Node's
# test runner, against the native program: every refusal row on a WAD that
# the program refuses that way, the run summary against the program's
# consoles and files, the console's filter and log, the archives read,
# checked and written anew, the names and switches, and a batch's records
# (totals, refusals by reason, the +is run again) against the program's
# runs (tests/page/).
#
# The step checks that the native program of .ci/run's first build is up
# to date (native_build in .ci/lib.sh), then runs the tests, and then the
# fault check of the modules (tests/page/faults.mjs: every fault of
# tests/page/faults.txt must make the tests fail; those of the page's WASI
# calls run with the WebAssembly program, and are skipped without it). It prints the test
# runner's closing counts and the check's summary, and the whole log when
# either fails.
#
# The cases the page can make are also run by the WebAssembly build when
# the step 70-wasm.sh has left it in its build directory, and the program
# runs through the page's own WASI calls (wasi.js) against the native one.
#
# The modules that import the page's npm packages (archives.js) find them
# where the WebAssembly build installed them (build-wasm/web/page/npm);
# without that build, the step installs them itself (npm ci of
# web/page/package-lock.json into the native build directory).
#
# TARVELIN_NATIVE_BUILD native build directory (build)
# TARVELIN_WASM_BUILD   WebAssembly build directory (build-wasm)
# FREEDOOM_DIR          where freedoom2.wad is (tests of it are skipped
#                       without it)
set -euo pipefail
cd "$(dirname "$0")/../.."

. .ci/lib.sh
step_begin page

wasm=${TARVELIN_WASM_BUILD:-build-wasm}/tarvelin.wasm
if [ -f "$wasm" ]; then export TARVELIN_WASM=$wasm; else unset TARVELIN_WASM; fi

native_build
nat=$(dirname "$native")

modules=${TARVELIN_WASM_BUILD:-build-wasm}/web/page/npm/node_modules
if [ ! -d "$modules/@zip.js/zip.js" ] || ! cmp -s web/page/package-lock.json "$modules/../package-lock.json"; then
  npm_dir=$nat/page-npm
  if ! cmp -s web/page/package-lock.json "$npm_dir/package-lock.json" || [ ! -d "$npm_dir/node_modules" ]; then
    rm -rf "$npm_dir"
    mkdir -p "$npm_dir"
    cp web/page/package.json web/page/package-lock.json "$npm_dir/"
    (cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >"$nat/page-npm.log" 2>&1 ||
      { cat "$nat/page-npm.log"; fail "npm ci of web/page's packages"; }
  fi
  modules=$npm_dir/node_modules
fi
TARVELIN_PAGE_MODULES=$(cd "$modules" && pwd)
export TARVELIN_PAGE_MODULES

log=$nat/page-tests.log
if ! TARVELIN_NATIVE=$native node --test --test-concurrency="$JOBS" tests/page/ >"$log" 2>&1; then
  cat "$log"
  fail "the page's module tests"
fi
echo "page: $(grep -E '^# (tests|pass|fail|skipped) ' "$log" | sed 's/^# //' | paste -sd, - | sed 's/,/, /g')"

log=$nat/page-faults.log
faults_wasm=${TARVELIN_WASM:-}
if ! TARVELIN_WASM= TARVELIN_FAULTS_WASM=$faults_wasm TARVELIN_NATIVE=$native node tests/page/faults.mjs --jobs "$JOBS" >"$log" 2>&1; then
  cat "$log"
  fail "the fault check of the page's modules"
fi
tail -n 1 "$log"

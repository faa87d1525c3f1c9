#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Mutation check: every fault listed in tests/mutants/faults.txt, put into a
# scratch copy of the tree one at a time, must make the fast test suite
# fail. The step fails on a fault that survives, that no longer matches its
# line, or that does not build.
#
# The runner's line per fault goes to SCRATCH.log, which is printed when the
# step fails; on success the step prints its summary alone.
#
# TARVELIN_MUTANTS_DIR  scratch folder (build-mutants)
# JOBS                  jobs of the builds and the test runs (.ci/lib.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
scratch=${TARVELIN_MUTANTS_DIR:-build-mutants}
log=$scratch.log
if ! python3 tests/mutants/run.py --jobs "$JOBS" . "$scratch" >"$log" 2>&1; then
  cat "$log"
  echo "mutants: FAILED (the log above is in $log)"
  exit 1
fi
tail -n 1 "$log"

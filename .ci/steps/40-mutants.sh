#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Mutation check: every fault listed in tests/mutants/faults.txt, put into a
# scratch copy of the tree one at a time, must make the fast test suite
# fail. The step fails on a fault that survives, that no longer matches its
# line, or that does not build.
#
# TARVELIN_MUTANTS_DIR  scratch folder (build-mutants)
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 tests/mutants/run.py . "${TARVELIN_MUTANTS_DIR:-build-mutants}"

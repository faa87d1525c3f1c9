// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The give-back after a run, for an embedding that makes many runs in one
// process. It stands above the rest of the layer and calls down only.
#include "layer.h"

void mylib_give_back(void)
{
    // First what the end of the process does: the gathered writes go out
    // (no message on a refusal), so that a file holds what it would hold
    // after a run in a process of its own. The blocks they come from are
    // still there.
    end_files_at_exit();
    file_drop();
    reads_reset();
    mem_release_all();
}

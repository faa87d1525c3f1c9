// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// WASI pieces of the checked layer: the working directory. Built for WASI
// only.
//
// A WASI program starts with no working directory of its own: the C
// library resolves every name against the directories that the runner
// hands over, and takes a relative name to be relative to "/". The runner
// hands over the host's root as "/" and its own current directory in PWD;
// once the program has changed into that directory, a relative name
// (in.wad, ../x.wad, sub/x.wad) means the file it means where the program
// was started, and an absolute name means itself, so every name is opened
// exactly as given and messages print it so.
#include "mylib.h"

#include <unistd.h>

#include <cstdlib>

void wasi_start_in_pwd(void)
{
    const char *pwd = getenv("PWD");
    // Only an absolute name says where to go; a failed change leaves "/",
    // where the names then fail to open as they would anywhere else.
    if (pwd && pwd[0] == '/')
        (void)chdir(pwd);
}

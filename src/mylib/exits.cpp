// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The layer's exits: the program's one way out, and its three fatal
// reports. They call nothing above them: whatever must go to a file before
// a failure is reported went before they were called (layer.h, 4). An
// embedding that makes many runs in one process may have the way out come
// back to it (set_exit_hook).
#include <cstdarg>
#include <cstdlib>

#include "layer.h"

static exit_hook_fn exit_hook_set;  // null: the process ends

void set_exit_hook(exit_hook_fn hook) { exit_hook_set = hook; }

void myexit(int status)
{
    if (exit_hook_set)
        exit_hook_set(status);  // one that jumps back never returns here
    exit(status);
}

void prog_error(const char *file, int32_t line)
{
    fflush(stdout);  // what was printed before stands before the message
    fprintf(stderr, "\a*** PROGRAM ERROR *** in file %s line %ld\n", file,
            (long)line);
    myexit(3);
}

[[noreturn]] static void fatal(const char *prefix, const char *format, va_list args)
{
    fflush(stdout);  // what was printed before stands before the message
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    myexit(2);
}

void mem_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fatal("out of memory: ", format, args);
}

void file_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fatal("file IO error: ", format, args);
}

void file_verror(const char *format, va_list args)
{
    fatal("file IO error: ", format, args);
}

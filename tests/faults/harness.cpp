// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The whole program with a failing file call:
//
//   tarvelin_faults TRACE N tarvelin-arguments...
//
// runs tarvelin with the arguments and makes the N-th call of the file back
// end to the platform fail (none for N = 0). Every call is noted in TRACE,
// one line each: the call's name and the base name of its file ("pread
// in.wad", "pread-ahead in.wad" for a read of a window ahead of the reads
// it stands for, "open -" for an open, which has no descriptor yet), and for a
// gathered write the position and the length of what it would write
// ("pwritev out.wad 12 1048576"; -1 where the stream keeps the position).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "mylib/fileio.h"

static FILE *trace;
static long calls, failing;

static std::string file_name(int fd)
{
    std::string name = "-";
    if (fd >= 0) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            const char *base = strrchr(path, '/');
            name = base ? base + 1 : path;
        }
    }
    return name;
}

int file_fault(const char *call, int fd)
{
    // A read ahead of the reads it stands for is noted as such.
    fprintf(trace, "%s%s %s\n", call, file_reading_ahead ? "-ahead" : "",
            file_name(fd).c_str());
    fflush(trace);
    return ++calls == failing;
}

int file_fault_at(const char *call, int fd, int64_t at, int64_t n)
{
    fprintf(trace, "%s %s %lld %lld\n", call, file_name(fd).c_str(),
            (long long)at, (long long)n);
    fflush(trace);
    return ++calls == failing;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: tarvelin_faults TRACE N arguments...\n");
        return 64;
    }
    trace = fopen(argv[1], "w");
    if (!trace) {
        perror(argv[1]);
        return 64;
    }
    failing = atol(argv[2]);
    argv[2] = argv[0];
    return tarvelin_main(argc - 2, argv + 2);
}

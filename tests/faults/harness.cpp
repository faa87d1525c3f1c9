// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The whole program with a failing file call:
//
//   tarvelin_faults TRACE N tarvelin-arguments...
//
// runs tarvelin with the arguments and makes the N-th call of the file back
// end to the platform fail (none for N = 0). Every call is noted in TRACE,
// one line each: the call's name and the base name of its file ("pread
// in.wad", "pread-ahead in.wad" for a read of planned bytes ahead of the
// reads they stand for, "open -" for an open, which has no descriptor yet), and
// for a gathered write and a descriptor's read the position and the length
// of what it would write or read ("pwritev out.wad 12 1048576", "pread-ahead
// in.wad 12 5000"; -1 where the stream keeps the position).
//
// The program's own writes are noted in the same trace, in their place
// among the back end's calls, with the position where each begins:
// "filewrite out.wad AT SIZE COUNT" and "filecopy out.wad AT COUNT LENGTH
// in.wad FROM" (a copy of COUNT bytes in chunks of LENGTH, taken from
// in.wad at FROM). They are no calls of the back end and never fail.
//
//   tarvelin_faults TRACE cut=LENGTH tarvelin-arguments...
//
// fails no call, but cuts the input (the first tarvelin argument) to LENGTH
// bytes just before the first gathered write: a file that shrinks while it
// is read, after a part of it was read and before the writes of that part.
//
//   tarvelin_faults TRACE kill=N tarvelin-arguments...
//
// fails no call, but ends the process with SIGKILL as the N-th gathered
// write is about to go to the file, behind its reservation: a run stopped
// from outside (a signal, a power cut) between two writes.
//
//   tarvelin_faults TRACE grow=LENGTH tarvelin-arguments...
//
// fails no call, but lets the files written hold LENGTH bytes only
// (RLIMIT_FSIZE) until a gathered write begins at LENGTH or beyond, which
// lifts the limit: the write that meets the limit goes in part, and the
// rest of it goes with the next pwritev.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "mylib/fileio.h"
#include "mylib/mylib.h"

static FILE *trace;
static long calls, failing;
static const char *cut_file;
static long long cut_length = -1;
static long long grow_limit = -1;
static long kill_at = 0, writes = 0;

// Each line goes to the trace at once, so that a run that dies leaves it
// whole; under a limit on the size of files, the trace is kept until the
// limit is lifted, or until the end.
static char trace_buffer[1 << 20];

static void note_done()
{
    if (grow_limit < 0)
        fflush(trace);
}

static void limit_file_size(rlim_t limit)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_FSIZE, &r) != 0 || (r.rlim_cur = limit, 0) ||
        setrlimit(RLIMIT_FSIZE, &r) != 0) {
        perror("RLIMIT_FSIZE");
        exit(64);
    }
}

static std::string base_name(const char *path)
{
    const char *base = strrchr(path, '/');
    return base ? base + 1 : path;
}

static std::string file_name(int fd)
{
    std::string name = "-";
    if (fd >= 0) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            name = base_name(path);
        }
    }
    return name;
}

int file_fault(const char *call, int fd)
{
    // A read ahead of the reads it stands for is noted as such.
    fprintf(trace, "%s%s %s\n", call, file_reading_ahead ? "-ahead" : "",
            file_name(fd).c_str());
    note_done();
    return ++calls == failing;
}

int file_fault_at(const char *call, int fd, int64_t at, int64_t n)
{
    fprintf(trace, "%s%s %s %lld %lld\n", call,
            file_reading_ahead ? "-ahead" : "", file_name(fd).c_str(),
            (long long)at, (long long)n);
    note_done();
    if (cut_length >= 0 && strcmp(call, "pwritev") == 0) {
        if (truncate(cut_file, (off_t)cut_length) != 0) {
            perror(cut_file);
            exit(64);
        }
        cut_length = -1;
    }
    if (kill_at > 0 && strcmp(call, "pwritev") == 0 && ++writes == kill_at) {
        fflush(trace);
        raise(SIGKILL);
    }
    if (grow_limit >= 0 && strcmp(call, "pwritev") == 0 && at >= grow_limit) {
        limit_file_size(RLIM_INFINITY);
        grow_limit = -1;
    }
    return ++calls == failing;
}

// The program's writes, seen on their way into the layer (the link sends
// the program's calls here: -Wl,--wrap).
extern "C" {
uint32_t __real__Z9filewritePKvjjP9file_slot(const void *buf, uint32_t size,
                                             uint32_t count, file_slot *f);
void __real__Z8filecopyP9file_slotS0_jPvj(file_slot *in, file_slot *out,
                                          uint32_t count, void *buf,
                                          uint32_t length);
}

extern "C" uint32_t __wrap__Z9filewritePKvjjP9file_slot(const void *buf,
                                                        uint32_t size,
                                                        uint32_t count,
                                                        file_slot *f)
{
    if (f && size && count) {
        fprintf(trace, "filewrite %s %ld %lu %lu\n",
                base_name(f->name).c_str(), (long)filetell(f),
                (unsigned long)size, (unsigned long)count);
        note_done();
    }
    return __real__Z9filewritePKvjjP9file_slot(buf, size, count, f);
}

extern "C" void __wrap__Z8filecopyP9file_slotS0_jPvj(file_slot *in,
                                                     file_slot *out,
                                                     uint32_t count,
                                                     void *buf,
                                                     uint32_t length)
{
    if (in && out && count && length) {
        fprintf(trace, "filecopy %s %ld %lu %lu %s %ld\n",
                base_name(out->name).c_str(), (long)filetell(out),
                (unsigned long)count, (unsigned long)length,
                base_name(in->name).c_str(), (long)filetell(in));
        note_done();
    }
    __real__Z8filecopyP9file_slotS0_jPvj(in, out, count, buf, length);
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr,
                "usage: tarvelin_faults TRACE N|cut=LENGTH|kill=N|grow=LENGTH "
                "arguments...\n");
        return 64;
    }
    trace = fopen(argv[1], "w");
    if (!trace) {
        perror(argv[1]);
        return 64;
    }
    if (strncmp(argv[2], "cut=", 4) == 0) {
        cut_length = atoll(argv[2] + 4);
        cut_file = argv[3];
    } else if (strncmp(argv[2], "kill=", 5) == 0) {
        kill_at = atol(argv[2] + 5);
    } else if (strncmp(argv[2], "grow=", 5) == 0) {
        grow_limit = atoll(argv[2] + 5);
        // Beyond the limit a write fails (EFBIG) instead of raising the
        // signal.
        signal(SIGXFSZ, SIG_IGN);
        setvbuf(trace, trace_buffer, _IOFBF, sizeof trace_buffer);
        limit_file_size((rlim_t)grow_limit);
    } else {
        failing = atol(argv[2]);
    }
    argv[2] = argv[0];
    return tarvelin_main(argc - 2, argv + 2);
}

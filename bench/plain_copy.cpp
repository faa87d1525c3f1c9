// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The floor of the benchmark: a copy of a file that does nothing but the
// system calls a rewrite of it cannot do without, as tarvelin makes them
// on Linux: the output emptied at its open, then reads of 1 MiB into one
// buffer, each reserved at its place in the output (fallocate, keeping the
// size) and written out there. A run of tarvelin that takes about as long
// as this one spends its time in the kernel's copies; what it takes beyond
// it is its own work.
//
//   plain_copy IN OUT
//
// Like tarvelin, it empties an OUT that exists. Exit code 1 on any failure,
// with a message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static int fail(const char *what, const char *name)
{
    fprintf(stderr, "plain_copy: %s %s: %s\n", what, name, strerror(errno));
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: plain_copy IN OUT\n");
        return 1;
    }
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail("cannot open", argv[1]);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        return fail("cannot open", argv[2]);
    std::vector<char> buf(1 << 20);
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(in, buf.data(), buf.size(), at);
        if (n < 0)
            return fail("cannot read", argv[1]);
        if (n == 0)
            break;
#ifdef FALLOC_FL_KEEP_SIZE
        (void)!fallocate(out, FALLOC_FL_KEEP_SIZE, at, n);
#endif
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(out, buf.data() + done, (size_t)(n - done),
                               at + done);
            if (w <= 0)
                return fail("cannot write", argv[2]);
            done += w;
        }
        at += n;
    }
    if (close(out) != 0)
        return fail("cannot finish", argv[2]);
    close(in);
    return 0;
}

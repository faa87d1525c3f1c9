// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// WASI pieces of the checked layer: the working directory, and the
// symbolic links of the names that the program opens. Built for WASI only.
//
// A WASI program starts with no working directory of its own: the C
// library resolves every name against the directories that the runner
// hands over, and takes a relative name to be relative to "/". The runner
// hands over the host's root as "/" and its own current directory in PWD;
// once the program has changed into that directory, a relative name
// (in.wad, ../x.wad, sub/x.wad) means the file it means where the program
// was started, and an absolute name means itself, so every name is opened
// exactly as given and messages print it so.
#include "fileio.h"
#include "mylib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The platform: the standard C streams.
const fio_backend *fio = &fio_stdio;

// Makes the directory that the environment variable PWD names the working
// directory, so that relative names resolve as they do where the program
// was started (the runner passes its own current directory there, and
// gives the program the host's directories from the root "/" down).
// Without PWD, or when it names no directory the program may reach, the
// working directory stays "/".
void mylib_start(int *, char ***)
{
    const char *pwd = getenv("PWD");
    // Only an absolute name says where to go; a failed change leaves "/",
    // where the names then fail to open as they would anywhere else.
    if (pwd && pwd[0] == '/')
        (void)chdir(pwd);
}

// A name whose last part is a symbolic link is followed here, before the
// runtime sees it: some runtimes (Node 18's WASI) follow such a link
// themselves but take a relative target from the root of the directory
// handed over ("/") instead of from the link's own directory, so that
// in.wad and a link to it would seem two files, and a link given as the
// output would write a file elsewhere. The links of the directories on the
// way are the host's to follow, as they always are. Returns buf holding
// the name with every link of its last part followed, or name itself when
// that is not a link, cannot be read, or grows beyond buf.
static const char *followed(const char *name, char *buf, size_t size)
{
    return fio_follow_links(name, buf, size, readlink);
}

FILE *wasi_fopen(const char *name, const char *mode)
{
    char buf[PATH_MAX];
    const char *path = followed(name, buf, sizeof buf);
    if (mode[0] != 'w')
        return fopen(path, mode);
    // Opened without waiting, as the descriptors are: a FIFO that no one
    // reads then fails at once instead of holding the run in the open. The
    // descriptor is not set back (Node's WASI made the writes of a file so
    // set back go to its end): for a file that can be positioned nothing
    // waits anyway, and any other fails at its first write. "x" makes a
    // new file, and fails where the name is taken.
    int flags = (strchr(mode, '+') ? O_RDWR : O_WRONLY) | O_CREAT |
                (strchr(mode, 'x') ? O_EXCL : O_TRUNC);
    int fd = open(path, flags | O_NONBLOCK, 0666);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "wb");
    if (!stream)
        close(fd);
    return stream;
}

int wasi_stamp_name(const char *name, fio_stamp *stamp)
{
    char buf[PATH_MAX];
    struct stat st;
    if (stat(followed(name, buf, sizeof buf), &st) != 0)
        return 0;
    fio_stamp_of(&st, stamp);
    return 1;
}

const char *wasi_target(const char *name, char *buf, size_t size)
{
    return followed(name, buf, size);
}

// Whether an old file may be written, asked by opening it to be written
// without emptying it, as WASI has no other way to ask.
int wasi_writable(const char *name)
{
    int fd = open(name, O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the back ends share (fileio.h): the name of a new file beside the
// one it replaces, the test of two stamps for the same file, and, where
// files have POSIX states and links, a stamp from a state and a name's
// links followed.
#include <cstring>

#include "fileio.h"

int fio_temp_name(char *buf, size_t size, const char *name, const char *seps,
                  uint64_t seed)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t dir = 0;
    for (size_t i = 0; name[i]; i++)
        if (strchr(seps, name[i]))
            dir = i + 1;
    const char *base = name + dir;
    const size_t n = strlen(base);
    // The directory, ".", the base name, "." and six letters.
    if (dir + n + 9 > size)
        return 0;
    memcpy(buf, name, dir);
    char *to = buf + dir;
    *to++ = '.';
    memcpy(to, base, n);
    to += n;
    *to++ = '.';
    for (int i = 0; i < 6; i++) {
        *to++ = letters[seed % 62];
        seed /= 62;
        seed ^= seed << 13;
    }
    *to = '\0';
    return 1;
}

int fio_stamps_same(const fio_stamp *a, const fio_stamp *b)
{
    if (a->device == b->device && a->inode == b->inode)
        return 1;
    return a->regular && b->regular && a->inode == b->inode &&
           a->size == b->size && a->modified_ns == b->modified_ns;
}

#ifndef _WIN32
void fio_stamp_of(const struct stat *st, fio_stamp *stamp)
{
    stamp->device = (uint64_t)st->st_dev;
    stamp->inode = (uint64_t)st->st_ino;
    stamp->size = (int64_t)st->st_size;
    stamp->modified_ns =
        (int64_t)st->st_mtim.tv_sec * 1000000000 + st->st_mtim.tv_nsec;
    stamp->changed_ns =
        (int64_t)st->st_ctim.tv_sec * 1000000000 + st->st_ctim.tv_nsec;
    stamp->regular = S_ISREG(st->st_mode);
}

const char *fio_follow_links(const char *name, char *buf, size_t size,
                             ssize_t (*read_link)(const char *, char *,
                                                  size_t))
{
    size_t n = strlen(name);
    if (n >= size)
        return name;
    memcpy(buf, name, n + 1);
    // As many links in a row as the system follows before it gives up.
    for (int hops = 0; hops < 40; hops++) {
        char link[4096];
        ssize_t got = read_link(buf, link, sizeof link - 1);
        if (got <= 0 || (size_t)got >= sizeof link - 1)
            break;
        link[got] = '\0';
        // A relative target lies in the link's directory.
        size_t dir = 0;
        if (link[0] != '/') {
            const char *slash = strrchr(buf, '/');
            dir = slash ? (size_t)(slash - buf) + 1 : 0;
        }
        if (dir + (size_t)got >= size)
            return name;
        memcpy(buf + dir, link, (size_t)got + 1);
    }
    return buf;
}
#endif

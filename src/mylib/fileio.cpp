// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the back ends share (fileio.h): the name of a new file beside the
// one it replaces, and the test of two stamps for the same file.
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

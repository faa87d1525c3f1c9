// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Whether a name is an open file, for the back ends whose files have
// descriptors (the descriptor and the stream back ends).
#include <sys/stat.h>

#include "fileio.h"

int fd_same(int fd, const char *name)
{
    struct stat open_st, path_st;
    if (stat(name, &path_st) != 0)
        return 0;
    if (fstat(fd, &open_st) != 0)
        return 0;
    return open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

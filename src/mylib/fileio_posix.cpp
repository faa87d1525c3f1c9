// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The descriptor back end of the file layer (POSIX). Reads and writes are
// positional, at the position the layer keeps, so a seek makes no system
// call; writes take the layer's gathered pieces in one pwritev. Nothing is
// buffered here: the layer gathers the writes and reads its input ahead as
// the writer plans, which it knows it may do from the length of a regular
// file that is only read.
//
// A file opened to be written anew ("w") is emptied at the open, so that a
// run stopped half-way, by a signal or a power cut, leaves a file shorter
// than its header and directory say, which no reader takes for a WAD. The
// space of each gathered write that goes past the file's end is reserved
// just before it goes out (fallocate, where the system has it), which spares
// the file system work page by page; so at most one gathered write is ever
// reserved past the end, and a write that goes whole leaves none.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "fileio.h"
#include "mylib.h"

#if defined(IOV_MAX) && IOV_MAX < FIO_MAX_PIECES
#error "pwritev takes fewer pieces than the layer gathers"
#endif

// The variadic calls, with their arguments fixed.
static int open_file(const char *name, int flags, mode_t mode)
{
    return open(name, flags, mode);
}
static int get_flags(int fd) { return fcntl(fd, F_GETFL); }
static int set_flags(int fd, int flags) { return fcntl(fd, F_SETFL, flags); }
#ifndef FALLOC_FL_KEEP_SIZE
static int no_fallocate(int, int, off_t, off_t)
{
    errno = EOPNOTSUPP;
    return -1;
}
#endif

posix_calls posix_os = {
    open_file, close,   get_flags, set_flags, fstat,  stat,
    lseek,     pread,   pwritev,   pwrite,
#ifdef FALLOC_FL_KEEP_SIZE
    fallocate,
#else
    no_fallocate,
#endif
    ftruncate,
};

struct posix_file {
    int fd;
    int regular;  // a regular file: its length is its size on disk
    int anew;     // a regular file that the open emptied
    // The file's length as far as the back end knows it: what it held at
    // the open (nothing when it was emptied), then where the bytes written
    // through fd end.
    int64_t end;
};

static posix_file files[MAX_FILE_SLOTS];

// The largest write made once the file system has refused bytes.
static const size_t SMALL_WRITE = 32768;

static int open_flags(const char *mode)
{
    int update = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return update ? O_RDWR : O_RDONLY;
    case 'w':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

static void *posix_open(int slot, const char *name, const char *mode,
                        int *seekable, int64_t *position, int64_t *length)
{
    int flags = open_flags(mode);
    if (flags < 0)
        return nullptr;
    // A file opened for writing is opened without waiting: a FIFO that no
    // one reads then fails at once (ENXIO) instead of holding the run in
    // the open. The writes wait as they would.
    const int writing = (flags & O_ACCMODE) != O_RDONLY;
    int fd = posix_os.open(name, flags | O_CLOEXEC | (writing ? O_NONBLOCK : 0), 0666);
    if (fd < 0)
        return nullptr;
    if (writing) {
        int now = posix_os.get_flags(fd);
        if (now < 0 || posix_os.set_flags(fd, now & ~O_NONBLOCK) != 0) {
            posix_os.close(fd);
            return nullptr;
        }
    }
    posix_file *p = &files[slot];
    p->fd = fd;
    struct stat st;
    int known = posix_os.fstat(fd, &st) == 0;
    p->regular = known && S_ISREG(st.st_mode);
    p->end = known ? (int64_t)st.st_size : 0;
    p->anew = p->regular && (flags & O_TRUNC) != 0;
    *length = p->regular && (flags & O_ACCMODE) == O_RDONLY
                  ? (int64_t)st.st_size
                  : 0;
    *seekable = posix_os.lseek(fd, 0, SEEK_CUR) >= 0;
    *position = mode[0] == 'a' && p->regular ? (int64_t)st.st_size : 0;
    return p;
}

static int posix_close(void *file)
{
    posix_file *p = (posix_file *)file;
    int ok = posix_os.close(p->fd) == 0;
    p->fd = -1;
    return ok;
}

// Reads and writes take their position: a seek moves nothing.
static int posix_seek(void *, int64_t) { return FIO_AT; }

static int64_t posix_read(void *file, void *buf, uint32_t n, int64_t at)
{
    posix_file *p = (posix_file *)file;
    unsigned char *to = (unsigned char *)buf;
    int64_t done = 0;
    while (done < n) {
        ssize_t got = posix_os.pread(p->fd, to + done, n - (size_t)done,
                                     (off_t)(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// Reserves the space of the n bytes at at that lie past the end of a file
// opened to be written anew, for the write about to put them there. A
// reservation that fails part of the way keeps what it got, inside the
// write's range: the write goes on to take what room there is, as it would
// without one, and where it is refused the layer cuts the file back to the
// writes before it, which gives back what lies past them.
static void reserve_for_write(posix_file *p, int64_t at, int64_t n)
{
    int64_t from = at > p->end ? at : p->end;
    if (!p->anew || at + n <= from)
        return;
#ifdef FALLOC_FL_KEEP_SIZE
    (void)posix_os.fallocate(p->fd, FALLOC_FL_KEEP_SIZE, (off_t)from,
                             (off_t)(at + n - from));
#endif
}

static int64_t posix_writev(void *file, const fio_piece *pieces, int count,
                            int64_t at)
{
    posix_file *p = (posix_file *)file;
    struct iovec iov[FIO_MAX_PIECES];
    int64_t total = 0;
    for (int i = 0; i < count; i++) {
        iov[i].iov_base = (void *)pieces[i].data;
        iov[i].iov_len = pieces[i].n;
        total += pieces[i].n;
    }
    reserve_for_write(p, at, total);
    int64_t done = 0;
    struct iovec *v = iov;
    int left = count;
    int small = 0;
    while (done < total) {
        // Once the file system has refused bytes, the rest goes in pieces
        // of at most 32768 bytes, as far as it takes them: a file system
        // near full may refuse a large write whole, or take less of it, where
        // it still has room for smaller ones (a stream's writes, for
        // instance), and the run should stop where theirs does.
        ssize_t went =
            small ? posix_os.pwrite(p->fd, v[0].iov_base,
                                    v[0].iov_len < SMALL_WRITE ? v[0].iov_len
                                                               : SMALL_WRITE,
                                    (off_t)(at + done))
                  : posix_os.pwritev(p->fd, v, left, (off_t)(at + done));
        if (went < 0 && errno == EINTR)
            continue;
        if (went <= 0 && small)
            break;
        if (went <= 0) {
            small = 1;
            continue;
        }
        if (went < total - done)
            small = 1;
        done += went;
        if (at + done > p->end)
            p->end = at + done;
        // Past the pieces that went whole, and into the one that went in
        // part.
        size_t skip = (size_t)went;
        while (left > 0 && skip >= v[0].iov_len) {
            skip -= v[0].iov_len;
            v++;
            left--;
        }
        if (left > 0) {
            v[0].iov_base = (unsigned char *)v[0].iov_base + skip;
            v[0].iov_len -= skip;
        }
    }
    return done;
}

static int posix_size(void *file, int64_t *size)
{
    posix_file *p = (posix_file *)file;
    struct stat st;
    if (posix_os.fstat(p->fd, &st) != 0)
        return 0;
    *size = p->regular ? (int64_t)st.st_size : 0;
    return 1;
}

static int posix_truncate(void *file, int64_t size)
{
    posix_file *p = (posix_file *)file;
    if (!p->regular || posix_os.ftruncate(p->fd, (off_t)size) != 0)
        return 0;
    p->end = size;
    return 1;
}

// The same device and inode, so links count too.
static int posix_same(void *file, const char *name)
{
    struct stat open_st, path_st;
    return posix_os.stat(name, &path_st) == 0 &&
           posix_os.fstat(((posix_file *)file)->fd, &open_st) == 0 &&
           open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

const fio_backend fio_posix = {
    posix_open,   posix_close, posix_seek,     posix_read,
    posix_writev, posix_size,  posix_truncate, posix_same,
};

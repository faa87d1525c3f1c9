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

void *fio_open(int slot, const char *name, const char *mode, int *seekable,
               int64_t *position, int64_t *length)
{
    int flags = open_flags(mode);
    if (flags < 0 || FILE_FAULT("open", -1))
        return nullptr;
    // A file opened for writing is opened without waiting: a FIFO that no
    // one reads then fails at once (ENXIO) instead of holding the run in
    // the open. The writes wait as they would.
    const int writing = (flags & O_ACCMODE) != O_RDONLY;
    int fd = open(name, flags | O_CLOEXEC | (writing ? O_NONBLOCK : 0), 0666);
    if (fd < 0)
        return nullptr;
    if (writing && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    posix_file *p = &files[slot];
    p->fd = fd;
    struct stat st;
    int known = fstat(fd, &st) == 0;
    p->regular = known && S_ISREG(st.st_mode);
    p->end = known ? (int64_t)st.st_size : 0;
    p->anew = p->regular && (flags & O_TRUNC) != 0;
    *length = p->regular && (flags & O_ACCMODE) == O_RDONLY
                  ? (int64_t)st.st_size
                  : 0;
    *seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    *position = mode[0] == 'a' && p->regular ? (int64_t)st.st_size : 0;
    return p;
}

int fio_close(void *file)
{
    posix_file *p = (posix_file *)file;
    int ok = !FILE_FAULT("close", p->fd);
    if (close(p->fd) != 0)
        ok = 0;
    p->fd = -1;
    return ok;
}

int64_t fio_read(void *file, void *buf, uint32_t n, int64_t at)
{
    posix_file *p = (posix_file *)file;
    unsigned char *to = (unsigned char *)buf;
    int64_t done = 0;
    while (done < n) {
        if (FILE_FAULT_AT("pread", p->fd, at + done, n - done))
            return FIO_FAILED;
        ssize_t got = pread(p->fd, to + done, n - (size_t)done,
                            (off_t)(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FIO_FAILED;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

static void note_end(posix_file *p, int64_t end)
{
    if (end > p->end)
        p->end = end;
}

// Reserves the space of the n bytes at at that lie past the end of a file
// opened to be written anew, for the write about to put them there. A
// reservation that fails part of the way keeps what it got, inside the
// write's range: the write goes on to take what room there is, as it would
// without one, and where it is refused the layer cuts the file back to the
// writes before it, which gives back what lies past them.
static void reserve_for_write(posix_file *p, int64_t at, int64_t n)
{
#ifdef FALLOC_FL_KEEP_SIZE
    int64_t from = at > p->end ? at : p->end;
    if (!p->anew || at + n <= from)
        return;
    // A failed reservation under test reserves all but its last byte, as
    // one that a file system refused at its very end.
    if (FILE_FAULT_AT("fallocate", p->fd, from, at + n - from))
        (void)!fallocate(p->fd, FALLOC_FL_KEEP_SIZE, (off_t)from,
                         (off_t)(at + n - from - 1));
    else
        (void)!fallocate(p->fd, FALLOC_FL_KEEP_SIZE, (off_t)from,
                         (off_t)(at + n - from));
#else
    (void)p;
    (void)at;
    (void)n;
#endif
}

int64_t fio_writev(void *file, const fio_piece *pieces, int count,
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
        if (FILE_FAULT_AT("pwritev", p->fd, at + done, total - done)) {
            // Half of it goes, as on a file system that fills up part-way;
            // nothing of a write over what the file holds.
            int64_t want = (total - done) / 2, went = 0;
            if (at + done < p->end)
                want = 0;
            for (int i = 0; i < left && went < want; i++) {
                size_t m = v[i].iov_len;
                if ((int64_t)m > want - went)
                    m = (size_t)(want - went);
                ssize_t w = pwrite(p->fd, v[i].iov_base, m,
                                   (off_t)(at + done + went));
                if (w <= 0)
                    break;
                went += w;
            }
            note_end(p, at + done + went);
            return done + went;
        }
        // Once the file system has refused bytes, the rest goes in pieces
        // of at most 32768 bytes, as far as it takes them: a file system
        // near full may refuse a large write whole, or take less of it, where
        // it still has room for smaller ones (a stream's writes, for
        // instance), and the run should stop where theirs does.
        ssize_t went =
            small ? pwrite(p->fd, v[0].iov_base,
                           v[0].iov_len < SMALL_WRITE ? v[0].iov_len
                                                      : SMALL_WRITE,
                           (off_t)(at + done))
                  : pwritev(p->fd, v, left, (off_t)(at + done));
        if (went < 0 && errno == EINTR)
            continue;
        if (went <= 0 && small)
            return done;
        if (went <= 0) {
            small = 1;
            continue;
        }
        if (went < total - done)
            small = 1;
        done += went;
        note_end(p, at + done);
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

int fio_size(void *file, int64_t *size)
{
    posix_file *p = (posix_file *)file;
    struct stat st;
    if (FILE_FAULT("fstat", p->fd) || fstat(p->fd, &st) != 0)
        return 0;
    *size = p->regular ? (int64_t)st.st_size : 0;
    return 1;
}

int fio_truncate(void *file, int64_t size)
{
    posix_file *p = (posix_file *)file;
    if (!p->regular || FILE_FAULT("ftruncate", p->fd) ||
        ftruncate(p->fd, (off_t)size) != 0)
        return 0;
    p->end = size;
    return 1;
}

int fio_same(void *file, const char *name)
{
    return fd_same(((posix_file *)file)->fd, name);
}

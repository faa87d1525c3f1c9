// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The descriptor back end of the file layer (POSIX). Reads and writes are
// positional, at the position the layer keeps, so a seek makes no system
// call; writes take the layer's gathered pieces in one pwritev. Nothing is
// buffered here: the layer gathers the writes and reads its input ahead as
// the writer plans, which it knows it may do from the length of a regular
// file that is only read. The output's space is reserved with fallocate
// where the system has it.
//
// A regular file opened to be written anew ("w") is not emptied at the
// open: the writes go over the blocks and cached pages it has, and the
// layer cuts it back to what was written when it closes the file, or at
// the exit. Emptying a file whose blocks are on disk and then writing it
// again costs more than the whole copy; what a run leaves in the file is
// the same.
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
    // Where the bytes written through fd end, or what the file held at the
    // open when it was not opened to be written anew (the test builds'
    // refused write takes in part only what would lie behind it).
    int64_t end;
};

static posix_file files[MAX_FILE_SLOTS];

static int open_flags(const char *mode)
{
    int update = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return update ? O_RDWR : O_RDONLY;
    case 'w':
        // Without "+", what the file held is kept and cut back at its
        // close (the layer's gathering); a file that is no regular one has
        // nothing to empty.
        return update ? O_RDWR | O_CREAT | O_TRUNC : O_WRONLY | O_CREAT;
    case 'a':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

void *fio_open(int slot, const char *name, const char *mode, int *seekable,
               int64_t *position, int64_t *length, int64_t *kept)
{
    int flags = open_flags(mode);
    if (flags < 0 || FILE_FAULT("open", -1))
        return nullptr;
    int fd = open(name, flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    posix_file *p = &files[slot];
    p->fd = fd;
    struct stat st;
    int known = fstat(fd, &st) == 0;
    p->regular = known && S_ISREG(st.st_mode);
    const int anew = mode[0] == 'w' && !(flags & O_TRUNC);
    if (anew && !known)
        (void)!ftruncate(fd, 0);  // what it holds cannot be known
    *kept = anew && p->regular ? (int64_t)st.st_size : 0;
    p->end = anew || !known ? 0 : (int64_t)st.st_size;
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
    int64_t done = 0;
    struct iovec *v = iov;
    int left = count;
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
        ssize_t went = pwritev(p->fd, v, left, (off_t)(at + done));
        if (went < 0 && errno == EINTR)
            continue;
        if (went <= 0)
            return done;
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

int fio_reserve(void *file, int64_t n)
{
    posix_file *p = (posix_file *)file;
    if (!p->regular)
        return 0;
#ifdef FALLOC_FL_KEEP_SIZE
    if (n > 0) {
        // A failed reservation under test reserves all but its last byte
        // first, as one that a file system refused at its very end.
        if (FILE_FAULT_AT("fallocate", p->fd, 0, n))
            (void)!fallocate(p->fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)(n - 1));
        else if (fallocate(p->fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)n) == 0)
            return 1;
    }
    // A cut at the file's own length gives back the blocks past it: those
    // of a failed reservation would take the space the writes need.
    struct stat st;
    if (!FILE_FAULT("unreserve", p->fd) && fstat(p->fd, &st) == 0)
        (void)!ftruncate(p->fd, st.st_size);
#else
    (void)n;
#endif
    return 0;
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

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The descriptor back end of the file layer (POSIX). Every read and write
// is positional, at the position the layer keeps, so a seek or a position
// query makes no system call and the look-ahead's step back costs nothing.
// Small reads come from a read-ahead window of the slot's own; large ones
// (a large picture, a large chunk) go straight into the caller's buffer.
// Writes gather in a buffer of the slot's own. For a file that is not a
// regular one (a device above all) the buffer behaves exactly as a fully
// buffered standard stream of 32768 bytes: a write goes to the buffer while
// it fits, a full buffer goes to the file when more follows, and whole
// buffers' worth behind it go straight to the file, so a device that
// refuses every write refuses the same call as a stream would. A regular
// file gets a larger buffer, and unchanged data between two regular files
// is copied inside the kernel where there is enough of it, the copies of
// entries that follow each other in both files made as one. What a failed
// run leaves behind is what it left with streams: the writes and chunks
// before the failing one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fileio.h"
#include "mylib.h"

enum : uint32_t {
    // Files other than regular ones (devices above all) get exactly a
    // stream's buffer, so that they see the same writes as a stream makes.
    STREAM_BUFFER = 32768,
    // Regular files get fewer, larger writes.
    REGULAR_BUFFER = 1048576,
    // Below this, a copy through the buffer costs no more than the
    // kernel's.
    KERNEL_COPY_MIN = 524288,
    // Reads below this are served from a read-ahead window of the slot's
    // own; larger ones go straight into the caller's buffer.
    READ_AHEAD = 131072,
    DIRECT_READ_MIN = 32768,
    // Regular files are written in whole pages where they can be, which
    // the page cache takes faster.
    PAGE = 4096,
};

struct posix_file {
    int fd;
    int regular;    // a regular file: the kernel can copy and truncate it
    int64_t size;   // the file's length on disk as far as this program knows
    int eof;        // a read met the end of the file
    int failed;     // a write-out made for another file's sake failed
    int putting;    // the buffer is being filled (as a stream's put mode)
    uint32_t capacity;
    uint32_t used;  // bytes in buf, which belong at buf_at
    int64_t buf_at;
    // A copy still to be made: copy_n bytes of copy_from at copy_from_at,
    // which belong at copy_at. Unchanged entries that follow each other in
    // both files become one copy.
    posix_file *copy_from;
    int64_t copy_from_at, copy_at, copy_n;
    // What the last read-ahead brought: window_n bytes from window_at.
    int64_t window_at;
    uint32_t window_n;
    unsigned char buf[REGULAR_BUFFER];
    unsigned char window[READ_AHEAD];
};

static posix_file files[MAX_FILE_SLOTS];
// Cleared for the rest of the run when the kernel says it cannot copy
// between the two files (another file system, an old kernel).
static int kernel_copies = 1;

// Writes n bytes at at, whatever the kernel takes per call; 1 when all of
// them went.
static int write_all(posix_file *p, const unsigned char *data, size_t n,
                     int64_t at)
{
    while (n > 0) {
        if (FILE_FAULT("pwrite", p->fd))
            return 0;
        ssize_t done = pwrite(p->fd, data, n, (off_t)at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return 0;
        data += done;
        n -= (size_t)done;
        at += done;
        if (at > p->size)
            p->size = at;
    }
    return 1;
}

// Reads n bytes at at into to; 1 when all of them came.
static int read_all(posix_file *p, unsigned char *to, size_t n, int64_t at)
{
    while (n > 0) {
        if (FILE_FAULT("pread", p->fd))
            return 0;
        ssize_t got = pread(p->fd, to, n, (off_t)at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            p->eof = 1;
        if (got <= 0)
            return 0;
        to += got;
        n -= (size_t)got;
        at += got;
    }
    return 1;
}

// Reads n bytes at at into to, from the read-ahead window where it can: a
// small read that the window does not hold fills it from at first, a large
// one goes straight to to. 1 when all n bytes came.
static int read_at(posix_file *p, unsigned char *to, size_t n, int64_t at)
{
    if (!(at >= p->window_at && at + (int64_t)n <= p->window_at + p->window_n)) {
        if (n >= DIRECT_READ_MIN)
            return read_all(p, to, n, at);
        p->window_n = 0;
        for (;;) {
            if (FILE_FAULT("pread", p->fd))
                return 0;
            ssize_t got = pread(p->fd, p->window, READ_AHEAD, (off_t)at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return 0;
            p->window_at = at;
            p->window_n = (uint32_t)got;
            break;
        }
        if (p->window_n < n) {
            p->eof = 1;
            return 0;
        }
    }
    memcpy(to, p->window + (at - p->window_at), n);
    return 1;
}

static int cannot_copy_here(int error)
{
    return error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
           error == ENOSYS || error == EBADF || error == EPERM ||
           error == ETXTBSY;
}

// Makes the pending copy: inside the kernel when it is large and the
// kernel can, and whatever the kernel left through the (empty) buffer.
static int make_copy(posix_file *p)
{
    posix_file *in = p->copy_from;
    int64_t n = p->copy_n, done = 0;
    p->copy_n = 0;
    if (kernel_copies && n >= KERNEL_COPY_MIN) {
        off_t from = (off_t)p->copy_from_at, to = (off_t)p->copy_at;
        while (done < n) {
            if (FILE_FAULT("copy_file_range", p->fd)) {
                errno = EIO;
                break;
            }
            ssize_t got = copy_file_range(in->fd, &from, p->fd, &to,
                                          (size_t)(n - done), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0 && done == 0 && cannot_copy_here(errno))
                    kernel_copies = 0;
                break;
            }
            done += got;
        }
        if (p->copy_at + done > p->size)
            p->size = p->copy_at + done;
    }
    while (done < n) {
        size_t m = n - done < p->capacity ? (size_t)(n - done) : p->capacity;
        if (!read_all(in, p->buf, m, p->copy_from_at + done) ||
            !write_all(p, p->buf, m, p->copy_at + done))
            return 0;
        done += (int64_t)m;
    }
    return 1;
}

// Writes out what the buffer holds and the pending copy. Both are gone
// afterwards even when that failed, as a stream's buffer is; a regular
// file is then cut back to where the first of them began, so that it ends
// with whole writes only.
static int flush(posix_file *p)
{
    if (p->used == 0 && p->copy_n == 0)
        return 1;
    int64_t first = p->used ? p->buf_at : p->copy_at;
    if (p->copy_n && p->copy_at < first)
        first = p->copy_at;
    uint32_t n = p->used;
    p->used = 0;
    int ok = n == 0 || write_all(p, p->buf, n, p->buf_at);
    if (ok)
        p->buf_at += n;
    if (p->copy_n) {
        if (ok)
            ok = make_copy(p);
        p->copy_n = 0;
    }
    if (!ok && p->regular && p->size > first &&
        ftruncate(p->fd, (off_t)first) == 0)
        p->size = first;
    return ok;
}

// Makes room for n more bytes in the buffer of a regular file: what it
// holds goes out up to its last page boundary and the rest moves to the
// front, so that the file is written in whole pages.
static int make_room(posix_file *p, uint32_t n)
{
    if (p->used + n <= p->capacity)
        return 1;
    int64_t end = p->buf_at + p->used;
    int64_t cut = end - end % PAGE;
    if (p->copy_n || cut <= p->buf_at)
        return flush(p);
    uint32_t out = (uint32_t)(cut - p->buf_at), keep = p->used - out;
    p->used = 0;
    if (!write_all(p, p->buf, out, p->buf_at)) {
        if (p->size > p->buf_at && ftruncate(p->fd, (off_t)p->buf_at) == 0)
            p->size = p->buf_at;
        return 0;
    }
    memmove(p->buf, p->buf + out, keep);
    p->buf_at = cut;
    p->used = keep;
    return 1;
}

// A normal exit writes what the buffers hold, as it does for streams.
static void flush_at_exit(void)
{
    for (posix_file &p : files)
        if (p.fd >= 0)
            flush(&p);
}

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
               int64_t *position)
{
    static int exit_flush_set = 0;
    if (!exit_flush_set) {
        for (posix_file &p : files)
            p.fd = -1;
        atexit(flush_at_exit);
        exit_flush_set = 1;
    }
    int flags = open_flags(mode);
    if (flags < 0 || FILE_FAULT("open", -1))
        return nullptr;
    int fd = open(name, flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    posix_file *p = &files[slot];
    p->fd = fd;
    struct stat st;
    p->regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    p->size = p->regular ? (int64_t)st.st_size : 0;
    p->eof = 0;
    p->failed = 0;
    p->putting = 0;
    p->capacity = p->regular ? REGULAR_BUFFER : STREAM_BUFFER;
    p->used = 0;
    p->buf_at = 0;
    p->copy_from = nullptr;
    p->copy_n = 0;
    p->window_at = 0;
    p->window_n = 0;
    *seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    *position = mode[0] == 'a' ? p->size : 0;
    return p;
}

int fio_close(void *file)
{
    posix_file *p = (posix_file *)file;
    // Copies from this file still to be made are made now; one that fails
    // fails the next operation on the file it was for.
    for (posix_file &other : files)
        if (other.fd >= 0 && other.copy_n && other.copy_from == p &&
            !flush(&other))
            other.failed = 1;
    int ok = flush(p) && !p->failed;
    if (FILE_FAULT("close", p->fd)) {
        close(p->fd);
        ok = 0;
    } else if (close(p->fd) != 0) {
        ok = 0;
    }
    p->fd = -1;
    return ok;
}

int fio_read(void *file, void *buf, uint32_t n, int64_t at)
{
    posix_file *p = (posix_file *)file;
    if (p->failed || !flush(p))
        return 0;
    return read_at(p, (unsigned char *)buf, n, at);
}

int fio_write(void *file, const void *buf, uint32_t n, int64_t at)
{
    posix_file *p = (posix_file *)file;
    if (p->failed)
        return 0;
    p->window_n = 0;  // what was read ahead may be written over
    // Bytes wait in the buffer behind a pending copy only when it holds
    // nothing else.
    if (p->copy_n && p->used && !flush(p))
        return 0;
    const unsigned char *data = (const unsigned char *)buf;
    if (p->regular) {
        if (!make_room(p, n))
            return 0;
        if (p->used == 0)
            p->buf_at = at;
        memcpy(p->buf + p->used, data, n);
        p->used += n;
        return 1;
    }
    if (p->used == 0)
        p->buf_at = at;
    // While the buffer is being filled, the write goes into the room left.
    uint32_t fits = p->putting ? p->capacity - p->used : 0;
    if (fits > n)
        fits = n;
    memcpy(p->buf + p->used, data, fits);
    p->used += fits;
    data += fits;
    n -= fits;
    at += fits;
    if (n == 0)
        return 1;
    // More follows: the full buffer goes out, then whole buffers' worth
    // straight from the caller, and the rest waits in the buffer.
    p->putting = 1;
    if (!flush(p))
        return 0;
    uint32_t direct = n - n % p->capacity;
    if (direct && !write_all(p, data, direct, at))
        return 0;
    data += direct;
    n -= direct;
    at += direct;
    if (n) {
        memcpy(p->buf, data, n);
        p->used = n;
        p->buf_at = at;
    }
    return 1;
}

int fio_seek(void *file, int64_t at, int32_t offset, int whence,
             int64_t *to)
{
    posix_file *p = (posix_file *)file;
    // A seek writes out what the buffer holds and starts afresh, as a
    // stream's does.
    int was_writing = p->putting || p->used > 0 || p->copy_n > 0;
    p->putting = 0;
    if (p->failed || (was_writing && !flush(p)))
        return 0;
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = at;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (FILE_FAULT("fstat", p->fd) || fstat(p->fd, &st) != 0)
            return 0;
        base = p->regular ? (int64_t)st.st_size : 0;
    }
    if (base + offset < 0)
        return 0;
    p->eof = 0;
    *to = base + offset;
    return 1;
}

uint32_t fio_copy(void *in_file, int64_t in_at, void *out_file,
                  int64_t out_at, uint32_t count, uint32_t length,
                  int *failure)
{
    posix_file *in = (posix_file *)in_file, *out = (posix_file *)out_file;
    if (!in->regular || !out->regular || in == out || out->failed)
        return 0;
    // Only chunks that the input holds whole: the read of the first one
    // that it does not hold fails through the program, as it always has.
    int64_t present = in->size - in_at;
    uint32_t whole = count;
    if (present < (int64_t)count)
        whole = present <= 0 ? 0
                             : (uint32_t)present - (uint32_t)present % length;
    if (whole == 0)
        return 0;
    // Right behind the pending copy in both files: the copy grows.
    if (out->copy_n && out->copy_from == in && out->used == 0 &&
        out->copy_from_at + out->copy_n == in_at &&
        out->copy_at + out->copy_n == out_at) {
        out->copy_n += whole;
        return whole;
    }
    if (out->copy_n && !flush(out)) {
        *failure = FIO_WRITE_FAILED;
        return 0;
    }
    if (out->used && out->buf_at + out->used != out_at)
        return 0;
    out->putting = 1;
    if (whole >= KERNEL_COPY_MIN) {
        // The copy must extend the file, so that cutting the file back
        // undoes exactly what it wrote.
        if (out_at < out->size)
            return 0;
        out->copy_from = in;
        out->copy_from_at = in_at;
        out->copy_at = out_at;
        out->copy_n = whole;
        return whole;
    }
    // A small copy goes straight from the input into the buffer, chunk by
    // chunk.
    uint32_t done = 0;
    while (done < whole) {
        uint32_t n = whole - done < length ? whole - done : length;
        if (!make_room(out, n)) {
            *failure = FIO_WRITE_FAILED;
            return done;
        }
        if (out->used == 0)
            out->buf_at = out_at + done;
        if (!read_at(in, out->buf + out->used, n, in_at + done)) {
            *failure = FIO_READ_FAILED;
            return done;
        }
        out->used += n;
        done += n;
    }
    return whole;
}

const void *fio_view(void *file, uint32_t n, int64_t at)
{
    posix_file *p = (posix_file *)file;
    // A read from the window makes no call to the platform: one that would
    // (writing out a buffer, filling the window) is the caller's to make.
    if (p->failed || p->used || p->copy_n || n == 0 || at < p->window_at ||
        at + (int64_t)n > p->window_at + p->window_n)
        return nullptr;
    return p->window + (at - p->window_at);
}

int fio_eof(void *file) { return ((posix_file *)file)->eof; }

char *fio_gets(void *file, char *buf, int size, int64_t *at)
{
    posix_file *p = (posix_file *)file;
    if (p->failed || !flush(p) || size < 2)
        return nullptr;
    if (FILE_FAULT("pread", p->fd))
        return nullptr;
    ssize_t got = pread(p->fd, buf, (size_t)size - 1, (off_t)*at);
    if (got <= 0) {
        if (got == 0)
            p->eof = 1;
        return nullptr;
    }
    char *nl = (char *)memchr(buf, '\n', (size_t)got);
    size_t n = nl ? (size_t)(nl - buf) + 1 : (size_t)got;
    buf[n] = '\0';
    *at += (int64_t)n;
    return buf;
}

int fio_same(void *file, const char *name)
{
    struct stat open_st, path_st;
    if (stat(name, &path_st) != 0)
        return 0;
    if (fstat(((posix_file *)file)->fd, &open_st) != 0)
        return 0;
    return open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}

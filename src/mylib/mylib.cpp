// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Checked memory and file layer.
#include "mylib.h"

#include "fileio.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

file_slot *fps[MAX_FILE_SLOTS];
int first_time = 1;

static const char MODULE[] = "MYLIB";

enum : uint32_t {
    NEAR_LIMIT = 65535,
    PIECE = 32768,
};

// ---------------------------------------------------------------- exits

void myexit(int status) { exit(status); }

void prog_error(const char *file, int32_t line)
{
    fflush(stdout);  // what was printed before stands before the message
    fprintf(stderr, "\a*** PROGRAM ERROR *** in file %s line %ld\n", file,
            (long)line);
    myexit(3);
}

[[noreturn]] static void fatal(const char *prefix, const char *format, va_list args)
{
    fflush(stdout);  // what was printed before stands before the message
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
    myexit(2);
}

void mem_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fatal("out of memory: ", format, args);
}

void file_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fatal("file IO error: ", format, args);
}

// ---------------------------------------------------------------- heap
//
// Every block carries its size in a header in front of it, so that the
// layer knows how many bytes are held and coreleft() falls by exactly what
// was not given back.

static const uint64_t CORE_CEILING = 0xFFFFFFFFu;
static uint64_t held;

union block_header {
    uint64_t size;
    std::max_align_t align;
};

static void *heap_resize(void *block, uint32_t size)
{
    if (size == 0)
        return nullptr;  // a request for 0 bytes never gives a block
    block_header *h = block ? (block_header *)block - 1 : nullptr;
    uint64_t old = h ? h->size : 0;
    void *raw = realloc(h, sizeof(block_header) + (size_t)size);
    if (!raw)
        return nullptr;
    h = (block_header *)raw;
    h->size = size;
    held = held - old + size;
    return h + 1;
}

static void heap_release(void *block)
{
    if (!block)
        return;
    block_header *h = (block_header *)block - 1;
    held -= h->size;
    free(h);
}

uint32_t coreleft(void)
{
    return held >= CORE_CEILING ? 0 : (uint32_t)(CORE_CEILING - held);
}

void *memalloc(uint32_t size)
{
    if (size > NEAR_LIMIT)
        mem_error("will not attempt to allocate %lu bytes",
                  (unsigned long)size);
    void *p = heap_resize(nullptr, size);
    if (!p)
        mem_error("error allocating %lu bytes", (unsigned long)size);
    return p;
}

void *memrealloc(void *block, uint32_t size)
{
    if (size > NEAR_LIMIT)
        mem_error("will not attempt to reallocate to %lu bytes",
                  (unsigned long)size);
    void *p = heap_resize(block, size);
    if (!p)
        mem_error("error reallocating to %lu bytes", (unsigned long)size);
    return p;
}

void memfree(void *block) { heap_release(block); }

void *farmemalloc(uint32_t size)
{
    void *p = heap_resize(nullptr, size);
    if (!p)
        mem_error("error farallocating %lu bytes", (unsigned long)size);
    return p;
}

void *farmemrealloc(void *block, uint32_t size)
{
    void *p = heap_resize(block, size);
    if (!p)
        mem_error("error farreallocating to %lu bytes", (unsigned long)size);
    return p;
}

void farmemfree(void *block) { heap_release(block); }

// ---------------------------------------------------------------- bytes

char *strdp(const char *text)
{
    uint32_t n = (uint32_t)strlen(text) + 1;
    char *copy = (char *)memalloc(n);
    mymemcpy(copy, text, n);
    return copy;
}

void *mymemcpy(void *dest, const void *src, uint32_t count)
{
    unsigned char *d = (unsigned char *)dest;
    const unsigned char *s = (const unsigned char *)src;
    // Byte by byte upward means the same as a block move unless the
    // destination starts inside the source, where each byte copied is read
    // again further on.
    if (d <= s || d >= s + count) {
        if (count)
            memmove(d, s, count);
        return d + count;
    }
    for (uint32_t i = 0; i < count; i++)
        d[i] = s[i];
    return d + count;
}

int mymemcmp(const void *a, const void *b, uint32_t count)
{
    return count != 0 && memcmp(a, b, count) != 0;
}

// ---------------------------------------------------------------- files

// Positions and file sizes are 32-bit signed numbers; a transfer or a seek
// that would take a file beyond them fails like any other.
static const int64_t POSITION_LIMIT = INT32_MAX;

void file_init(void)
{
    first_time = 0;
    for (int i = 0; i < MAX_FILE_SLOTS; i++)
        fps[i] = nullptr;
}

static void lazy_start(void)
{
    if (first_time)
        file_init();
}

void file_shutdown(void)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++)
        if (fps[i])
            fileclose(fps[i]);
    first_time = 1;
}

// The handle and its open file must be present.
static void check_handle(file_slot *f, int32_t line)
{
    if (!f || !f->stream)
        prog_error(MODULE, line);
}

file_slot *fileopen(const char *name, const char *mode)
{
    lazy_start();
    int i = 0;
    while (i < MAX_FILE_SLOTS && fps[i])
        i++;
    if (i == MAX_FILE_SLOTS)
        file_error("no available FILE slots to open %s", name);
    file_slot *f = (file_slot *)memalloc(sizeof(file_slot));
    fps[i] = f;
    f->name = nullptr;
    f->position = 0;
    f->seekable = 0;
    f->stream = fio_open(i, name, mode, &f->seekable, &f->position);
    if (!f->stream) {
        memfree(f);
        fps[i] = nullptr;
        return nullptr;
    }
    f->name = strdp(name);
    return f;
}

void fileclose(file_slot *f)
{
    lazy_start();
    if (!f)
        return;
    int i = 0;
    while (i < MAX_FILE_SLOTS && fps[i] != f)
        i++;
    if (i == MAX_FILE_SLOTS)
        prog_error(MODULE, __LINE__);
    if (!f->stream)
        prog_error(MODULE, __LINE__);
    if (!fio_close(f->stream))
        file_error("error closing file %s", f->name);
    memfree(f->name);
    memfree(f);
    fps[i] = nullptr;
}

int32_t filetell(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (f->position < 0 || f->position > POSITION_LIMIT)
        prog_error(MODULE, __LINE__);
    return (int32_t)f->position;
}

int fileeof(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    return fio_eof(f->stream);
}

char *filegets(char *buf, int size, file_slot *f)
{
    if (size == 0 || !buf || !f)
        prog_error(MODULE, __LINE__);
    if (!f->seekable)
        return nullptr;
    return fio_gets(f->stream, buf, size, &f->position);
}

// Moves total bytes between buf and f in pieces of at most 32768 bytes;
// 1 when every piece moved. A file that cannot be positioned moves nothing:
// the layer reads and writes each file at the position it keeps.
static int transfer(file_slot *f, unsigned char *buf, uint32_t total,
                    int writing)
{
    if (!f->seekable || f->position + total > POSITION_LIMIT)
        return 0;
    uint32_t rest = total % PIECE;
    for (uint32_t n = total / PIECE; n > 0; n--, buf += PIECE) {
        if (!(writing ? fio_write(f->stream, buf, PIECE, f->position)
                      : fio_read(f->stream, buf, PIECE, f->position)))
            return 0;
        f->position += PIECE;
    }
    if (rest) {
        if (!(writing ? fio_write(f->stream, buf, rest, f->position)
                      : fio_read(f->stream, buf, rest, f->position)))
            return 0;
        f->position += rest;
    }
    return 1;
}

[[noreturn]] static void read_failed(file_slot *f, uint32_t size,
                                     uint32_t count, int64_t start)
{
    file_error("error reading %lu %lu-byte entries at %ld from file %s",
               (unsigned long)count, (unsigned long)size, (long)start,
               f->name);
}

[[noreturn]] static void write_failed(file_slot *f, uint32_t size,
                                      uint32_t count, int64_t start)
{
    file_error("error writing %lu %lu-byte entries at %ld to file %s",
               (unsigned long)count, (unsigned long)size, (long)start,
               f->name);
}

uint32_t fileread(void *buf, uint32_t size, uint32_t count, file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0 || count == 0)
        return count;
    int64_t start = filetell(f);
    if (!transfer(f, (unsigned char *)buf, size * count, 0))
        read_failed(f, size, count, start);
    return count;
}

uint32_t filewrite(const void *buf, uint32_t size, uint32_t count,
                   file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0 || count == 0)
        return count;
    int64_t start = filetell(f);
    if (!transfer(f, (unsigned char *)buf, size * count, 1))
        write_failed(f, size, count, start);
    return count;
}

const void *fileview(void *buf, uint32_t size, file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (f->seekable && size > 0 && f->position + size <= POSITION_LIMIT) {
        const void *held = fio_view(f->stream, size, f->position);
        if (held) {
            f->position += size;
            return held;
        }
    }
    fileread(buf, size, 1, f);
    return buf;
}

void filecopy(file_slot *in, file_slot *out, uint32_t count, void *buf,
              uint32_t length)
{
    lazy_start();
    check_handle(in, __LINE__);
    check_handle(out, __LINE__);
    if (count == 0 || length == 0)
        return;
    uint32_t done = 0;
    if (in->seekable && out->seekable &&
        in->position + count <= POSITION_LIMIT &&
        out->position + count <= POSITION_LIMIT) {
        int failure = 0;
        done = fio_copy(in->stream, in->position, out->stream, out->position,
                        count, length, &failure);
        in->position += done;
        out->position += done;
        uint32_t n = count - done < length ? count - done : length;
        if (failure == FIO_READ_FAILED)
            read_failed(in, n, 1, in->position);
        if (failure == FIO_WRITE_FAILED)
            write_failed(out, n, 1, out->position);
    }
    // What the back end did not copy goes through buf, chunk by chunk, and
    // fails where it fails.
    while (done < count) {
        uint32_t n = count - done < length ? count - done : length;
        fileread(buf, n, 1, in);
        filewrite(buf, n, 1, out);
        done += n;
    }
}

int fileseek(file_slot *f, int32_t offset, int whence)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        prog_error(MODULE, __LINE__);
    if (whence == SEEK_CUR && offset == 0)
        return 0;
    int64_t old = filetell(f);
    if (whence == SEEK_SET && old == offset)
        return 0;
    int64_t now = -1;
    int moved = f->seekable && fio_seek(f->stream, old, offset, whence, &now);
    // A position outside 32 bits is as unusable as one the seek missed.
    int usable = now >= 0 && now <= POSITION_LIMIT;
    if (whence == SEEK_CUR) {
        if (!moved)
            file_error("error incrementing current position %ld by %ld in "
                       "file %s",
                       (long)old, (long)offset, f->name);
        if (!usable || now - old != offset)
            file_error("fseek failed to set the pointer to %ld in file %s",
                       (long)(old + offset), f->name);
    } else if (whence == SEEK_SET) {
        if (!moved)
            file_error("error fseeking to %ld in file %s", (long)offset,
                       f->name);
        if (!usable || now != offset)
            file_error("fseek failed to set the pointer to %ld in file %s",
                       (long)offset, f->name);
    } else if (!moved || !usable) {
        file_error("error fseeking %ld from end of file %s", (long)offset,
                   f->name);
    }
    f->position = now;
    return 0;
}

int filesame(file_slot *f, const char *name)
{
    check_handle(f, __LINE__);
    return fio_same(f->stream, name);
}

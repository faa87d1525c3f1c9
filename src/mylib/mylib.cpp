// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Checked memory and file layer.
#include "mylib.h"

#include <sys/stat.h>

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
    STREAM_BUFFER = 65536,
};

// ---------------------------------------------------------------- exits

void myexit(int status) { exit(status); }

void prog_error(const char *file, int32_t line)
{
    fprintf(stderr, "\a*** PROGRAM ERROR *** in file %s line %ld\n", file,
            (long)line);
    myexit(3);
}

[[noreturn]] static void fatal(const char *prefix, const char *format, va_list args)
{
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
    for (uint32_t i = 0; i < count; i++)
        d[i] = s[i];
    return d + count;
}

int mymemcmp(const void *a, const void *b, uint32_t count)
{
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (uint32_t i = 0; i < count; i++)
        if (x[i] != y[i])
            return 1;
    return 0;
}

// ---------------------------------------------------------------- files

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

// The handle and its stream must be present.
static void check_handle(file_slot *f, int32_t line)
{
    if (!f || !f->stream)
        prog_error(MODULE, line);
}

// The stream buffers, one for each slot: a slot's buffer serves whatever
// stream the slot holds, and is free again when the slot is.
static char stream_buffers[MAX_FILE_SLOTS][STREAM_BUFFER];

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
#ifdef _WIN32
    f->stream = win32_fopen(name, mode);
#else
    f->stream = fopen(name, mode);
#endif
    f->name = nullptr;
    if (!f->stream) {
        memfree(f);
        fps[i] = nullptr;
        return nullptr;
    }
    // Buffers larger than the platform's default save most of the system
    // calls that small entries cost. A stream that is written gets one full
    // piece, so that a full piece meeting an empty buffer still goes straight
    // to the file; one that is only read gets the whole slot buffer.
    if (mode[0] == 'r' && !strchr(mode, '+'))
        setvbuf(f->stream, stream_buffers[i], _IOFBF, STREAM_BUFFER);
    else
        setvbuf(f->stream, stream_buffers[i], _IOFBF, PIECE);
    // A seek by nothing tells the stream where it stands; until it knows,
    // every position query of a stream that is only written costs a system
    // call. The position is unchanged, and a stream that cannot seek just
    // goes on asking.
    fseek(f->stream, 0, SEEK_CUR);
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
    if (fclose(f->stream) != 0)
        file_error("error closing file %s", f->name);
    memfree(f->name);
    memfree(f);
    fps[i] = nullptr;
}

int32_t filetell(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    long pos = ftell(f->stream);
    // A position beyond 32 bits is as unusable as a negative one.
    if (pos < 0 || pos > INT32_MAX)
        prog_error(MODULE, __LINE__);
    return (int32_t)pos;
}

int fileeof(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    return feof(f->stream);
}

char *filegets(char *buf, int size, file_slot *f)
{
    if (size == 0 || !buf || !f)
        prog_error(MODULE, __LINE__);
    return fgets(buf, size, f->stream);
}

uint32_t fileread(void *buf, uint32_t size, uint32_t count, file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0 || count == 0)
        return count;
    int32_t start = filetell(f);
    uint32_t total = size * count;
    unsigned char *p = (unsigned char *)buf;
    uint32_t rest = total % PIECE;
    int ok = 1;
    for (uint32_t n = total / PIECE; ok && n > 0; n--, p += PIECE)
        ok = fread(p, PIECE, 1, f->stream) == 1;
    if (ok && rest)
        ok = fread(p, rest, 1, f->stream) == 1;
    if (!ok)
        file_error("error reading %lu %lu-byte entries at %ld from file %s",
                   (unsigned long)count, (unsigned long)size, (long)start,
                   f->name);
    return count;
}

uint32_t filewrite(const void *buf, uint32_t size, uint32_t count,
                   file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0 || count == 0)
        return count;
    int32_t start = filetell(f);
    uint32_t total = size * count;
    const unsigned char *p = (const unsigned char *)buf;
    uint32_t rest = total % PIECE;
    int ok = 1;
    for (uint32_t n = total / PIECE; ok && n > 0; n--, p += PIECE)
        ok = fwrite(p, PIECE, 1, f->stream) == 1;
    if (ok && rest)
        ok = fwrite(p, rest, 1, f->stream) == 1;
    if (!ok)
        file_error("error writing %lu %lu-byte entries at %ld to file %s",
                   (unsigned long)count, (unsigned long)size, (long)start,
                   f->name);
    return count;
}

int fileseek(file_slot *f, int32_t offset, int whence)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (whence == SEEK_CUR) {
        if (offset == 0)
            return 0;
        long old = ftell(f->stream);
        if (old < 0)
            prog_error(MODULE, __LINE__);
        if (fseek(f->stream, offset, SEEK_CUR) != 0)
            file_error("error incrementing current position %ld by %ld in "
                       "file %s",
                       old, (long)offset, f->name);
        long now = ftell(f->stream);
        if (now < 0)
            prog_error(MODULE, __LINE__);
        if (now - old != offset)
            file_error("fseek failed to set the pointer to %ld in file %s",
                       old + offset, f->name);
    } else if (whence == SEEK_SET) {
        if (filetell(f) == offset)
            return 0;
        if (fseek(f->stream, offset, SEEK_SET) != 0)
            file_error("error fseeking to %ld in file %s", (long)offset,
                       f->name);
        if (filetell(f) != offset)
            file_error("fseek failed to set the pointer to %ld in file %s",
                       (long)offset, f->name);
    } else if (whence == SEEK_END) {
        if (fseek(f->stream, offset, SEEK_END) != 0)
            file_error("error fseeking %ld from end of file %s", (long)offset,
                       f->name);
    } else {
        prog_error(MODULE, __LINE__);
    }
    return 0;
}

int filesame(file_slot *f, const char *name)
{
    check_handle(f, __LINE__);
#ifdef _WIN32
    // Windows has no inode numbers for stat to give.
    return win32_filesame(f->stream, name);
#else
    struct stat open_st, path_st;
    if (stat(name, &path_st) != 0)
        return 0;
    if (fstat(fileno(f->stream), &open_st) != 0)
        return 0;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
#endif
}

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
#ifdef TARVELIN_FILE_FAULTS
int file_reading_ahead = 0;
#endif

static const char MODULE[] = "MYLIB";

enum : uint32_t { NEAR_LIMIT = 65535 };

// ---------------------------------------------------------------- exits

// Writes out what every open file has gathered; with report set, a failure
// ends the run with its message.
static void settle_writes(int report);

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
    // Writes gathered before the failing operation were made before it: one
    // of them that fails is the run's first failure.
    settle_writes(1);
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
//
// Writes are gathered per file and handed to the back end in large pieces:
// the bytes of filewrite in a buffer of the slot's own, and the chunks that
// filecopy takes from its input as pieces of a window that one large read
// of the input filled. Each call that gathered bytes is noted with its
// place in the file, so that when the platform refuses bytes, the run ends
// with the message of the first call whose bytes did not all go, and the
// file is cut back to where the calls before it had brought it: as if each
// call had gone to the file on its own. A write elsewhere than behind the
// gathered bytes, a seek, a read of the same file, a close, a new window
// and every failure write out what is gathered first.

// Positions and file sizes are 32-bit signed numbers; a transfer or a seek
// that would take a file beyond them fails like any other.
static const int64_t POSITION_LIMIT = INT32_MAX;

enum : uint32_t {
    GATHER_BYTES = 524288,
    GATHER_CALLS = 4096,
};

// One call's bytes among the gathered ones.
struct gathered_call {
    const unsigned char *data;  // in the slot's buffer, the window or a block
    uint32_t size, count;       // as the call gave them, for its message
    int64_t extent;             // the file's length before the call
};

struct gather {
    int64_t at;      // where the first gathered byte belongs
    int64_t end;     // and where the next one would
    int64_t extent;  // the file's length once the gathered bytes are in
    uint32_t used;   // bytes of buf in use
    uint32_t calls;
    gathered_call call[GATHER_CALLS];
    unsigned char buf[GATHER_BYTES];
};

static gather gathers[MAX_FILE_SLOTS];

// What was read at once of an input: n bytes from at. The reads behind a
// fileahead take their bytes from here, and so do the chunks that filecopy
// takes from its input, as pieces of the gathered writes (held says that
// some are still gathered). It is read only inside the file's length at
// the open; when that read fails all the same (the file changed, the disk
// failed), the reads it stood for are made one by one, and fail where they
// fail.
enum : uint32_t { WINDOW_BYTES = 1048576 };
static struct {
    file_slot *file;
    int64_t at;
    uint32_t n;
    int held;
    unsigned char buf[WINDOW_BYTES];
} window;
static uint32_t ahead_wanted;
static file_slot *ahead_of;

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

static uint32_t call_bytes(const gathered_call &c) { return c.size * c.count; }

// Hands what f has gathered to the back end. On failure the gathered calls
// are dropped, f is cut back to its length before the first call whose
// bytes did not go, and with report set the run ends with that call's
// message; 1 when everything went.
static int write_out(file_slot *f, int report)
{
    gather *g = &gathers[f->index];
    uint32_t i = 0;
    int64_t at = g->at;
    int failed = 0;
    while (i < g->calls && !failed) {
        // Calls whose bytes lie one behind the other in memory make one
        // piece.
        fio_piece pieces[FIO_MAX_PIECES];
        int n = 0;
        uint32_t j = i;
        int64_t total = 0;
        for (; j < g->calls; j++) {
            const gathered_call &c = g->call[j];
            uint32_t bytes = call_bytes(c);
            if (n > 0 && (const unsigned char *)pieces[n - 1].data +
                                 pieces[n - 1].n == c.data &&
                pieces[n - 1].n <= UINT32_MAX - bytes) {
                pieces[n - 1].n += bytes;
            } else if (n < FIO_MAX_PIECES) {
                pieces[n++] = {c.data, bytes};
            } else {
                break;
            }
            total += bytes;
        }
        int64_t went = fio_writev(f->stream, pieces, n, at);
        if (went == total) {
            i = j;
            at += total;
            continue;
        }
        // The first call whose bytes did not all go.
        while (went >= (int64_t)call_bytes(g->call[i])) {
            went -= call_bytes(g->call[i]);
            at += call_bytes(g->call[i]);
            i++;
        }
        failed = 1;
    }
    g->calls = 0;
    g->used = 0;
    g->at = g->end = at;
    if (!failed)
        return 1;
    gathered_call c = g->call[i];
    // What the calls before it made of the file stays; what went of the
    // failing call and of those behind it is cut off again.
    if (c.extent < POSITION_LIMIT)
        fio_truncate(f->stream, c.extent);
    g->extent = c.extent;
    if (report)
        write_failed(f, c.size, c.count, at);
    return 0;
}

static void settle_writes(int report)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++)
        if (!first_time && fps[i] && gathers[i].calls)
            write_out(fps[i], report);
}

// The normal exit writes out what the files have gathered, as it flushes a
// stream's buffer; a failure then adds no message to the one already given.
static void settle_at_exit(void) { settle_writes(0); }

// Makes f's gathered bytes the file's before another operation on it.
static void write_out_now(file_slot *f)
{
    if (gathers[f->index].calls)
        write_out(f, 1);
}

// Writes out what f has gathered when no more calls fit behind it, or
// when the next call would not follow it in the file.
static void make_room_for_call(file_slot *f)
{
    gather *g = &gathers[f->index];
    if (g->calls == GATHER_CALLS || (g->calls && g->end != f->position))
        write_out(f, 1);
}

// Notes a call of size x count bytes at data as the next gathered bytes of
// f; data that gather_room gave counts as taken from f's buffer.
static void gather_call(file_slot *f, const unsigned char *data,
                        uint32_t size, uint32_t count)
{
    gather *g = &gathers[f->index];
    if (window.file == f)
        window.file = nullptr;  // what was read ahead may be written over
    make_room_for_call(f);
    if (g->calls == 0)
        g->at = g->end = f->position;
    if (data == g->buf + g->used)
        g->used += size * count;
    gathered_call &c = g->call[g->calls++];
    c.data = data;
    c.size = size;
    c.count = count;
    c.extent = g->extent;
    g->end += (int64_t)size * count;
    if (g->end > g->extent && g->extent < POSITION_LIMIT)
        g->extent = g->end;
    f->position = g->end;
}

// Room for n bytes in f's buffer, behind what it gathered; null when the
// buffer cannot hold them at all.
static unsigned char *gather_room(file_slot *f, uint32_t n)
{
    gather *g = &gathers[f->index];
    if (n > GATHER_BYTES)
        return nullptr;
    if (GATHER_BYTES - g->used < n)
        write_out(f, 1);
    make_room_for_call(f);
    return g->buf + g->used;
}

file_slot *fileopen(const char *name, const char *mode)
{
    static int exit_hook = 0;
    if (!exit_hook)
        exit_hook = atexit(settle_at_exit) == 0;
    lazy_start();
    int i = 0;
    while (i < MAX_FILE_SLOTS && fps[i])
        i++;
    if (i == MAX_FILE_SLOTS)
        file_error("no available FILE slots to open %s", name);
    file_slot *f = (file_slot *)memalloc(sizeof(file_slot));
    fps[i] = f;
    f->name = nullptr;
    f->index = i;
    f->position = 0;
    f->seekable = 0;
    f->length = 0;
    gather *g = &gathers[i];
    g->calls = 0;
    g->used = 0;
    // Only a file that opening emptied has a known length to cut back to.
    g->extent = mode[0] == 'w' ? 0 : POSITION_LIMIT;
    f->stream = fio_open(i, name, mode, &f->seekable, &f->position);
    if (!f->stream) {
        memfree(f);
        fps[i] = nullptr;
        return nullptr;
    }
    f->length = fio_length(f->stream);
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
    // Every file's gathered writes go out first: a close is a point where
    // every back end has written the same.
    settle_writes(1);
    if (window.file == f)
        window.file = nullptr;
    if (ahead_of == f)
        ahead_of = nullptr;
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
    write_out_now(f);
    return fio_gets(f->stream, buf, size, &f->position);
}

// A transfer of total bytes at f's position that the file can take: one
// that can be positioned, inside the 32-bit limit.
static int transfer_fits(file_slot *f, uint32_t total)
{
    return f->seekable && f->position + total <= POSITION_LIMIT;
}

void fileahead(file_slot *f, uint32_t size)
{
    lazy_start();
    check_handle(f, __LINE__);
    ahead_of = f;
    ahead_wanted = size;
}

// 1 when the window holds the n bytes of f at at.
static int in_window(file_slot *f, int64_t at, uint32_t n)
{
    return window.file == f && at >= window.at &&
           at + n <= window.at + window.n;
}

// Reads up to want bytes of f at at into the window, as far as the file's
// length at the open, when that covers need bytes at least; 0 when it does
// not or when the read fails: the caller then reads as it would have.
static int fill_window(file_slot *f, int64_t at, uint32_t need,
                       uint32_t want)
{
    int64_t n = f->length - at;
    if (n > want)
        n = want;
    if (n > WINDOW_BYTES)
        n = WINDOW_BYTES;
    if (n < need)
        return 0;
    // Chunks gathered from the window go before it is read over.
    if (window.held)
        settle_writes(1);
    window.held = 0;
    window.file = nullptr;
#ifdef TARVELIN_FILE_FAULTS
    file_reading_ahead = 1;
#endif
    int got = fio_read(f->stream, window.buf, (uint32_t)n, at);
#ifdef TARVELIN_FILE_FAULTS
    file_reading_ahead = 0;
#endif
    if (!got)
        return 0;
    window.file = f;
    window.at = at;
    window.n = (uint32_t)n;
    return 1;
}

// Reads size x count bytes at f's position, and returns where they are: in
// the window, or else in buf.
static const void *read_at_position(void *buf, uint32_t size, uint32_t count,
                                    file_slot *f)
{
    int64_t start = filetell(f);
    uint32_t total = size * count;
    if (!transfer_fits(f, total))
        read_failed(f, size, count, start);
    write_out_now(f);
    uint32_t wanted = ahead_of == f ? ahead_wanted : 0;
    ahead_of = nullptr;
    const void *at = buf;
    if (in_window(f, start, total) ||
        (wanted > total &&
         fill_window(f, start, total, wanted))) {
        at = window.buf + (start - window.at);
    } else if (!fio_read(f->stream, buf, total, start)) {
        read_failed(f, size, count, start);
    }
    f->position += total;
    return at;
}

uint32_t fileread(void *buf, uint32_t size, uint32_t count, file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0 || count == 0)
        return count;
    const void *at = read_at_position(buf, size, count, f);
    if (at != buf)
        memcpy(buf, at, (size_t)size * count);
    return count;
}

const void *fileview(void *buf, uint32_t size, file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0)
        return buf;
    return read_at_position(buf, size, 1, f);
}

uint32_t filewrite(const void *buf, uint32_t size, uint32_t count,
                   file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0 || count == 0)
        return count;
    int64_t start = filetell(f);
    uint32_t total = size * count;
    if (!transfer_fits(f, total))
        write_failed(f, size, count, start);
    unsigned char *room = gather_room(f, total);
    if (room) {
        memcpy(room, buf, total);
        gather_call(f, room, size, count);
    } else {
        // Too large for the buffer: it goes out from the caller's memory,
        // before the call returns.
        gather_call(f, (const unsigned char *)buf, size, count);
        write_out(f, 1);
    }
    return count;
}

void filecopy(file_slot *in, file_slot *out, uint32_t count, void *buf,
              uint32_t length)
{
    lazy_start();
    check_handle(in, __LINE__);
    check_handle(out, __LINE__);
    if (count == 0 || length == 0)
        return;
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < length ? count - done : length;
        int64_t from = in->position;
        if (!transfer_fits(in, n))
            read_failed(in, n, 1, from);
        if (!transfer_fits(out, n))
            write_failed(out, n, 1, out->position);
        if (in != out && (in_window(in, from, n) ||
                          fill_window(in, from, n, WINDOW_BYTES))) {
            // The chunk goes out from where the window holds it.
            gather_call(out, window.buf + (from - window.at), n, 1);
            window.held = 1;
        } else {
            write_out_now(in);
            unsigned char *room = gather_room(out, n);
            unsigned char *to = room ? room : (unsigned char *)buf;
            if (!fio_read(in->stream, to, n, from))
                read_failed(in, n, 1, from);
            gather_call(out, to, n, 1);
            if (!room)
                write_out(out, 1);
        }
        in->position = from + n;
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
    write_out_now(f);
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

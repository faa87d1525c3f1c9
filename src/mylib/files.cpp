// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The file slots and the file calls that callers make. Each call checks
// its handle and its limits, keeps the file's position, and hands its bytes
// to the gathered writes (gather.cpp) or takes them from the planned reads
// (reads.cpp) or the back end; every failure ends the run with the call's
// own message.
#include <cstdlib>
#include <cstring>

#include "fileio.h"
#include "layer.h"

file_slot *fps[MAX_FILE_SLOTS];
int first_time = 1;
#ifdef TARVELIN_FILE_FAULTS
int file_reading_ahead = 0;
#endif

const char MYLIB_MODULE[] = "MYLIB";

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
        prog_error(MYLIB_MODULE, line);
}

void read_failed(file_slot *f, uint32_t size, uint32_t count, int64_t start)
{
    file_error("error reading %lu %lu-byte entries at %ld from file %s",
               (unsigned long)count, (unsigned long)size, (long)start,
               f->name);
}

void write_failed(file_slot *f, uint32_t size, uint32_t count, int64_t start)
{
    file_error("error writing %lu %lu-byte entries at %ld to file %s",
               (unsigned long)count, (unsigned long)size, (long)start,
               f->name);
}

void move_failed(file_slot *f, int64_t how, int64_t at)
{
    int whence = f->seek_to == at ? f->seek_whence : SEEK_SET;
    if (whence == SEEK_END)
        file_error("error fseeking %ld from end of file %s",
                   (long)f->seek_offset, f->name);
    if (how == FIO_MISPLACED)
        file_error("fseek failed to set the pointer to %ld in file %s",
                   (long)at, f->name);
    if (whence == SEEK_CUR)
        file_error("error incrementing current position %ld by %ld in file "
                   "%s",
                   (long)f->seek_from, (long)f->seek_offset, f->name);
    file_error("error fseeking to %ld in file %s", (long)at, f->name);
}

int read_whole(file_slot *f, void *buf, uint32_t n, int64_t at)
{
    int64_t got = fio_read(f->stream, buf, n, at);
    if (got == FIO_NOT_MOVED || got == FIO_MISPLACED)
        move_failed(f, got, at);
    if (got >= 0 && got < n)
        f->eof = 1;
    return got == n;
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
    f->eof = 0;
    f->seek_to = -1;
    f->stream = fio_open(i, name, mode, &f->seekable, &f->position,
                         &f->length);
    if (!f->stream) {
        memfree(f);
        fps[i] = nullptr;
        return nullptr;
    }
    gather_open(f, mode[0] == 'w');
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
        prog_error(MYLIB_MODULE, __LINE__);
    if (!f->stream)
        prog_error(MYLIB_MODULE, __LINE__);
    // Every file's gathered writes go out first: a close is a point where
    // every back end has written the same.
    settle_writes(1);
    forget_reads(f);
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
        prog_error(MYLIB_MODULE, __LINE__);
    return (int32_t)f->position;
}

int64_t filelength(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    return f->length;
}

int fileeof(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    return f->eof;
}

char *filegets(char *buf, int size, file_slot *f)
{
    if (size == 0 || !buf || !f)
        prog_error(MYLIB_MODULE, __LINE__);
    if (!f->seekable)
        return nullptr;
    write_out_now(f);
    if (size < 2)
        return nullptr;
    int64_t got = fio_read(f->stream, buf, (uint32_t)size - 1, f->position);
    if (got <= 0) {
        if (got == 0)
            f->eof = 1;
        return nullptr;
    }
    // The line ends behind its newline, or with what the read took.
    char *nl = (char *)memchr(buf, '\n', (size_t)got);
    size_t n = nl ? (size_t)(nl - buf) + 1 : (size_t)got;
    buf[n] = '\0';
    f->position += (int64_t)n;
    return buf;
}

// A transfer of total bytes at f's position that the file can take: one
// that can be positioned, inside the 32-bit limit.
static int transfer_fits(file_slot *f, uint32_t total)
{
    return f->seekable && f->position + total <= POSITION_LIMIT;
}

// Reads size x count bytes at f's position, and returns where they are: in
// the planned reads, or else in buf.
static const void *read_at_position(void *buf, uint32_t size, uint32_t count,
                                    file_slot *f)
{
    int64_t start = filetell(f);
    uint32_t total = size * count;
    if (!transfer_fits(f, total))
        read_failed(f, size, count, start);
    write_out_now(f);
    const void *at = planned_bytes(f, start, total, 0);
    if (!at) {
        if (!read_whole(f, buf, total, start))
            read_failed(f, size, count, start);
        at = buf;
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
        const unsigned char *planned =
            in != out ? planned_bytes(in, from, n, 1) : nullptr;
        if (planned) {
            // The chunk goes out from where the planned read put it.
            gather_call(out, planned, n, 1);
        } else {
            write_out_now(in);
            unsigned char *room = gather_room(out, n);
            unsigned char *to = room ? room : (unsigned char *)buf;
            if (!read_whole(in, to, n, from))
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
        prog_error(MYLIB_MODULE, __LINE__);
    // A seek that stays where the file stands moves nothing, but clears
    // the end of file all the same.
    if (whence == SEEK_CUR && offset == 0) {
        f->eof = 0;
        return 0;
    }
    int64_t old = filetell(f);
    if (whence == SEEK_SET && old == offset) {
        f->eof = 0;
        return 0;
    }
    write_out_now(f);
    // The position that the seek leads to, from the start, from here or
    // from the file's size now; no file is moved until a transfer.
    int64_t base = whence == SEEK_CUR ? old : 0;
    int moved = f->seekable;
    if (moved && whence == SEEK_END)
        moved = fio_size(f->stream, &base);
    int64_t now = base + offset;
    moved = moved && now >= 0;
    // A position outside 32 bits is as unusable as one the seek missed.
    int usable = now <= POSITION_LIMIT;
    if (whence == SEEK_CUR) {
        if (!moved)
            file_error("error incrementing current position %ld by %ld in "
                       "file %s",
                       (long)old, (long)offset, f->name);
        if (!usable)
            file_error("fseek failed to set the pointer to %ld in file %s",
                       (long)(old + offset), f->name);
    } else if (whence == SEEK_SET) {
        if (!moved)
            file_error("error fseeking to %ld in file %s", (long)offset,
                       f->name);
    } else if (!moved || !usable) {
        file_error("error fseeking %ld from end of file %s", (long)offset,
                   f->name);
    }
    f->position = now;
    f->eof = 0;
    f->seek_whence = whence;
    f->seek_from = old;
    f->seek_offset = offset;
    f->seek_to = now;
    return 0;
}

int filesame(file_slot *f, const char *name)
{
    check_handle(f, __LINE__);
    return fio_same(f->stream, name);
}

void file_drop(void)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++) {
        file_slot *f = first_time ? nullptr : fps[i];
        if (!f)
            continue;
        // What the platform says of the close changes nothing: the run
        // that held the file has ended.
        if (f->stream)
            (void)fio_close(f->stream);
        memfree(f->name);
        memfree(f);
        fps[i] = nullptr;
    }
    first_time = 1;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The file slots and the file calls that callers make: the layer's
// interface (layer.h). Each call checks its handle and its limits, keeps
// the file's position (1), and hands its bytes to the gathered writes
// (gather.cpp) or takes them from the planned reads (reads.cpp) or the back
// end (fileio.h); every failure ends the run with the call's own message,
// worded here and nowhere else, once the gathered writes went out (4).
#include <cstdlib>
#include <cstring>

#include "fileio.h"
#include "layer.h"

file_slot *fps[MAX_FILE_SLOTS];
int first_time = 1;

const char MYLIB_MODULE[] = "MYLIB";

const file_watch *file_watcher = nullptr;

// ---------------------------------------------------------------- failures

// The message of a refused write (6), once every file's gathered writes
// went out (4): of the call made first among those refused, r of f's and
// any of the other files'. Sending calls nothing that reports, so the
// message is given once.
[[noreturn]] static void report_refusal(file_slot *f, refusal r)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++) {
        if (first_time || !fps[i] || fps[i] == f || !fps[i]->file ||
            !gather_holds(i))
            continue;
        refusal other = gather_send(fps[i]);
        if (other.refused && other.order < r.order) {
            r = other;
            f = fps[i];
        }
    }
    reads_unlent();
    file_error("error writing %lu %lu-byte entries at %ld to file %s",
               (unsigned long)r.count, (unsigned long)r.size, (long)r.at,
               f->name);
}

// Hands f's gathered writes to the back end; a refusal ends the run with
// the refused call's message (6).
static void send_gathered(file_slot *f)
{
    refusal r = gather_send(f);
    if (r.refused)
        report_refusal(f, r);
}

// Every file's gathered writes go out (4); a refusal among them ends the
// run as the first failure.
static void send_all_gathered(void)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++)
        if (!first_time && fps[i] && fps[i]->file && gather_holds(i))
            send_gathered(fps[i]);
    reads_unlent();
}

// "file IO error: " and the message, once the gathered writes went out.
[[noreturn]] static void fail(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
static void fail(const char *format, ...)
{
    send_all_gathered();
    va_list args;
    va_start(args, format);
    file_verror(format, args);
}

[[noreturn]] static void read_failed(const file_slot *f, uint32_t size,
                                     uint32_t count, int64_t start)
{
    fail("error reading %lu %lu-byte entries at %ld from file %s",
         (unsigned long)count, (unsigned long)size, (long)start, f->name);
}

[[noreturn]] static void write_failed(const file_slot *f, uint32_t size,
                                      uint32_t count, int64_t start)
{
    fail("error writing %lu %lu-byte entries at %ld to file %s",
         (unsigned long)count, (unsigned long)size, (long)start, f->name);
}

// Releases slot i, whose file was closed or discarded.
static void release_slot(int i)
{
    memfree(fps[i]->name);
    memfree(fps[i]);
    fps[i] = nullptr;
}

// At the exit (7): a new file is discarded (5), and its slot released; what
// is gathered for any other file goes out, with no message.
void end_files_at_exit(void)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++) {
        file_slot *f = first_time ? nullptr : fps[i];
        if (!f || !f->file)
            continue;
        if (f->replacing) {
            fio->discard(f->file);
            release_slot(i);
        } else if (gather_holds(i)) {
            (void)gather_send(f);
        }
    }
}

// ---------------------------------------------------------------- slots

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
static void check_handle(const file_slot *f, int32_t line)
{
    if (!f || !f->file)
        prog_error(MYLIB_MODULE, line);
}

file_slot *fileopen(const char *name, const char *mode)
{
    static int exit_hook = 0;
    if (!exit_hook)
        exit_hook = atexit(end_files_at_exit) == 0;
    lazy_start();
    int i = 0;
    while (i < MAX_FILE_SLOTS && fps[i])
        i++;
    if (i == MAX_FILE_SLOTS)
        fail("no available FILE slots to open %s", name);
    file_slot *f = (file_slot *)memalloc(sizeof(file_slot));
    fps[i] = f;
    f->name = nullptr;
    f->index = i;
    f->position = 0;
    f->seekable = 0;
    f->length = 0;
    f->eof = 0;
    f->replacing = 0;
    f->file = fio->open(i, name, mode, &f->seekable, &f->position,
                        &f->length, &f->replacing);
    if (!f->file) {
        memfree(f);
        fps[i] = nullptr;
        return nullptr;
    }
    gather_open(i);
    // A file that is only read is stamped, to see at its close whether it
    // changed while it was read (13).
    f->stamped = mode[0] == 'r' && !strchr(mode, '+') &&
                 fio->stamp(f->file, &f->stamp);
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
    if (!f->file)
        prog_error(MYLIB_MODULE, __LINE__);
    // Every file's gathered writes go out first: a close is a point where
    // every back end has written the same (4).
    send_all_gathered();
    forget_reads(f);  // (11)
    if (f->stamped) {
        fio_stamp now;
        if (!fio->stamp(f->file, &now))
            fail("error closing file %s", f->name);
        const fio_stamp &then = f->stamp;
        if (now.device != then.device || now.inode != then.inode ||
            now.size != then.size || now.modified_ns != then.modified_ns ||
            now.changed_ns != then.changed_ns)
            fail("file %s changed while it was read", f->name);
    }
    // The close of a new file gives it the name it replaces (5); where
    // that fails, the name keeps what it held.
    const int closed = fio->close(f->file);
    f->file = nullptr;
    f->replacing = 0;
    if (!closed)
        fail("error closing file %s", f->name);
    release_slot(i);
}

int32_t filetell(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (f->position < 0 || f->position > POSITION_LIMIT)
        prog_error(MYLIB_MODULE, __LINE__);
    return (int32_t)f->position;
}

// Kept for the layer's interface; the program does not ask for it.
int fileeof(file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    return f->eof;
}

int filesame(file_slot *f, const char *name)
{
    check_handle(f, __LINE__);
    return fio->same(f->file, name);
}

// ---------------------------------------------------------------- reads

// Reads n bytes of f at at into buf; 1 when all of them came. A read that
// meets the end of the file sets f's end-of-file indicator.
static int read_whole(file_slot *f, void *buf, uint32_t n, int64_t at)
{
    int64_t got = fio->read(f->file, buf, n, at);
    if (got >= 0 && got < n)
        f->eof = 1;
    return got == n;
}

// Where the n bytes of f at at are when a planned read holds them or reads
// them now, once the writes gathered from its buffer went out (3); null
// when the caller must read them itself.
static const unsigned char *from_plan(file_slot *f, int64_t at, uint32_t n,
                                      int copying)
{
    plan_hit p = planned_bytes(f, at, n, copying);
    if (p.lent) {
        send_all_gathered();
        p = planned_bytes(f, at, n, copying);
    }
    return p.bytes;
}

// Kept for the layer's interface; the program does not ask for it.
char *filegets(char *buf, int size, file_slot *f)
{
    if (size == 0 || !buf || !f)
        prog_error(MYLIB_MODULE, __LINE__);
    if (!f->seekable)
        return nullptr;
    if (gather_holds(f->index))
        send_gathered(f);
    if (size < 2)
        return nullptr;
    int64_t got = fio->read(f->file, buf, (uint32_t)size - 1, f->position);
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
// that can be positioned, inside the 32-bit limit (1).
static int transfer_fits(const file_slot *f, uint32_t total)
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
    if (gather_holds(f->index))
        send_gathered(f);  // (4)
    const void *at = from_plan(f, start, total, 0);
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

int fileplan(file_slot *f, int64_t at, int32_t size)
{
    lazy_start();
    check_handle(f, __LINE__);
    return plan_stretch(f, at, size);
}

// ---------------------------------------------------------------- writes

// Makes ready for a call of n bytes on f that goes into its gathered
// writes, its bytes to be put into the slot's buffer (buffered) or not:
// what was read of f may be written over (11), and what is gathered goes
// out first where the call cannot join it (2).
static void before_call(file_slot *f, uint32_t n, int buffered)
{
    forget_reads(f);
    if (gather_full(f, n, buffered))
        send_gathered(f);
}

uint32_t filewrite(const void *buf, uint32_t size, uint32_t count,
                   file_slot *f)
{
    lazy_start();
    check_handle(f, __LINE__);
    if (size == 0 || count == 0)
        return count;
    int64_t start = filetell(f);
    if (file_watcher)
        file_watcher->write(f->name, start, size, count);
    uint32_t total = size * count;
    if (!transfer_fits(f, total))
        write_failed(f, size, count, start);
    before_call(f, total, 1);
    unsigned char *room = gather_room(f, total);
    if (room) {
        memcpy(room, buf, total);
        gather_call(f, room, size, count);
    } else {
        // Too large for the buffer: it goes out from the caller's memory,
        // before the call returns (3).
        gather_call(f, (const unsigned char *)buf, size, count);
        send_gathered(f);
    }
    return count;
}

// The chunks of length bytes (the last one shorter) of the count bytes of
// in from at, into out's gathered writes: from the planned reads where they
// hold them, by reference (3); else from view, where the bytes were viewed
// already; else read into out's buffer, or into buf where that cannot take
// them, which then goes out before the next chunk is read (3).
static void copy_chunks(file_slot *in, file_slot *out, int64_t at,
                        uint32_t count, uint32_t length,
                        const unsigned char *view, void *buf)
{
    for (uint32_t done = 0; done < count;) {
        uint32_t n = count - done < length ? count - done : length;
        int64_t from = at + done;
        if (!view && !transfer_fits(in, n))
            read_failed(in, n, 1, from);
        if (!transfer_fits(out, n))
            write_failed(out, n, 1, out->position);
        const unsigned char *planned =
            in != out ? from_plan(in, from, n, 1) : nullptr;
        if (planned) {
            before_call(out, n, 0);
            gather_call(out, planned, n, 1);
        } else {
            if (!view && gather_holds(in->index))
                send_gathered(in);  // (4)
            before_call(out, n, 1);
            unsigned char *room = gather_room(out, n);
            unsigned char *to = room ? room : (unsigned char *)buf;
            if (view && room)
                memcpy(room, view + done, n);
            else if (view)
                to = (unsigned char *)view + done;
            else if (!read_whole(in, to, n, from))
                read_failed(in, n, 1, from);
            gather_call(out, to, n, 1);
            if (!room)
                send_gathered(out);
        }
        if (!view)
            in->position = from + n;
        done += n;
    }
}

void filecopy(file_slot *in, file_slot *out, uint32_t count, void *buf,
              uint32_t length)
{
    lazy_start();
    check_handle(in, __LINE__);
    check_handle(out, __LINE__);
    if (count == 0 || length == 0)
        return;
    if (file_watcher)
        file_watcher->copy(out->name, filetell(out), count, length, in->name,
                           filetell(in));
    copy_chunks(in, out, in->position, count, length, nullptr, buf);
}

void filecopyview(file_slot *in, file_slot *out, const void *view,
                  uint32_t count, uint32_t length)
{
    lazy_start();
    check_handle(in, __LINE__);
    check_handle(out, __LINE__);
    if (count == 0 || length == 0)
        return;
    const int64_t start = in->position - count;
    if (file_watcher)
        file_watcher->copy(out->name, filetell(out), count, length, in->name,
                           start);
    copy_chunks(in, out, start, count, length, (const unsigned char *)view,
                nullptr);
}

// ---------------------------------------------------------------- seeks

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
    if (gather_holds(f->index))
        send_gathered(f);  // (4)
    // The position that the seek leads to, from the start, from here or
    // from the file's size now; the back end settles it where it moves its
    // file itself.
    int64_t base = whence == SEEK_CUR ? old : 0;
    int moved = f->seekable;
    if (moved && whence == SEEK_END)
        moved = fio->size(f->file, &base);
    int64_t now = base + offset;
    moved = moved && now >= 0;
    // A position outside 32 bits is as unusable as one the seek missed (1).
    int landed = now <= POSITION_LIMIT ? FIO_AT : FIO_MISPLACED;
    if (moved && landed == FIO_AT) {
        landed = fio->seek(f->file, now);
        moved = landed != FIO_NOT_MOVED;
    }
    if (whence == SEEK_CUR) {
        if (!moved)
            fail("error incrementing current position %ld by %ld in file %s",
                 (long)old, (long)offset, f->name);
        if (landed != FIO_AT)
            fail("fseek failed to set the pointer to %ld in file %s",
                 (long)(old + offset), f->name);
    } else if (whence == SEEK_SET) {
        if (!moved)
            fail("error fseeking to %ld in file %s", (long)offset, f->name);
        if (landed != FIO_AT)
            fail("fseek failed to set the pointer to %ld in file %s",
                 (long)offset, f->name);
    } else if (!moved || landed != FIO_AT) {
        fail("error fseeking %ld from end of file %s", (long)offset,
             f->name);
    }
    f->position = now;
    f->eof = 0;
    return 0;
}

void file_drop(void)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++) {
        file_slot *f = first_time ? nullptr : fps[i];
        if (!f)
            continue;
        // The run that held the file has ended: a new file is discarded
        // (5), and nothing the platform says changes anything.
        if (f->file)
            fio->discard(f->file);
        release_slot(i);
    }
    first_time = 1;
}

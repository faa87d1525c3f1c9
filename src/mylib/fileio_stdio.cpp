// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The portable back end of the file layer: the standard C streams, one per
// slot; a stream that is only read has a large buffer of its own, one that
// is written has none, as the layer gathers the writes. Each slot knows
// where its stream stands. A seek settles the stream there at once, and is
// asked where it landed; a transfer seeks the stream only where it stands
// elsewhere than the transfer's position. No standard read or write moves
// more than 32768 bytes.
//
// A file opened to be written anew ("w"), where its name is a regular file
// or none, is a new file ".NAME.XXXXXX" beside the file the name leads to,
// which takes the name at the close (rename): until then the name keeps
// what it held, and a failure removes the new file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "fileio.h"
#include "mylib.h"

enum : uint32_t {
    PIECE = 32768,
    STREAM_BUFFER = 65536,
};

static int stream_stamp(FILE *stream, fio_stamp *stamp)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0)
        return 0;
    fio_stamp_of(&st, stamp);
    return 1;
}

#ifndef __wasi__
static int name_stamp(const char *name, fio_stamp *stamp)
{
    struct stat st;
    if (stat(name, &st) != 0)
        return 0;
    fio_stamp_of(&st, stamp);
    return 1;
}

// The links of the name's last part, followed from the link's directory.
static const char *link_target(const char *name, char *buf, size_t size)
{
    return fio_follow_links(name, buf, size, readlink);
}

static int may_write(const char *name) { return access(name, W_OK); }
#endif

stdio_calls stdio_os = {
#ifdef __wasi__
    wasi_fopen, fclose, fread, fwrite, fseek, ftell, rename, remove,
    stream_stamp, wasi_stamp_name, wasi_target, wasi_writable,
#else
    fopen, fclose, fread, fwrite, fseek, ftell, rename, remove,
    stream_stamp, name_stamp, link_target, may_write,
#endif
};

// The stream buffers, one for each slot: a slot's buffer serves whatever
// stream the slot holds, and is free again when the slot is.
static char stream_buffers[MAX_FILE_SLOTS][STREAM_BUFFER];

struct stdio_file {
    FILE *stream;
    int64_t stands;  // where the stream stands; -1 when that is not known
    int replacing;   // a new file, named temp, to take the name target
    char target[4096];
    char temp[4096];
};

static stdio_file files[MAX_FILE_SLOTS];

// Sends the stream to position at, unless it stands there.
static int stdio_seek(void *file, int64_t at)
{
    stdio_file *s = (stdio_file *)file;
    if (s->stands == at)
        return FIO_AT;
    s->stands = -1;
    if (stdio_os.fseek(s->stream, (long)at, SEEK_SET) != 0)
        return FIO_NOT_MOVED;
    // The stream says where it landed; a failed query lands nowhere.
    if (stdio_os.ftell(s->stream) != at)
        return FIO_MISPLACED;
    s->stands = at;
    return FIO_AT;
}

// A different seed for each new name the process tries.
static uint64_t next_seed(void)
{
    static uint64_t tries;
    struct timespec now;
    if (!timespec_get(&now, TIME_UTC))
        now.tv_sec = now.tv_nsec = 0;
    return (uint64_t)now.tv_sec << 30 ^ (uint64_t)now.tv_nsec ^
           (uint64_t)(uintptr_t)&tries ^ ++tries * 0x9e3779b97f4a7c15u;
}

// The new file that replaces name (see the top), opened with mode; null
// where name is to be opened as it is. *refused is set where an old file
// cannot be written.
static FILE *open_replacing(stdio_file *s, const char *name, const char *mode,
                            int *refused)
{
    // The name, its links followed, in s->target; one too long for it is
    // opened as it is.
    if (stdio_os.target(name, s->target, sizeof s->target) != s->target)
        return nullptr;
    fio_stamp old;
    if (stdio_os.stamp_name(s->target, &old)) {
        if (!old.regular)
            return nullptr;
        if (stdio_os.writable(s->target) != 0) {
            *refused = 1;
            return nullptr;
        }
    }
    // The mode's "x": the open fails where the name is taken.
    char exclusive[8];
    snprintf(exclusive, sizeof exclusive, "%sx", mode);
    for (int tries = 0; tries < 100; tries++) {
        if (!fio_temp_name(s->temp, sizeof s->temp, s->target, "/",
                           next_seed()))
            return nullptr;
        FILE *stream = stdio_os.fopen(s->temp, exclusive);
        if (stream) {
            s->replacing = 1;
            return stream;
        }
        // Taken, or the directory takes no new file.
        fio_stamp taken;
        if (!stdio_os.stamp_name(s->temp, &taken))
            return nullptr;
    }
    return nullptr;
}

static void *stdio_open(int slot, const char *name, const char *mode,
                        int *seekable, int64_t *position, int64_t *length,
                        int *replacing)
{
    stdio_file *s = &files[slot];
    s->replacing = 0;
    FILE *stream = nullptr;
    if (mode[0] == 'w') {
        int refused = 0;
        stream = open_replacing(s, name, mode, &refused);
        if (refused)
            return nullptr;
    }
    if (!stream)
        stream = stdio_os.fopen(name, mode);
    if (!stream)
        return nullptr;
    // A stream that is only read gets a buffer larger than the platform's
    // default, which saves most of the system calls that small entries
    // cost. One that is written gets none: the layer gathers the writes,
    // and each write must go to the file as it is made, so that a refusal
    // is seen at the write it refuses and says how many bytes went.
    if (mode[0] == 'r' && !strchr(mode, '+'))
        setvbuf(stream, stream_buffers[slot], _IOFBF, STREAM_BUFFER);
    else
        setvbuf(stream, nullptr, _IONBF, 0);
    // A seek by nothing tells whether the file can be positioned at all.
    *seekable = fseek(stream, 0, SEEK_CUR) == 0;
    *position = 0;
    if (*seekable && mode[0] == 'a') {
        long at = ftell(stream);
        *position = at < 0 ? 0 : at;
    }
    // A stream reads ahead into its own buffer, and reads only where it
    // stands: the layer reads nothing ahead of its own from it.
    *length = 0;
    s->stream = stream;
    s->stands = *seekable ? *position : -1;
    *replacing = s->replacing;
    return s;
}

static int stdio_close(void *file)
{
    stdio_file *s = (stdio_file *)file;
    int ok = stdio_os.fclose(s->stream) == 0;
    if (!s->replacing)
        return ok;
    s->replacing = 0;
    if (ok && stdio_os.rename(s->temp, s->target) == 0)
        return 1;
    (void)stdio_os.remove(s->temp);
    return 0;
}

static void stdio_discard(void *file)
{
    stdio_file *s = (stdio_file *)file;
    (void)stdio_os.fclose(s->stream);
    if (s->replacing)
        (void)stdio_os.remove(s->temp);
    s->replacing = 0;
}

static int64_t stdio_read(void *file, void *buf, uint32_t n, int64_t at)
{
    stdio_file *s = (stdio_file *)file;
    if (stdio_seek(s, at) != FIO_AT)
        return -1;
    unsigned char *to = (unsigned char *)buf;
    uint32_t done = 0;
    while (done < n) {
        uint32_t m = n - done < PIECE ? n - done : PIECE;
        size_t got = stdio_os.fread(to + done, 1, m, s->stream);
        done += (uint32_t)got;
        if (got != m) {
            // At the end, or failed: the next transfer seeks, which clears
            // the stream's indicators.
            s->stands = -1;
            if (ferror(s->stream))
                return -1;
            return done;
        }
    }
    s->stands = at + done;
    return done;
}

static int64_t stdio_writev(void *file, const fio_piece *pieces, int count,
                            int64_t at)
{
    stdio_file *s = (stdio_file *)file;
    if (stdio_seek(s, at) != FIO_AT)
        return 0;
    FILE *stream = s->stream;
    s->stands = -1;
    int64_t done = 0;
    for (int i = 0; i < count; i++) {
        const unsigned char *data = (const unsigned char *)pieces[i].data;
        for (uint32_t left = pieces[i].n; left > 0;) {
            uint32_t m = left < PIECE ? left : PIECE;
            size_t went = stdio_os.fwrite(data, 1, m, stream);
            done += (int64_t)went;
            if (went != m)
                return done;
            data += m;
            left -= m;
        }
    }
    s->stands = at + done;
    return done;
}

static int stdio_size(void *file, int64_t *size)
{
    stdio_file *s = (stdio_file *)file;
    s->stands = -1;
    if (stdio_os.fseek(s->stream, 0, SEEK_END) != 0)
        return 0;
    long end = stdio_os.ftell(s->stream);
    if (end < 0)
        return 0;
    s->stands = end;
    *size = end;
    return 1;
}

static int stdio_stamp(void *file, fio_stamp *stamp)
{
    return stdio_os.stamp(((stdio_file *)file)->stream, stamp);
}

static int stdio_same(void *file, const char *name)
{
    char buf[4096];
    fio_stamp open_stamp, path_stamp;
    return stdio_os.stamp_name(stdio_os.target(name, buf, sizeof buf),
                               &path_stamp) &&
           stdio_stamp(file, &open_stamp) &&
           fio_stamps_same(&open_stamp, &path_stamp);
}

const fio_backend fio_stdio = {
    stdio_open,   stdio_close, stdio_discard, stdio_seek, stdio_read,
    stdio_writev, stdio_size,  stdio_stamp,   stdio_same,
};

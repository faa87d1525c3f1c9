// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The portable back end of the file layer: the standard C streams, one per
// slot; a stream that is only read has a large buffer of its own, one that
// is written has none, as the layer gathers the writes. Each slot knows
// where its stream stands, and a transfer seeks the stream only where it
// stands elsewhere than the transfer's position; the stream is then asked
// where it landed. No standard read or write moves more than 32768 bytes.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fileio.h"
#include "mylib.h"

enum : uint32_t {
    PIECE = 32768,
    STREAM_BUFFER = 65536,
};

// The stream buffers, one for each slot: a slot's buffer serves whatever
// stream the slot holds, and is free again when the slot is.
static char stream_buffers[MAX_FILE_SLOTS][STREAM_BUFFER];

struct stdio_file {
    FILE *stream;
    int64_t stands;  // where the stream stands; -1 when that is not known
};

static stdio_file files[MAX_FILE_SLOTS];

// Sends the stream to position at, unless it stands there: 0 when it stands
// there now, else how the move failed.
static int64_t move_to(stdio_file *s, int64_t at)
{
    if (s->stands == at)
        return 0;
    s->stands = -1;
    if (FILE_FAULT("fseek", fileno(s->stream)) ||
        fseek(s->stream, (long)at, SEEK_SET) != 0)
        return FIO_NOT_MOVED;
    // The stream says where it landed; a failed query lands nowhere.
    long landed =
        FILE_FAULT("ftell", fileno(s->stream)) ? -1 : ftell(s->stream);
    if (landed != at)
        return FIO_MISPLACED;
    s->stands = at;
    return 0;
}

void *fio_open(int slot, const char *name, const char *mode, int *seekable,
               int64_t *position, int64_t *length)
{
    if (FILE_FAULT("fopen", -1))
        return nullptr;
    FILE *stream = fopen(name, mode);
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
    stdio_file *s = &files[slot];
    s->stream = stream;
    s->stands = *seekable ? *position : -1;
    return s;
}

int fio_close(void *file)
{
    FILE *stream = ((stdio_file *)file)->stream;
    if (FILE_FAULT("fclose", fileno(stream))) {
        fclose(stream);
        return 0;
    }
    return fclose(stream) == 0;
}

int64_t fio_read(void *file, void *buf, uint32_t n, int64_t at)
{
    stdio_file *s = (stdio_file *)file;
    int64_t moved = move_to(s, at);
    if (moved != 0)
        return moved;
    unsigned char *to = (unsigned char *)buf;
    uint32_t done = 0;
    while (done < n) {
        uint32_t m = n - done < PIECE ? n - done : PIECE;
        if (FILE_FAULT("fread", fileno(s->stream))) {
            s->stands = -1;
            return FIO_FAILED;
        }
        size_t got = fread(to + done, 1, m, s->stream);
        done += (uint32_t)got;
        if (got != m) {
            // At the end, or failed: the next transfer seeks, which clears
            // the stream's indicators.
            s->stands = -1;
            if (ferror(s->stream))
                return FIO_FAILED;
            return done;
        }
    }
    s->stands = at + done;
    return done;
}

int64_t fio_writev(void *file, const fio_piece *pieces, int count,
                   int64_t at)
{
    stdio_file *s = (stdio_file *)file;
    int64_t moved = move_to(s, at);
    if (moved != 0)
        return moved;
    FILE *stream = s->stream;
    s->stands = -1;
    int64_t done = 0;
    for (int i = 0; i < count; i++) {
        const unsigned char *data = (const unsigned char *)pieces[i].data;
        for (uint32_t left = pieces[i].n; left > 0;) {
            uint32_t m = left < PIECE ? left : PIECE;
            if (FILE_FAULT_AT("fwrite", fileno(stream), -1, m))
                return done;
            size_t went = fwrite(data, 1, m, stream);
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

int fio_size(void *file, int64_t *size)
{
    stdio_file *s = (stdio_file *)file;
    s->stands = -1;
    if (FILE_FAULT("fseek", fileno(s->stream)) ||
        fseek(s->stream, 0, SEEK_END) != 0)
        return 0;
    long end =
        FILE_FAULT("ftell", fileno(s->stream)) ? -1 : ftell(s->stream);
    if (end < 0)
        return 0;
    s->stands = end;
    *size = end;
    return 1;
}

int fio_truncate(void *file, int64_t size)
{
    FILE *stream = ((stdio_file *)file)->stream;
    if (fflush(stream) != 0 || FILE_FAULT("ftruncate", fileno(stream)))
        return 0;
    return ftruncate(fileno(stream), (off_t)size) == 0;
}

int fio_same(void *file, const char *name)
{
    return fd_same(fileno(((stdio_file *)file)->stream), name);
}

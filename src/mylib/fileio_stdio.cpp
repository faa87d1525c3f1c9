// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The portable back end of the file layer: the standard C streams, one per
// slot; a stream that is only read has a large buffer of its own, one that
// is written has none, as the layer gathers the writes. Each slot knows
// where its stream stands. A seek settles the stream there at once, and is
// asked where it landed; a transfer seeks the stream only where it stands
// elsewhere than the transfer's position. No standard read or write moves
// more than 32768 bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fileio.h"
#include "mylib.h"

enum : uint32_t {
    PIECE = 32768,
    STREAM_BUFFER = 65536,
};

static int cut_stream(FILE *stream, int64_t size)
{
    return ftruncate(fileno(stream), (off_t)size) == 0;
}

#ifndef __wasi__
// The same device and inode, so links count too.
static int same_stream(FILE *stream, const char *name)
{
    struct stat open_st, path_st;
    return stat(name, &path_st) == 0 && fstat(fileno(stream), &open_st) == 0 &&
           open_st.st_dev == path_st.st_dev &&
           open_st.st_ino == path_st.st_ino;
}
#endif

stdio_calls stdio_os = {
#ifdef __wasi__
    wasi_fopen,
#else
    fopen,
#endif
    fclose, fread, fwrite, fseek, ftell, fflush, cut_stream,
#ifdef __wasi__
    wasi_same,
#else
    same_stream,
#endif
};

// The stream buffers, one for each slot: a slot's buffer serves whatever
// stream the slot holds, and is free again when the slot is.
static char stream_buffers[MAX_FILE_SLOTS][STREAM_BUFFER];

struct stdio_file {
    FILE *stream;
    int64_t stands;  // where the stream stands; -1 when that is not known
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

static void *stdio_open(int slot, const char *name, const char *mode,
                        int *seekable, int64_t *position, int64_t *length)
{
    FILE *stream = stdio_os.fopen(name, mode);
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

static int stdio_close(void *file)
{
    return stdio_os.fclose(((stdio_file *)file)->stream) == 0;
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

static int stdio_truncate(void *file, int64_t size)
{
    FILE *stream = ((stdio_file *)file)->stream;
    return stdio_os.fflush(stream) == 0 && stdio_os.ftruncate(stream, size);
}

static int stdio_same(void *file, const char *name)
{
    return stdio_os.same(((stdio_file *)file)->stream, name);
}

const fio_backend fio_stdio = {
    stdio_open,   stdio_close, stdio_seek,     stdio_read,
    stdio_writev, stdio_size,  stdio_truncate, stdio_same,
};

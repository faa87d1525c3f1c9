// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The portable back end of the file layer: the standard C streams, one per
// slot; a stream that is only read has a large buffer of its own, one that
// is written has none, as the layer gathers the writes. The stream's
// position always equals the one the layer keeps, since only these calls
// move it, and the layer writes out what it has gathered before it seeks
// or reads elsewhere. No standard read or write moves more than 32768
// bytes.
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

void *fio_open(int slot, const char *name, const char *mode, int *seekable,
               int64_t *position)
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
    return stream;
}

int fio_close(void *file)
{
    FILE *stream = (FILE *)file;
    if (FILE_FAULT("fclose", fileno(stream))) {
        fclose(stream);
        return 0;
    }
    return fclose(stream) == 0;
}

int fio_read(void *file, void *buf, uint32_t n, int64_t)
{
    FILE *stream = (FILE *)file;
    unsigned char *to = (unsigned char *)buf;
    for (; n > 0; n -= n < PIECE ? n : PIECE, to += PIECE) {
        if (FILE_FAULT("fread", fileno(stream)) ||
            fread(to, n < PIECE ? n : PIECE, 1, stream) != 1)
            return 0;
    }
    return 1;
}

int64_t fio_writev(void *file, const fio_piece *pieces, int count, int64_t)
{
    FILE *stream = (FILE *)file;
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
    return done;
}

// A stream reads ahead into its own buffer, and reads only where it
// stands: the layer reads nothing ahead of its own from it.
int64_t fio_length(void *) { return 0; }

// Streams reserve nothing.
int fio_reserve(void *, int64_t) { return 0; }

int fio_truncate(void *file, int64_t size)
{
    FILE *stream = (FILE *)file;
    if (fflush(stream) != 0 || FILE_FAULT("ftruncate", fileno(stream)))
        return 0;
    return ftruncate(fileno(stream), (off_t)size) == 0;
}

int fio_seek(void *file, int64_t, int32_t offset, int whence, int64_t *to)
{
    FILE *stream = (FILE *)file;
    if (FILE_FAULT("fseek", fileno(stream)) ||
        fseek(stream, offset, whence) != 0)
        return 0;
    // The stream says where it landed; a failed query lands nowhere.
    *to = FILE_FAULT("ftell", fileno(stream)) ? -1 : ftell(stream);
    return 1;
}

int fio_eof(void *file) { return feof((FILE *)file); }

char *fio_gets(void *file, char *buf, int size, int64_t *at)
{
    FILE *stream = (FILE *)file;
    if (FILE_FAULT("fgets", fileno(stream)))
        return nullptr;
    char *line = fgets(buf, size, stream);
    if (line)
        *at += (int64_t)strlen(line);
    return line;
}

int fio_same(void *file, const char *name)
{
    return fd_same(fileno((FILE *)file), name);
}

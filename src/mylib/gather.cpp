// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The gathered writes. The bytes of filewrite are gathered in a buffer of
// the slot's own, the chunks that filecopy takes from a planned read by
// reference, and they go to the back end together, as one write of many
// pieces. Each program call (a filewrite, or one chunk of a copy) is noted,
// so that a refusal is reported as if each call had gone to the file on its
// own. What holds:
//
//  1. A slot's gathered calls are in the order they were made, and their
//     bytes lie one behind the other in the file, from at to end; the
//     file's position is end while any call is gathered. A call that would
//     not begin at end, or that finds no room, writes out what is gathered
//     first.
//  2. A gathered call's bytes stay where they are until they go out: in the
//     slot's buffer, in the planned reads' buffer (which is not read over
//     while it holds gathered chunks), or in the caller's block, which is
//     written out before the call returns.
//  3. Every operation that could see the file or report a failure writes
//     out first: a seek, a read of the same file, a close, a new planned
//     read and every failure (file_error). So a refused write is the run's
//     first failure, and no later one is reported before it.
//  4. The file's length is known only where it was opened to be written
//     anew (mode "w", which empties it); it then grows with each call that
//     writes past it. Each call notes it as it stood before the call.
//  5. When the platform refuses bytes, the run ends with the message of the
//     first call whose bytes did not all go, at its own position, and a
//     file of known length is cut back to the length before that call: it
//     holds exactly what the calls before it wrote. The calls behind it are
//     dropped.
//  6. At the exit, what is gathered goes out with no message on failure:
//     the run's message, if any, was given before.
#include <cstring>

#include "fileio.h"
#include "layer.h"

enum : uint32_t {
    GATHER_BYTES = 524288,
    GATHER_CALLS = 4096,
};

// One call's bytes among the gathered ones.
struct gathered_call {
    const unsigned char *data;  // in the slot's buffer, a read's or a block
    uint32_t size, count;       // as the call gave them, for its message
    int64_t length;             // the file's length before the call (4)
};

struct gather {
    int64_t at;         // where the first gathered byte belongs
    int64_t end;        // and where the next one would
    int length_known;   // the file was opened to be written anew (4)
    int64_t length;     // the file's length once the gathered bytes are in
    uint32_t used;      // bytes of buf in use
    uint32_t calls;
    gathered_call call[GATHER_CALLS];
    unsigned char buf[GATHER_BYTES];
};

static gather gathers[MAX_FILE_SLOTS];

void gather_open(file_slot *f, int anew)
{
    gather *g = &gathers[f->index];
    g->calls = 0;
    g->used = 0;
    g->length_known = anew;
    g->length = 0;
}

static uint32_t call_bytes(const gathered_call &c) { return c.size * c.count; }

int write_out(file_slot *f, int report)
{
    gather *g = &gathers[f->index];
    uint32_t i = 0;
    int64_t at = g->at;
    int failed = 0;
    int64_t not_begun = 0;  // how the back end failed to begin, if it did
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
        if (went < 0) {
            not_begun = went;
            went = 0;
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
    // failing call and of those behind it is cut off again (5).
    if (g->length_known)
        (void)fio_truncate(f->stream, c.length);
    g->length = c.length;
    if (report && not_begun)
        move_failed(f, not_begun, at);
    if (report)
        write_failed(f, c.size, c.count, at);
    return 0;
}

void settle_writes(int report)
{
    for (int i = 0; i < MAX_FILE_SLOTS; i++)
        if (!first_time && fps[i] && gathers[i].calls)
            write_out(fps[i], report);
}

void write_out_now(file_slot *f)
{
    if (gathers[f->index].calls)
        write_out(f, 1);
}

// Writes out what f has gathered when no more calls fit behind it, or
// when the next call would not follow it in the file (1).
static void make_room_for_call(file_slot *f)
{
    gather *g = &gathers[f->index];
    if (g->calls == GATHER_CALLS || (g->calls && g->end != f->position))
        write_out(f, 1);
}

void gather_call(file_slot *f, const unsigned char *data, uint32_t size,
                 uint32_t count)
{
    gather *g = &gathers[f->index];
    forget_reads(f);  // what was read of f may be written over
    make_room_for_call(f);
    if (g->calls == 0)
        g->at = g->end = f->position;
    if (data == g->buf + g->used)
        g->used += size * count;
    gathered_call &c = g->call[g->calls++];
    c.data = data;
    c.size = size;
    c.count = count;
    c.length = g->length;
    g->end += (int64_t)size * count;
    if (g->end > g->length)
        g->length = g->end;
    f->position = g->end;
}

unsigned char *gather_room(file_slot *f, uint32_t n)
{
    gather *g = &gathers[f->index];
    if (n > GATHER_BYTES)
        return nullptr;
    if (GATHER_BYTES - g->used < n)
        write_out(f, 1);
    make_room_for_call(f);
    return g->buf + g->used;
}

void settle_at_exit(void) { settle_writes(0); }

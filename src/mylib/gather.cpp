// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The gathered writes (layer.h, 2 to 4 and 6). The bytes of filewrite are
// gathered in a buffer of the slot's own, the chunks that filecopy takes
// from a planned read by reference, and they go to the back end together,
// as one write of many pieces. Each program call (a filewrite, or one chunk
// of a copy) is noted, so that a refusal is said as if each call had gone
// to the file on its own. Nothing here words a message: a hand-over says
// which call was refused, and the interface reports it.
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
    uint64_t order;             // when it was made, among every file's calls
};

// The calls made so far, of every file: their order.
static uint64_t calls_made;

struct gather {
    int64_t at;        // where the first gathered byte belongs (2)
    int64_t end;       // and where the next one would
    uint32_t used;     // bytes of buf in use
    uint32_t calls;
    gathered_call call[GATHER_CALLS];
    unsigned char buf[GATHER_BYTES];
};

static gather gathers[MAX_FILE_SLOTS];

void gather_open(int slot)
{
    gather *g = &gathers[slot];
    g->calls = 0;
    g->used = 0;
}

int gather_holds(int slot) { return gathers[slot].calls != 0; }

static uint32_t call_bytes(const gathered_call &c) { return c.size * c.count; }

refusal gather_send(file_slot *f)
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
        int64_t went = fio->writev(f->file, pieces, n, at);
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
        return {0, 0, 0, 0, 0};
    const gathered_call &c = g->call[i];
    return {1, c.size, c.count, at, c.order};
}

int gather_full(const file_slot *f, uint32_t n, int buffered)
{
    const gather *g = &gathers[f->index];
    if (g->calls == 0)
        return 0;
    return g->calls == GATHER_CALLS || g->end != f->position ||
           (buffered && n <= GATHER_BYTES && GATHER_BYTES - g->used < n);
}

unsigned char *gather_room(const file_slot *f, uint32_t n)
{
    gather *g = &gathers[f->index];
    return n <= GATHER_BYTES - g->used ? g->buf + g->used : nullptr;
}

void gather_call(file_slot *f, const unsigned char *data, uint32_t size,
                 uint32_t count)
{
    gather *g = &gathers[f->index];
    if (g->calls == 0)
        g->at = g->end = f->position;
    if (data == g->buf + g->used)
        g->used += size * count;
    gathered_call &c = g->call[g->calls++];
    c.data = data;
    c.size = size;
    c.count = count;
    c.order = ++calls_made;
    g->end += (int64_t)size * count;
    f->position = g->end;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The planned reads (layer.h, 8 to 11). A caller says which bytes of an
// input its next reads and copies take, in their order (fileplan); when
// one of them is asked for, the layer reads it together with the planned
// bytes behind it, as far as its buffer goes: bytes that lie together in
// the input in one read, bytes that lie apart one after another into the
// same buffer. The reads and copies then take their bytes from there, and
// the copies' chunks go out by reference, as pieces of the output's
// gathered writes, so that a buffer of input makes one write of the
// output. Nothing here words a message, and nothing here writes: where the
// buffer is lent to gathered writes, the interface is told so (3).
#include "fileio.h"
#include "layer.h"

enum : uint32_t {
    READ_BYTES = 1048576,  // the buffer
    PLAN_STRETCHES = 1024,
    READ_STRETCHES = 1024,
    ALIGNMENT_GAP = 3,
};

struct stretch {
    int64_t at;
    uint32_t n;
};

// What was planned of one input and not read yet, in order: plan[first] to
// plan[first + count - 1], round the ring.
static struct {
    file_slot *file;
    uint32_t first, count;
    int64_t bytes;  // the sum of their lengths
    stretch plan[PLAN_STRETCHES];
} planned;

// What was read: part[i] of the input lies in buf from place[i]; held says
// that gathered writes hold chunks of it.
static struct {
    file_slot *file;
    uint32_t parts, last_hit;
    int held;
    stretch part[READ_STRETCHES];
    uint32_t place[READ_STRETCHES];
    unsigned char buf[READ_BYTES];
} got;

static stretch &plan_at(uint32_t i)
{
    return planned.plan[(planned.first + i) % PLAN_STRETCHES];
}

static void drop_planned(uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        planned.bytes -= plan_at(i).n;
    planned.first = (planned.first + n) % PLAN_STRETCHES;
    planned.count -= n;
}

int file_reading_ahead = 0;

int plan_stretch(file_slot *f, int64_t at, int32_t size)
{
    if (size <= 0 || at < 0)
        return 1;  // nothing to read
    if (planned.file != f) {
        planned.file = f;
        planned.first = planned.count = 0;
        planned.bytes = 0;
    }
    // As much as fills the buffer once beyond what was read is enough.
    if (planned.count == PLAN_STRETCHES || planned.bytes >= READ_BYTES)
        return 0;
    plan_at(planned.count++) = {at, (uint32_t)size};
    planned.bytes += size;
    return 1;
}

void forget_reads(const file_slot *f)
{
    if (got.file == f)
        got.file = nullptr;
    if (planned.file == f)
        planned.file = nullptr;
}

static int holds(const stretch &s, int64_t at, uint32_t n)
{
    return at >= s.at && at + n <= s.at + s.n;
}

// The read part that holds the n bytes at at, or -1.
static int64_t part_holding(file_slot *f, int64_t at, uint32_t n)
{
    if (got.file != f)
        return -1;
    // Reads go through the parts in order: the last one hit, or one behind.
    for (uint32_t k = 0; k < got.parts; k++) {
        uint32_t i = (got.last_hit + k) % got.parts;
        if (holds(got.part[i], at, n)) {
            got.last_hit = i;
            return i;
        }
    }
    return -1;
}

// The planned stretch that holds the n bytes of f at at, or -1.
static int64_t planned_holding(const file_slot *f, int64_t at, uint32_t n)
{
    if (planned.file != f || n > READ_BYTES || at + n > f->length)
        return -1;
    uint32_t k = 0;
    while (k < planned.count && !holds(plan_at(k), at, n))
        k++;
    return k < planned.count ? (int64_t)k : -1;
}

// Reads the planned stretch k that holds the n bytes at at, from at, and
// the planned stretches behind it that fit in the buffer; 0 when a read
// fails (the caller then reads them itself).
static int read_planned(file_slot *f, uint32_t k, int64_t at, uint32_t n)
{
    drop_planned(k);
    got.held = 0;
    got.file = nullptr;
    got.parts = 0;
    got.last_hit = 0;
    // The first stretch from at, as much of it as the buffer takes in whole
    // reads of n bytes, when it does not take the rest of it.
    stretch &first = plan_at(0);
    int64_t take = first.at + first.n - at;
    if (take > READ_BYTES)
        take = READ_BYTES / n * n;
    if (at + take > f->length)
        take = f->length - at;  // at least n, as said at the top
    got.part[0] = {at, (uint32_t)take};
    got.place[0] = 0;
    got.parts = 1;
    uint32_t used = (uint32_t)take;
    if (at + take == first.at + first.n) {
        drop_planned(1);
    } else {
        first.n -= (uint32_t)(at + take - first.at);
        planned.bytes -= at + take - first.at;
        first.at = at + take;
    }
    // The stretches behind it, whole, while they fit (8).
    while (planned.count > 0) {
        const stretch &s = plan_at(0);
        stretch &last = got.part[got.parts - 1];
        int64_t last_end = last.at + last.n;
        if (s.at + s.n > f->length)
            break;
        if (holds(last, s.at, s.n)) {
            // Read already.
        } else if (s.at >= last_end && s.at <= last_end + ALIGNMENT_GAP &&
                   s.at + s.n - last_end <= READ_BYTES - used) {
            uint32_t more = (uint32_t)(s.at + s.n - last_end);
            last.n += more;
            used += more;
        } else if (s.n <= READ_BYTES - used && got.parts < READ_STRETCHES) {
            got.part[got.parts] = s;
            got.place[got.parts++] = used;
            used += s.n;
        } else {
            break;
        }
        drop_planned(1);
    }
    for (uint32_t i = 0; i < got.parts; i++) {
        file_reading_ahead = 1;
        int64_t read = fio->read(f->file, got.buf + got.place[i],
                                 got.part[i].n, got.part[i].at);
        file_reading_ahead = 0;
        if (read != got.part[i].n)
            return 0;  // (10)
    }
    got.file = f;
    return 1;
}

plan_hit planned_bytes(file_slot *f, int64_t at, uint32_t n, int copying)
{
    int64_t i = part_holding(f, at, n);
    if (i < 0) {
        int64_t k = planned_holding(f, at, n);
        if (k < 0)
            return {nullptr, 0};
        // Chunks gathered from the buffer go out before it is read over
        // (3): the interface sends them and asks again.
        if (got.held)
            return {nullptr, 1};
        if (read_planned(f, (uint32_t)k, at, n))
            i = part_holding(f, at, n);
        if (i < 0)
            return {nullptr, 0};
    }
    // A planned stretch that a read before it holds already is done with.
    if (planned.file == f && planned.count && holds(plan_at(0), at, n))
        drop_planned(1);
    if (copying)
        got.held = 1;
    return {got.buf + got.place[i] + (at - got.part[i].at), 0};
}

void reads_unlent(void) { got.held = 0; }

void reads_reset(void)
{
    // The rest of a plan and of a read is set anew for the next file.
    planned.file = nullptr;
    got.file = nullptr;
    got.held = 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Picture rebuilding: columns shared by offset, packed by content, or each
// given a copy of its own.
#include <cstring>

#include "output.h"

// A post takes its length + 4 bytes, at most 259.
enum : uint32_t { END_OF_COLUMN = 255, GROW_STEP = 1024, LONGEST_POST = 259 };

static uint32_t column_table_end(const unsigned char *image)
{
    return 8 + 4 * (uint32_t)get16(image);
}

// Column k's offset in the table.
static uint32_t column_at(const unsigned char *image, uint32_t k)
{
    return get32(image + 8 + 4 * k);
}

// The end byte of the column whose first post is at p, or size when the
// column does not end inside the picture. A post that does not fit takes
// the walk to or past size, so only the length byte's read needs a bound.
static inline uint64_t column_end(const unsigned char *image, uint64_t p,
                                  uint32_t size)
{
    // Two posts a round while neither can reach the end: no bounds then.
    while (p + 2 * LONGEST_POST <= size) {
        if (image[p] == END_OF_COLUMN)
            return p;
        p += image[p + 1] + 4u;
        // The round's second post.
        if (image[p] == END_OF_COLUMN)
            return p;
        p += image[p + 1] + 4u;
    }
    while (p + 1 < size) {
        if (image[p] == END_OF_COLUMN)
            return p;
        p += image[p + 1] + 4u;
    }
    return p < size && image[p] == END_OF_COLUMN ? p : size;
}

int picture_fits(const unsigned char *image, uint32_t size)
{
    if (size < 8)
        return 0;
    uint32_t width = get16(image);
    if (column_table_end(image) > size)
        return 0;
    // A column at the offset of the one before it was walked with it.
    for (uint32_t c = 0; c < width; c++)
        if ((c == 0 || column_at(image, c) != column_at(image, c - 1)) &&
            column_end(image, column_at(image, c), size) == size)
            return 0;
    return 1;
}

struct picture_out {
    unsigned char **buf;
    uint32_t capacity;
    uint32_t pos;
};

// Grows the output by one step. Positions are 32-bit; a picture that would
// outgrow them is refused like any other far allocation.
static void grow(picture_out *o)
{
    uint64_t wanted = (uint64_t)o->capacity + GROW_STEP;
    if (wanted > INT32_MAX)
        mem_error("error farreallocating to %lu bytes", (unsigned long)wanted);
    *o->buf = (unsigned char *)farmemrealloc(*o->buf, (uint32_t)wanted);
    o->capacity = (uint32_t)wanted;
}

static void make_room(picture_out *o, uint64_t end)
{
    while (end > o->capacity)
        grow(o);
}

// The posts of the column at p in the input against the copy at q in the
// output; pad bytes do not count.
static int same_column(const unsigned char *in, uint32_t p,
                       const unsigned char *out, uint32_t q)
{
    for (;;) {
        if (in[p] != out[q])
            return 0;
        if (in[p] == END_OF_COLUMN)
            return 1;
        uint32_t n = in[p + 1];
        if (n != out[q + 1])
            return 0;
        if (memcmp(in + p + 3, out + q + 3, n) != 0)
            return 0;
        p += n + 4;
        q += n + 4;
    }
}

// The end byte of a column that fits, found without bounds.
static uint32_t fitting_column_end(const unsigned char *in, uint32_t p)
{
    while (in[p] != END_OF_COLUMN)
        p += in[p + 1] + 4u;
    return p;
}

// A column's posts lie one after another up to its end byte, and its copy
// is those bytes as they stand: one move of the whole column. The room is
// made as the post-by-post copy made it, for one byte behind the end.
static void copy_column(const unsigned char *in, uint32_t p, uint32_t end,
                        picture_out *o)
{
    const uint32_t n = end + 1 - p;
    make_room(o, (uint64_t)o->pos + n + 1);
    memcpy(*o->buf + o->pos, in + p, n);
    o->pos += n;
}

// The output so far is the input's first pos bytes: they are written
// there, in room bytes at least, as the copies would have made room.
static void write_kept(const unsigned char *image, picture_out *o,
                       uint64_t room)
{
    make_room(o, room);
    memcpy(*o->buf, image, o->pos);
}

// Pack mode finds the lowest earlier column with identical contents through
// a hash of the columns' posts (pad bytes left out, as the comparison leaves
// them out): column_slot holds 1 + the first column of each distinct
// content written so far (0 for a free slot), probed linearly. A call uses
// the first power of two of at least four times its width as its table
// size, or all the slots there are when that is less (they are at least
// twice the widest picture's width), so the table is at most a quarter
// full, or half full for a picture wider than 32768 columns; a look-up
// then meets few other columns on its way. A call clears just that part.
enum : uint32_t { MAX_COLUMN_SLOTS = 0x20000 };
static_assert(MAX_COLUMN_SLOTS >= 2u * 0xFFFF, "half full at the widest");
static uint32_t column_slot[MAX_COLUMN_SLOTS];

static uint32_t column_slots(uint16_t width)
{
    uint32_t slots = 16;
    while (slots < 4u * width && slots < MAX_COLUMN_SLOTS)
        slots *= 2;
    return slots;
}

// The hash takes each post's top delta and length, then its first and
// last eight pixels (its first, middle and last in a shorter post); it
// only has to agree for equal columns, and the comparison tells apart the
// columns that it does not, so the other pixels need not count, and the
// bytes' order in a word does not matter. Which column a look-up finds
// does not hang on it: the table holds one column of each content. One
// multiplication a post chains the posts; the last step spreads the bits.
// *end is set to the column's end byte, which the walk passes.
static uint32_t column_hash(const unsigned char *in, uint32_t p, uint32_t *end)
{
    uint64_t h = 0;
    for (;;) {
        if (in[p] == END_OF_COLUMN) {
            *end = p;
            h = (h ^ END_OF_COLUMN) * 0x9E3779B97F4A7C15u;
            return (uint32_t)((h ^ h >> 29) >> 32);
        }
        const uint32_t n = in[p + 1];
        const unsigned char *pixels = in + p + 3;
        uint64_t first = (uint64_t)in[p] << 8 | n, last = 0;
        if (n >= 8) {
            memcpy(&last, pixels, sizeof last);
            first ^= last << 16;
            memcpy(&last, pixels + n - 8, sizeof last);
        } else if (n > 0) {
            first |= (uint64_t)pixels[0] << 16 |
                     (uint64_t)pixels[n / 2] << 24 |
                     (uint64_t)pixels[n - 1] << 32;
        }
        h = (h ^ first) * 0x9E3779B97F4A7C15u + last;
        p += n + 4;
    }
}

// Share mode finds the lowest earlier column with the same input offset the
// same way, through offset_slot, hashed by offset.
static uint32_t offset_slot[MAX_COLUMN_SLOTS];

// The lowest column before c with column c's input offset, or c when there
// is none (then c is recorded as the first with that offset).
static uint32_t first_sharing_column(const unsigned char *image, uint32_t c,
                                     uint32_t slots)
{
    const uint32_t o = column_at(image, c);
    uint32_t h = o * 2654435761u;
    uint32_t slot = (h ^ h >> 16) & (slots - 1);
    for (; offset_slot[slot]; slot = (slot + 1) & (slots - 1)) {
        uint32_t k = offset_slot[slot] - 1u;
        if (column_at(image, k) == o)
            return k;
    }
    offset_slot[slot] = c + 1;
    return c;
}

// The lowest column before c whose contents equal column c's, or c when
// there is none; then *free_slot is where column c belongs in the table.
// *end is set to column c's end byte.
static uint32_t first_identical_column(const unsigned char *image, uint32_t c,
                                       uint32_t slots, uint32_t *free_slot,
                                       uint32_t *end)
{
    const uint32_t p = column_at(image, c);
    uint32_t slot = column_hash(image, p, end) & (slots - 1);
    for (; column_slot[slot]; slot = (slot + 1) & (slots - 1)) {
        uint32_t k = column_slot[slot] - 1u;
        if (same_column(image, p, image, column_at(image, k)))
            return k;
    }
    *free_slot = slot;
    return c;
}

// Where the picture stops coming back as it is: it must fit (where it was
// not known to), it gets its block of size bytes (where it has none), and
// the bytes it kept so far are written there. 0 for a picture that does
// not fit.
static int leave_same(const unsigned char *image, picture_out *o,
                      uint64_t room, int unchecked, int32_t size)
{
    if (unchecked && !picture_fits(image, (uint32_t)size))
        return 0;
    if (!*o->buf)
        *o->buf = (unsigned char *)farmemalloc((uint32_t)size);
    write_kept(image, o, room);
    return 1;
}

// The rebuild of process_picture. While every column lands where it lies
// in the input, the output is the input so far and is not written: only
// the write position moves, and room is the most room a copy would have
// asked for. The first column that lands elsewhere writes that much out
// first. When keep_same is set and the whole picture comes back so, the
// result is -1 and *out is left as it was: this is the one test of a
// picture that comes back as it is. Without a block (*out null), and so
// only when neither packed nor unpacked, the picture is not known to fit:
// while it comes back as it is, its columns are walked within its size,
// and where it stops doing so it is checked whole before it gets its block;
// one that does not fit gives -2, with *out still null.
static int32_t rebuild(const unsigned char *image, unsigned char **out,
                       int32_t size, int keep_same)
{
    const int unchecked = *out == nullptr;
    if (unchecked && (size < 8 || column_table_end(image) > (uint32_t)size))
        return -2;
    const int share = !options[OPT_UP].on;
    const int pack = share && options[OPT_PP].on;
    const uint16_t width = get16(image);
    picture_out o = {out, (uint32_t)size, column_table_end(image)};
    int same = 1;
    uint64_t room = o.pos;

    const uint32_t slots = column_slots(width);
    // While the columns' offsets rise, each column is the first with its
    // offset and the table is not needed; the first column that does not
    // rise fills it with the columns before it.
    int rising = share;
    uint32_t last_offset = 0;
    if (pack)
        memset(column_slot, 0, slots * sizeof column_slot[0]);

    // Most pictures lay every column out on its own, each right behind the
    // one before: unless packed, such a column lands where it lies, and
    // only the write position moves, as in the loop below, which takes over
    // at the first column that does not.
    uint16_t c = 0;
    for (; !pack && c < width; c++) {
        const uint32_t in_offset = column_at(image, c);
        if (in_offset != o.pos)
            break;
        const uint64_t end =
            unchecked ? column_end(image, in_offset, (uint32_t)size)
                      : fitting_column_end(image, in_offset);
        if (end == (uint32_t)size)
            return -2;
        last_offset = in_offset;
        o.pos = (uint32_t)end + 1;
        room = (uint64_t)o.pos + 1;
    }

    for (; c < width; c++) {
        const uint32_t in_offset = get32(image + 8 + 4 * c);
        // Taken where it is written: writing the kept bytes out can move
        // the output.
        const uint32_t slot = 8 + 4u * c;
        uint16_t k = 0;
        if (rising && (c == 0 || in_offset > last_offset)) {
            last_offset = in_offset;
        } else if (share) {
            if (rising) {
                rising = 0;
                memset(offset_slot, 0, slots * sizeof offset_slot[0]);
                for (uint32_t j = 0; j < c; j++)
                    first_sharing_column(image, j, slots);
            }
            k = (uint16_t)first_sharing_column(image, c, slots);
            if (k < c) {
                // While the output is the input, column k kept its offset,
                // which is column c's.
                if (!same)
                    put32(*out + slot, get32(*out + 8 + 4 * k));
                continue;
            }
        }
        uint32_t end = 0;
        if (pack) {
            uint32_t free_slot = 0;
            k = (uint16_t)first_identical_column(image, c, slots, &free_slot,
                                                 &end);
            if (k < c) {
                if (reporting(4))
                    report(4, "block %u is identical to block %u",
                           (unsigned)c, (unsigned)k);
                if (same) {
                    same = 0;
                    write_kept(image, &o, room);
                }
                put32(*out + slot, get32(*out + 8 + 4 * k));
                continue;
            }
            column_slot[free_slot] = (uint32_t)c + 1;
        } else if (unchecked && same) {
            const uint64_t e = column_end(image, in_offset, (uint32_t)size);
            if (e == (uint32_t)size)
                return -2;
            end = (uint32_t)e;
        } else {
            end = fitting_column_end(image, in_offset);
        }
        if (same && in_offset == o.pos) {
            o.pos = end + 1;
            room = (uint64_t)o.pos + 1;
            continue;
        }
        if (same) {
            same = 0;
            if (!leave_same(image, &o, room, unchecked, size))
                return -2;
        }
        put32(*out + slot, o.pos);
        copy_column(image, in_offset, end, &o);
    }
    if (same) {
        if (keep_same && o.pos == (uint32_t)size)
            return -1;
        if (!leave_same(image, &o, room, unchecked, size))
            return -2;
    }
    return (int32_t)o.pos;
}

int32_t process_picture(const unsigned char *image, unsigned char **out,
                        int32_t size)
{
    return rebuild(image, out, size, 0);
}

int32_t rebuild_picture(const unsigned char *image, unsigned char **out,
                        int32_t size)
{
    return rebuild(image, out, size, 1);
}

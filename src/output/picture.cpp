// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Picture rebuilding: columns shared by offset, packed by content, or each
// given a copy of its own.
#include <cstring>

#include "output.h"

enum : uint32_t { END_OF_COLUMN = 255, GROW_STEP = 1024 };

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
// column does not end inside the picture.
static uint64_t column_end(const unsigned char *image, uint64_t p,
                           uint32_t size)
{
    for (;;) {
        if (p >= size)
            return size;
        if (image[p] == END_OF_COLUMN)
            return p;
        if (p + 1 >= size)
            return size;
        uint64_t next = p + image[p + 1] + 4;
        if (next > size)
            return size;
        p = next;
    }
}

int picture_fits(const unsigned char *image, uint32_t size)
{
    if (size < 8)
        return 0;
    uint32_t width = get16(image);
    if (column_table_end(image) > size)
        return 0;
    for (uint32_t c = 0; c < width; c++)
        if (column_end(image, column_at(image, c), size) == size)
            return 0;
    return 1;
}

int picture_unchanged(const unsigned char *image, uint32_t size)
{
    // Sharing by offset lays the columns out in order, each first with its
    // offset right behind the one before, and points every other column at
    // its first: the picture comes back as it is when every column is
    // either at the offset of an earlier one or right behind the columns
    // laid out before it, and the last of them ends the picture. The
    // columns laid out then end inside the picture, and so do the others,
    // which are the same columns.
    if (size < 8 || column_table_end(image) > size)
        return 0;
    const uint16_t width = get16(image);
    uint32_t starts[1024];
    uint32_t laid = 0;
    uint64_t pos = column_table_end(image);
    for (uint32_t c = 0; c < width; c++) {
        const uint32_t o = column_at(image, c);
        if (o == pos && laid < sizeof starts / sizeof starts[0]) {
            starts[laid++] = o;
            uint64_t end = column_end(image, pos, size);
            if (end == size)
                return 0;
            pos = end + 1;
            continue;
        }
        // The starts rise: a binary search finds an earlier one.
        uint32_t lo = 0, hi = laid;
        while (lo < hi) {
            uint32_t mid = (lo + hi) / 2;
            if (starts[mid] < o)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == laid || starts[lo] != o)
            return 0;
    }
    return pos == size;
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

// Column c's posts in the input against the copy at v in the output; pad
// bytes do not count.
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
        if (mymemcmp(in + p + 3, out + q + 3, n) != 0)
            return 0;
        p += n + 4;
        q += n + 4;
    }
}

// A column's posts lie one after another up to its end byte, and its copy
// is those bytes as they stand: one move of the whole column. The room is
// made as the post-by-post copy made it, for one byte behind the end.
static void copy_column(const unsigned char *in, uint32_t p, picture_out *o)
{
    uint32_t end = p;
    while (in[end] != END_OF_COLUMN)
        end += in[end + 1] + 4u;
    const uint32_t n = end + 1 - p;
    make_room(o, (uint64_t)o->pos + n + 1);
    memcpy(*o->buf + o->pos, in + p, n);
    o->pos += n;
}

// Pack mode finds the lowest earlier column with identical contents through
// a hash of the columns' posts (pad bytes left out, as the comparison leaves
// them out): column_slot holds 1 + the first column of each distinct
// content written so far (0 for a free slot), probed linearly. A call uses
// the first power of two of at least twice its width as its table size, so
// the table is never more than half full, and clears just that part.
enum : uint32_t { MAX_COLUMN_SLOTS = 0x20000 };
static uint32_t column_slot[MAX_COLUMN_SLOTS];

static uint64_t mix(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9E3779B97F4A7C15u;
    return h ^ (h >> 29);
}

// The hash takes each post's top delta and length, then its first and
// last eight pixels (all of them in a shorter post); it only has to agree
// for equal columns, and the comparison tells apart the columns that it
// does not, so the pixels between need not count, and the bytes' order in
// a word does not matter. Which column a look-up finds does not hang on
// it: the table holds one column of each content. The mix between posts
// spreads the words of each.
static uint32_t column_hash(const unsigned char *in, uint32_t p)
{
    uint64_t h = 0;
    for (;;) {
        if (in[p] == END_OF_COLUMN)
            return (uint32_t)(mix(h, END_OF_COLUMN) >> 32);
        uint32_t n = in[p + 1];
        h = mix(h, (uint64_t)in[p] << 8 | n);
        const unsigned char *pixels = in + p + 3;
        uint64_t first = 0, last = 0;
        if (n >= 8) {
            memcpy(&first, pixels, sizeof first);
            memcpy(&last, pixels + n - 8, sizeof last);
        } else {
            for (uint32_t b = 0; b < n; b++)
                first |= (uint64_t)pixels[b] << (8 * b);
        }
        h = mix((h ^ first) * 0x9E3779B97F4A7C15u, last);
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
static uint32_t first_identical_column(const unsigned char *image, uint32_t c,
                                       uint32_t slots, uint32_t *free_slot)
{
    const uint32_t p = column_at(image, c);
    uint32_t slot = column_hash(image, p) & (slots - 1);
    for (; column_slot[slot]; slot = (slot + 1) & (slots - 1)) {
        uint32_t k = column_slot[slot] - 1u;
        if (same_column(image, p, image, column_at(image, k)))
            return k;
    }
    *free_slot = slot;
    return c;
}

int32_t process_picture(const unsigned char *image, unsigned char **out,
                        int32_t size)
{
    const int share = !options[OPT_UP].on;
    const int pack = share && options[OPT_PP].on;
    const uint16_t width = get16(image);
    picture_out o = {out, (uint32_t)size, column_table_end(image)};

    uint32_t slots = 16;
    while (slots < 2u * width)
        slots *= 2;
    // While the columns' offsets rise, each column is the first with its
    // offset and the table is not needed; the first column that does not
    // rise fills it with the columns before it.
    int rising = share;
    uint32_t last_offset = 0;
    if (pack)
        memset(column_slot, 0, slots * sizeof column_slot[0]);

    make_room(&o, o.pos);
    mymemcpy(*out, image, o.pos);
    for (uint16_t c = 0; c < width; c++) {
        const uint32_t in_offset = get32(image + 8 + 4 * c);
        unsigned char *slot = *out + 8 + 4 * c;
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
                put32(slot, get32(*out + 8 + 4 * k));
                continue;
            }
        }
        if (pack) {
            uint32_t free_slot = 0;
            k = (uint16_t)first_identical_column(image, c, slots, &free_slot);
            if (k < c) {
                report(4, "block %u is identical to block %u", (unsigned)c,
                       (unsigned)k);
                put32(slot, get32(*out + 8 + 4 * k));
                continue;
            }
            column_slot[free_slot] = (uint32_t)c + 1;
        }
        put32(slot, o.pos);
        copy_column(image, in_offset, &o);
    }
    return (int32_t)o.pos;
}

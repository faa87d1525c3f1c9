// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// BLOCKMAP rebuilding: block lists shared by offset, packed by content, or
// each given a copy of its own.
#include <cstring>

#include "output.h"

enum : uint32_t { END_OF_LIST = 0xFFFF, GROW_STEP = 1024 };

static uint32_t block_count(const unsigned char *image)
{
    return (uint32_t)get16(image + 4) * get16(image + 6);
}

int blockmap_fits(const unsigned char *image, uint32_t size)
{
    if (size < 8)
        return 0;
    uint64_t blocks = block_count(image);
    if (8 + 2 * blocks > size)
        return 0;
    for (uint32_t b = 0; b < blocks; b++) {
        uint64_t p = 2 * (uint64_t)get16(image + 8 + 2 * b);
        for (;;) {
            if (p + 2 > size)
                return 0;
            if (get16(image + p) == END_OF_LIST)
                break;
            p += 2;
        }
    }
    return 1;
}

static int same_list(const unsigned char *in, uint32_t p,
                     const unsigned char *out, uint32_t q)
{
    for (;; p += 2, q += 2) {
        uint16_t w = get16(in + p);
        if (w != get16(out + q))
            return 0;
        if (w == END_OF_LIST)
            return 1;
    }
}

// first_block[o] is 1 + the lowest block seen so far in the current call
// whose input offset is o, or 0. It makes the search for an earlier block
// with the same offset one look-up; every entry a call sets is cleared
// before it returns. first_block_set says that a call set entries and has
// not cleared them: one that a fatal exit cut short left them behind.
static uint16_t first_block[0x10000];
static int first_block_set;

void start_blockmap(void)
{
    if (first_block_set)
        memset(first_block, 0, sizeof first_block);
    first_block_set = 0;
}

// The lowest block before b whose input offset is o, or b when there is
// none (then b is recorded as the first with o).
static uint32_t first_sharing_block(uint16_t o, uint32_t b)
{
    if (first_block[o])
        return first_block[o] - 1u;
    first_block[o] = (uint16_t)(b + 1);
    return b;
}

// Pack mode finds the lowest earlier block with an identical list through a
// hash of the lists' words: list_slot holds 1 + the first block of each
// distinct list written so far (0 for a free slot), probed linearly. A call
// uses the first power of two of at least twice its block count as its
// table size (a BLOCKMAP of at most 65535 bytes has fewer than 32768
// blocks), so the table is never more than half full, and clears just that
// part.
enum : uint32_t { MAX_LIST_SLOTS = 0x10000 };
static uint16_t list_slot[MAX_LIST_SLOTS];

// *end is set to the byte just past the list's closing word, which the
// walk passes.
static uint32_t list_hash(const unsigned char *in, uint32_t p, uint32_t *end)
{
    uint32_t h = 2166136261u;
    for (;; p += 2) {
        uint16_t w = get16(in + p);
        h = (h ^ w) * 16777619u;
        if (w == END_OF_LIST) {
            *end = p + 2;
            return h;
        }
    }
}

// The byte just past the closing word of the list at p, in a BLOCKMAP that
// fits.
static uint32_t list_end(const unsigned char *in, uint32_t p)
{
    while (get16(in + p) != END_OF_LIST)
        p += 2;
    return p + 2;
}

// Byte position of block k's list in the input.
static uint32_t list_at(const unsigned char *image, uint32_t k)
{
    return 2u * get16(image + 8 + 2 * k);
}

// The lowest block before b whose list equals block b's, or b when there is
// none; then *free_slot is where block b's list belongs in the table.
// *end is set to the byte just past block b's list.
static uint32_t first_identical_block(const unsigned char *image, uint32_t b,
                                      uint32_t slots, uint32_t *free_slot,
                                      uint32_t *end)
{
    const uint32_t p = list_at(image, b);
    uint32_t slot = list_hash(image, p, end) & (slots - 1);
    for (; list_slot[slot]; slot = (slot + 1) & (slots - 1)) {
        uint32_t k = list_slot[slot] - 1u;
        if (same_list(image, p, image, list_at(image, k)))
            return k;
    }
    *free_slot = slot;
    return b;
}

uint16_t process_blockmap(const unsigned char *image, unsigned char **out,
                          uint16_t size)
{
    const int share = !options[OPT_UB].on;
    const int pack = share && options[OPT_PB].on;
    const uint32_t blocks = block_count(image);
    uint32_t capacity = size;
    uint32_t pos = 8 + 2 * blocks;

    // Capacity never passes 65535: memrealloc refuses that, so every
    // position below fits 16 bits.
    while (pos > capacity) {
        capacity += GROW_STEP;
        *out = (unsigned char *)memrealloc(*out, capacity);
    }
    uint32_t slots = 16;
    while (slots < 2 * blocks)
        slots *= 2;
    if (pack)
        memset(list_slot, 0, slots * sizeof list_slot[0]);

    mymemcpy(*out, image, pos);
    first_block_set = share;
    for (uint32_t b = 0; b < blocks; b++) {
        const uint16_t in_offset = get16(image + 8 + 2 * b);
        uint32_t k = 0;
        if (share) {
            k = first_sharing_block(in_offset, b);
            if (k < b) {
                put16(*out + 8 + 2 * b, get16(*out + 8 + 2 * k));
                continue;
            }
        }
        uint32_t free_slot = 0, end = 0;
        if (pack) {
            k = first_identical_block(image, b, slots, &free_slot, &end);
            if (k < b) {
                if (reporting(4))
                    report(4, "block %u is identical to block %u",
                           (unsigned)b, (unsigned)k);
                put16(*out + 8 + 2 * b, get16(*out + 8 + 2 * k));
                continue;
            }
            list_slot[free_slot] = (uint16_t)(b + 1);
        } else {
            end = list_end(image, 2u * in_offset);
        }
        put16(*out + 8 + 2 * b, (uint16_t)(pos / 2));
        // The list goes out in one move, its closing word included. The
        // room grows a step at a time, as the steps that a word-by-word
        // copy takes, so that a list that cannot have it is refused at the
        // same length.
        const uint32_t n = end - 2u * in_offset;
        while (pos + n > capacity) {
            capacity += GROW_STEP;
            *out = (unsigned char *)memrealloc(*out, capacity);
        }
        memcpy(*out + pos, image + 2u * in_offset, n);
        pos += n;
    }
    if (share)
        for (uint32_t b = 0; b < blocks; b++)
            first_block[get16(image + 8 + 2 * b)] = 0;
    first_block_set = 0;
    return (uint16_t)pos;
}

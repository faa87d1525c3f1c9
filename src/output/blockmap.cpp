// BLOCKMAP rebuilding: block lists shared by offset, packed by content, or
// each given a copy of its own.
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
    mymemcpy(*out, image, pos);
    for (uint32_t b = 0; b < blocks; b++) {
        const uint16_t in_offset = get16(image + 8 + 2 * b);
        uint32_t k = 0;
        if (share) {
            while (k < b && get16(image + 8 + 2 * k) != in_offset)
                k++;
            if (k < b) {
                put16(*out + 8 + 2 * b, get16(*out + 8 + 2 * k));
                continue;
            }
        }
        if (pack) {
            uint16_t remembered = 0;
            for (k = 0; k < b; k++) {
                uint16_t v = get16(*out + 8 + 2 * k);
                int same = v != remembered &&
                           same_list(image, 2u * in_offset, *out, 2u * v);
                remembered = v;
                if (same) {
                    report(4, "block %u is identical to block %u",
                           (unsigned)b, (unsigned)k);
                    put16(*out + 8 + 2 * b, v);
                    break;
                }
            }
            if (k < b)
                continue;
        }
        put16(*out + 8 + 2 * b, (uint16_t)(pos / 2));
        uint32_t p = 2u * in_offset;
        uint16_t w;
        do {
            w = get16(image + p);
            p += 2;
            pos += 2;
            if (pos > capacity) {
                capacity += GROW_STEP;
                *out = (unsigned char *)memrealloc(*out, capacity);
            }
            put16(*out + pos - 2, w);
        } while (w != END_OF_LIST);
    }
    return (uint16_t)pos;
}

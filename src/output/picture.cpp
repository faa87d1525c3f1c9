// Picture rebuilding: columns shared by offset, packed by content, or each
// given a copy of its own.
#include "output.h"

enum : uint32_t { END_OF_COLUMN = 255, GROW_STEP = 1024 };

static uint32_t column_table_end(const unsigned char *image)
{
    return 8 + 4 * (uint32_t)get16(image);
}

int picture_fits(const unsigned char *image, uint32_t size)
{
    if (size < 8)
        return 0;
    uint32_t width = get16(image);
    if (column_table_end(image) > size)
        return 0;
    for (uint32_t c = 0; c < width; c++) {
        uint64_t p = get32(image + 8 + 4 * c);
        for (;;) {
            if (p >= size)
                return 0;
            if (image[p] == END_OF_COLUMN)
                break;
            if (p + 1 >= size)
                return 0;
            uint64_t next = p + image[p + 1] + 4;
            if (next > size)
                return 0;
            p = next;
        }
    }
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

static void copy_column(const unsigned char *in, uint32_t p, picture_out *o)
{
    for (;;) {
        make_room(o, (uint64_t)o->pos + 2);
        unsigned char *out = *o->buf;
        if (in[p] == END_OF_COLUMN) {
            out[o->pos++] = (unsigned char)END_OF_COLUMN;
            return;
        }
        uint32_t n = in[p + 1];
        out[o->pos] = in[p];
        out[o->pos + 1] = in[p + 1];
        make_room(o, (uint64_t)o->pos + n + 4);
        mymemcpy(*o->buf + o->pos + 2, in + p + 2, n + 2);
        o->pos += n + 4;
        p += n + 4;
    }
}

int32_t process_picture(const unsigned char *image, unsigned char **out,
                        int32_t size)
{
    const int share = !options[OPT_UP].on;
    const int pack = share && options[OPT_PP].on;
    const uint16_t width = get16(image);
    picture_out o = {out, (uint32_t)size, column_table_end(image)};

    make_room(&o, o.pos);
    mymemcpy(*out, image, o.pos);
    for (uint16_t c = 0; c < width; c++) {
        const uint32_t in_offset = get32(image + 8 + 4 * c);
        unsigned char *slot = *out + 8 + 4 * c;
        uint16_t k = 0;
        if (share) {
            while (k < c && get32(image + 8 + 4 * k) != in_offset)
                k++;
            if (k < c) {
                put32(slot, get32(*out + 8 + 4 * k));
                continue;
            }
        }
        if (pack) {
            uint32_t remembered = 0;
            for (k = 0; k < c; k++) {
                uint32_t v = get32(*out + 8 + 4 * k);
                int same = v != remembered &&
                           same_column(image, in_offset, *out, v);
                remembered = v;
                if (same) {
                    report(4, "block %u is identical to block %u",
                           (unsigned)c, (unsigned)k);
                    put32(slot, v);
                    break;
                }
            }
            if (k < c)
                continue;
        }
        put32(slot, o.pos);
        copy_column(image, in_offset, &o);
    }
    return (int32_t)o.pos;
}

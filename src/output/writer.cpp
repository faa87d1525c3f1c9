// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The entry data writer: copies, aligns, rebuilds and truncates each
// section's entry data on its way to the output.
//
// What each branch asks of the file layer, and so what a refused write
// reports (the layer names the first of these calls whose bytes did not all
// go, with its own size and position):
//
//   branch                 layer calls                 a refused write is
//   ---------------------  --------------------------  ---------------------
//   unchanged, too short,  filecopy in chunks of the   the chunk it falls in
//   invalid header, sound  whole entry up to 65532
//                          bytes, else of 49152
//   picture, rebuilt       filewrite of the rebuilt    the whole picture
//                          bytes
//   picture, given back    filecopyview of the bytes   the whole picture, as
//   as it came             viewed, as one write        the rebuild writes it
//   picture, broken        filecopyview of the bytes   the chunk it falls in
//                          viewed, in a copy's chunks
//   BLOCKMAP               filewrite of the rebuilt    the whole BLOCKMAP
//                          bytes
//   alignment              filewrite of 1 to 3 bytes   those bytes
#include <cstring>

#include "output.h"

enum : int32_t {
    HEADER_LOOKAHEAD = 8,
    SINGLE_COPY_MAX = 65532,
    COPY_CHUNK = 49152,
};

enum { SOUND_FORMAT = 3 };

static const unsigned char alignment_fill[4] = {0, 0, 0, 0};

void release_kept_block(kept_block *b)
{
    if (b->far)
        farmemfree(b->block);
    else
        memfree(b->block);
    b->block = nullptr;
    b->length = 0;
}

void *kept_block_of(kept_block *b, uint32_t length)
{
    if (b->length < length) {
        release_kept_block(b);  // nothing is held if the next call fails
        b->block = b->far ? farmemalloc(length) : memalloc(length);
        b->length = length;
    }
    return b->block;
}

// The writer keeps its copy block and its picture view block from one
// entry to the next, so that an entry's copy and its picture's view take
// no allocation of their own; copy_data gives them back at its end.
static kept_block copy_block = {nullptr, 0, 0};
static kept_block view_block = {nullptr, 0, 1};

void start_output(void)
{
    copy_block = {nullptr, 0, 0};
    view_block = {nullptr, 0, 1};
    start_blockmap();
}

// The chunks of a copy of count bytes: the whole of it up to 65532 bytes,
// else 49152 bytes each.
static uint32_t copy_chunk(int32_t count)
{
    return (uint32_t)(count <= SINGLE_COPY_MAX ? count : COPY_CHUNK);
}

int32_t fcopynbytes(file_slot *in, file_slot *out, int32_t count)
{
    if (count <= 0)
        return count;
    uint32_t length = copy_chunk(count);
    // Each chunk is read whole and then written, or copied file to file with
    // the same result where the platform can.
    filecopy(in, out, (uint32_t)count, kept_block_of(&copy_block, length),
             length);
    return count;
}

// Reads the first eight bytes of the entry and steps back over them.
static void look_ahead(file_slot *in, unsigned char *header)
{
    fileread(header, HEADER_LOOKAHEAD, 1, in);
    fileseek(in, -HEADER_LOOKAHEAD, 1);
}

static void copy_unchanged(file_slot *in, file_slot *out, dir_entry *e)
{
    fcopynbytes(in, out, e->size);
}

static int picture_header_valid(const unsigned char *h)
{
    int16_t width = (int16_t)get16(h), height = (int16_t)get16(h + 2);
    int16_t left = (int16_t)get16(h + 4), top = (int16_t)get16(h + 6);
    return width >= 0 && width <= 320 && height <= 200 && left >= -1000 &&
           left <= 1000 && top >= -1000 && top <= 1000;
}

static void write_picture(file_slot *in, file_slot *out, dir_entry *e,
                          const char *name)
{
    if (reporting(4))
        report(4, "processing picture %s", name);
    if (e->size < HEADER_LOOKAHEAD) {
        report(1, "picture %s is too short -- not processed", name);
        copy_unchanged(in, out, e);
        return;
    }
    unsigned char header[HEADER_LOOKAHEAD];
    look_ahead(in, header);
    if (!picture_header_valid(header)) {
        report(1, "picture %s has an invalid header -- not processed", name);
        copy_unchanged(in, out, e);
        return;
    }
    uint32_t size = (uint32_t)e->size;
    const unsigned char *image =
        (const unsigned char *)fileview(kept_block_of(&view_block, size), size,
                                        in);
    // A broken column structure counts as a broken header: the entry goes
    // out exactly as it came in, as an unchanged copy; a picture that its
    // rebuild gives back as it is (-1) goes out as the rebuild writes it, in
    // one write of its length.
    int32_t length = -2;
    unsigned char *rebuilt = nullptr;
    if (options[OPT_PP].on || options[OPT_UP].on) {
        // Packed or unpacked, the picture is checked whole first.
        if (picture_fits(image, size)) {
            rebuilt = (unsigned char *)farmemalloc(size);
            length = rebuild_picture(image, &rebuilt, e->size);
        }
    } else {
        // Shared by offset, the rebuild checks the picture and takes its
        // block only where it does not come back as it is.
        length = rebuild_picture(image, &rebuilt, e->size);
    }
    const uint32_t chunk = length == -1 ? size : copy_chunk(e->size);
    if (length == -2)
        report(1, "picture %s has an invalid header -- not processed", name);
    if (length < 0) {
        filecopyview(in, out, image, size, chunk);
        farmemfree(rebuilt);
        return;
    }
    filewrite(rebuilt, (uint32_t)length, 1, out);
    farmemfree(rebuilt);
    if ((e->size - 1) / 4 != (length - 1) / 4)
        report(3, "length of picture %s changed from %ld to %ld", name,
               (long)e->size, (long)length);
    e->size = length;
}

// The nearest map marker at or before slot i; the walk ends at slot 0,
// whose name stands in when no marker is found.
static void find_map_name(const subdir *sd, int32_t i, char *map)
{
    int32_t j = i;
    while (j > 0 && !mapname(name2str(sd->entries[j].name)))
        j--;
    strcpy(map, name2str(sd->entries[j].name));
}

static void write_blockmap(file_slot *in, file_slot *out, subdir *sd,
                           int32_t i)
{
    dir_entry *e = &sd->entries[i];
    char map[NAME_SIZE + 1];
    find_map_name(sd, i, map);
    report(4, "processing blockmap from %s", map);
    if (e->size < HEADER_LOOKAHEAD) {
        report(1, "blockmap from %s is too short -- not processed", map);
        copy_unchanged(in, out, e);
        return;
    }
    unsigned char header[HEADER_LOOKAHEAD];
    look_ahead(in, header);
    uint64_t table = 8 + 2 * (uint64_t)get16(header + 4) * get16(header + 6);
    if (!(table < (uint64_t)e->size)) {
        report(1, "blockmap from %s has an invalid header -- not processed",
               map);
        copy_unchanged(in, out, e);
        return;
    }
    uint32_t size = (uint32_t)e->size;
    // Both blocks come from the limited family, whose 65535-byte limit
    // refuses a BLOCKMAP of 65536 bytes or more ("will not attempt to
    // allocate"), as the format's 16-bit offsets require; so buf is taken
    // even where the view below lies in the layer's own buffer and leaves it
    // unused.
    unsigned char *buf = (unsigned char *)memalloc(size);
    unsigned char *rebuilt = (unsigned char *)memalloc(size);
    const unsigned char *image =
        (const unsigned char *)fileview(buf, size, in);
    if (!blockmap_fits(image, size)) {
        report(1, "blockmap from %s has an invalid header -- not processed",
               map);
        filecopyview(in, out, image, size, copy_chunk(e->size));
        memfree(buf);
        memfree(rebuilt);
        return;
    }
    uint16_t length = process_blockmap(image, &rebuilt, (uint16_t)size);
    filewrite(rebuilt, length, 1, out);
    memfree(buf);
    memfree(rebuilt);
    if (length != e->size) {
        report(3, "length of blockmap from %s changed from %ld to %ld", map,
               (long)e->size, (long)length);
        e->size = length;
    }
}

static void write_sound(file_slot *in, file_slot *out, dir_entry *e,
                        const char *name)
{
    if (reporting(4))
        report(4, "processing WAV sound %s", name);
    if (e->size < HEADER_LOOKAHEAD) {
        report(1, "WAV sound %s is too short -- not processed", name);
    } else {
        unsigned char header[HEADER_LOOKAHEAD];
        look_ahead(in, header);
        if (get16(header) != SOUND_FORMAT) {
            report(1, "sound %s has an invalid header -- not processed",
                   name);
        } else {
            // Compared in 64 bits: a declared count near 2^32 must not wrap
            // round and cut the sound below its own header.
            uint64_t declared = (uint64_t)get32(header + 4) + 8;
            if ((uint64_t)e->size > declared) {
                report(3, "sound entry %s truncated", name);
                e->size = (int32_t)declared;
            }
        }
    }
    fcopynbytes(in, out, e->size);
}

enum branch { UNCHANGED, PICTURE, BLOCKMAP, SOUND };

static branch choose_branch(int16_t section_number, const char *name,
                            int font_range)
{
    if (options[OPT_RP].on) {
        if (section_number == SEC_LUMPS && (font_range || graphics_lump(name)))
            return PICTURE;
        if ((section_number == SEC_SPRITES || section_number == SEC_PATCHES) &&
            marker_of(name) == NO_MARKER)
            return PICTURE;
    }
    if (section_number == SEC_MAPS && options[OPT_RB].on &&
        strcmp(name, "BLOCKMAP") == 0)
        return BLOCKMAP;
    if (options[OPT_TW].on && section_number == SEC_SOUNDS &&
        !wcmatch("DP*", name))
        return SOUND;
    return UNCHANGED;
}

// Whether the font range is open behind an entry named name, when it was
// open before it as font_range says.
static int font_range_after(int16_t section_number, const char *name,
                            int font_range)
{
    if (section_number == SEC_LUMPS && wcmatch("FONT?_S", name))
        return 1;
    return font_range;
}

static int font_range_at(int16_t section_number, const char *name,
                         int font_range)
{
    if (section_number == SEC_LUMPS && wcmatch("FONT?_E", name))
        return 0;
    return font_range;
}

// The first entry whose input bytes the layer was not told yet: entry
// entry of section section (SECTION_COUNT once all were told).
struct read_plan {
    subdir **dirs;
    int16_t section;
    uint32_t entry;
};

// Tells the layer which input bytes the entries from entry i of section k
// on take, in the order they go out, as far ahead as it takes them. Each
// entry's whole data: a sound cut to its declared length leaves the few
// bytes past it unused.
static void plan_reads(file_slot *in, read_plan *plan, int16_t k, uint32_t i)
{
    if (plan->section < k || (plan->section == k && plan->entry < i)) {
        plan->section = k;
        plan->entry = i;
    }
    while (plan->section < SECTION_COUNT) {
        const subdir *sd = plan->dirs[plan->section];
        if (!sd || !sd->entries || plan->entry >= (uint32_t)sd->count) {
            plan->section++;
            plan->entry = 0;
        } else if (fileplan(in, sd->entries[plan->entry].data_offset,
                            sd->entries[plan->entry].size)) {
            plan->entry++;
        } else {
            break;
        }
    }
}

static void copy_subdir_data(file_slot *in, subdir *sd, file_slot *out,
                             int16_t section_number, read_plan *plan)
{
    if (!out || !sd || !sd->entries || sd->count == 0)
        return;
    int font_range = 0;
    for (uint32_t i = 0; i < (uint32_t)sd->count; i++) {
        plan_reads(in, plan, section_number, i);
        dir_entry *e = &sd->entries[i];
        char name[NAME_SIZE + 1];
        field_string(name, e->name);
        font_range = font_range_at(section_number, name, font_range);
        int32_t from = e->data_offset;
        fileseek(in, from, 0);
        e->data_offset = filetell(out);
        if (options[OPT_AL].on && e->data_offset % 4 != 0) {
            filewrite(alignment_fill, (uint32_t)(4 - e->data_offset % 4), 1,
                      out);
            e->data_offset = filetell(out);
        }
        switch (choose_branch(section_number, name, font_range)) {
        case PICTURE:
            write_picture(in, out, e, name);
            break;
        case BLOCKMAP:
            write_blockmap(in, out, sd, (int32_t)i);
            break;
        case SOUND:
            write_sound(in, out, e, name);
            break;
        case UNCHANGED:
            if (reporting(4))
                report(4, "copying entry %s without modifications", name);
            copy_unchanged(in, out, e);
            break;
        }
        font_range = font_range_after(section_number, name, font_range);
    }
}

void copy_data(file_slot *in, subdir **dirs, file_slot *out)
{
    read_plan plan = {dirs, 0, 0};
    for (int16_t k = 0; k < SECTION_COUNT; k++)
        copy_subdir_data(in, dirs[k], out, k, &plan);
    release_kept_block(&copy_block);
    release_kept_block(&view_block);
}

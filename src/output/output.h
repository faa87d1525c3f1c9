// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Data output: each section's entry data written to the output WAD, and the
// in-memory picture and BLOCKMAP rebuilders.
#pragma once

#include <cstdint>

#include "../mylib/mylib.h"
#include "../sorting/sorting.h"

// Writes the data of every entry of the SECTION_COUNT sections of dirs at
// the end of out, section by section and each in order, and rewrites each
// entry's data_offset (and size where the data changed length). An absent
// or empty section has nothing to write.
void copy_data(file_slot *in, subdir **dirs, file_slot *out);
// Sets the writer's state for a new run: no kept block (one that a run cut
// short by a fatal exit left is forgotten: the give-back freed it), and the
// BLOCKMAP rebuild's tables empty.
void start_output(void);
// The BLOCKMAP rebuild's part of it (blockmap.cpp).
void start_blockmap(void);
// A block that is kept from one use to the next: absent (null, length 0)
// at first, then the longest asked for so far, from the limited family
// (memalloc) or, when far is set, the unlimited one (farmemalloc).
struct kept_block {
    void *block;
    uint32_t length;
    int far;
};
// b's block, at least length bytes long (length > 0): the one it holds
// while that is long enough; else that one is given back and one of exactly
// length bytes is asked for, so that the refusal of a length is the one a
// block of its own would meet.
void *kept_block_of(kept_block *b, uint32_t length);
// Gives b's block back; b is absent again.
void release_kept_block(kept_block *b);

// Copies count bytes from in's position to out's; returns count. Nothing
// happens for a count of 0 or less.
int32_t fcopynbytes(file_slot *in, file_slot *out, int32_t count);

// 1 when the picture's column table, every column offset and every column
// up to its closing 255 lie inside the size bytes of image.
int picture_fits(const unsigned char *image, uint32_t size);
// Rebuilds a picture into *out (size bytes to start with; it may be grown,
// replacing *out). Returns the rebuilt length. image must pass
// picture_fits.
int32_t process_picture(const unsigned char *image, unsigned char **out,
                        int32_t size);
// As process_picture, but -1, with *out left as it was, when the rebuild
// gives the picture back byte for byte. With *out null, where the picture
// is neither packed nor unpacked, image need not pass picture_fits: the
// rebuild takes a block of size bytes (farmemalloc) only once it must
// write, after checking that the picture fits, and gives -2, with *out
// still null, for one that does not.
int32_t rebuild_picture(const unsigned char *image, unsigned char **out,
                        int32_t size);

// 1 when the block offset table, every block offset and every list up to
// its closing 0xFFFF lie inside the size bytes of image.
int blockmap_fits(const unsigned char *image, uint32_t size);
// Rebuilds a BLOCKMAP into *out (size bytes to start with, at most 65535;
// it may be grown, replacing *out). Returns the rebuilt length. image must
// pass blockmap_fits.
uint16_t process_blockmap(const unsigned char *image, unsigned char **out,
                          uint16_t size);

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// WAD records and their little-endian file images.
#include "driver.h"

// Converts headers and directory records to and from little-endian bytes field by field, whatever
// the host's byte order; callers supply the full 12 or 16 bytes, as no length is checked.
void header_from_image(wad_header *h, const unsigned char *image)
{
    for (int i = 0; i < 4; i++)
        h->id[i] = image[i];
    // Bytes FF FF FF FF become -1 here, which tarvelin_main's range check refuses.
    h->entry_count = (int32_t)get32(image + 4);
    h->dir_offset = (int32_t)get32(image + 8);
}

void header_to_image(const wad_header *h, unsigned char *image)
{
    for (int i = 0; i < 4; i++)
        image[i] = h->id[i];
    put32(image + 4, (uint32_t)h->entry_count);
    put32(image + 8, (uint32_t)h->dir_offset);
}

void entry_from_image(dir_entry *e, const unsigned char *image)
{
    e->data_offset = (int32_t)get32(image);
    e->size = (int32_t)get32(image + 4);
    for (int i = 0; i < NAME_SIZE; i++)
        e->name[i] = (char)image[8 + i];
}

void entry_to_image(const dir_entry *e, unsigned char *image)
{
    put32(image, (uint32_t)e->data_offset);
    put32(image + 4, (uint32_t)e->size);
    // Runs to eight without stopping at a NUL, since a full-length name has none.
    for (int i = 0; i < NAME_SIZE; i++)
        image[8 + i] = (unsigned char)e->name[i];
}

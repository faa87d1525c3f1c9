// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Section directories and the removal of redundant entries.
#include <cstring>

#include "sorting.h"

enum { FIRST_CAPACITY = 11, GROWTH = 64 };
enum : uint32_t { FIRST_INDEX_SIZE = 64 };

subdir *newsubdir(int32_t capacity)
{
    subdir *sd = (subdir *)memalloc(sizeof(subdir));
    sd->capacity = capacity;
    sd->count = 0;
    sd->entries = capacity > 0 ? (dir_entry *)memalloc((uint32_t)capacity *
                                                       DIR_ENTRY_SIZE)
                               : nullptr;
    sd->index = nullptr;
    sd->index_size = 0;
    sd->last_marker = -1;
    return sd;
}

static int is_digit(char c) { return c >= '0' && c <= '9'; }

// The marker test of the duplicate search: ExMy or MAPxy with digits, in
// the first characters of a name field (f[0] to f[4]).
static int numbered_marker(const char *f)
{
    return (f[0] == 'E' && is_digit(f[1]) && f[2] == 'M' && is_digit(f[3])) ||
           (f[0] == 'M' && f[1] == 'A' && f[2] == 'P' && is_digit(f[3]) &&
            is_digit(f[4]));
}

// The same test also after GL_, so that the GL lumps of one map never
// replace those of another. Reads at most f[7].
static int digit_marker(const char *f)
{
    return numbered_marker(f) ||
           (memcmp(f, GL_PREFIX, GL_PREFIX_LENGTH) == 0 &&
            numbered_marker(f + GL_PREFIX_LENGTH));
}

uint64_t name_key(const char *field)
{
    // The eight bytes as one little-endian word, whatever the machine (two
    // loads where it is little-endian).
    const unsigned char *f = (const unsigned char *)field;
    const uint64_t word = (uint64_t)get32(f) | (uint64_t)get32(f + 4) << 32;
    // A byte's top bit in zeros is set where the byte is 0, and in every
    // byte below the first 0 it is clear: a borrow only starts at a 0
    // byte, and it only moves upward. Its lowest set bit is the top bit of
    // the first NUL, and the mask keeps the bytes below that byte.
    const uint64_t ones = 0x0101010101010101u;
    const uint64_t zeros = (word - ones) & ~word & (ones << 7);
    if (zeros == 0)
        return word;
    return word & (((zeros & (~zeros + 1)) >> 7) - 1);
}

static uint32_t index_place(const subdir *sd, uint64_t key)
{
    return (uint32_t)(key_hash(key) >> 32) & (sd->index_size - 1);
}

// The index place of name key: the one holding it, or the free place where
// it belongs.
static uint32_t find_place(const subdir *sd, uint64_t key)
{
    uint32_t place = index_place(sd, key);
    while (sd->index[place] != 0 &&
           name_key(sd->entries[sd->index[place] - 1].name) != key)
        place = (place + 1) & (sd->index_size - 1);
    return place;
}

// Notes slot i, the latest of its name, in the index.
static void index_slot(subdir *sd, int32_t i)
{
    const char *field = sd->entries[i].name;
    sd->index[find_place(sd, name_key(field))] = (uint32_t)i + 1;
    if (digit_marker(field))
        sd->last_marker = i;
}

// Builds the index afresh over slots 0 to count - 1, with room for at
// least one more entry: when the index is first needed, when it grows, and
// after a map's removal has moved the entries behind it.
static void rebuild_index(subdir *sd)
{
    uint32_t size = sd->index_size ? sd->index_size : FIRST_INDEX_SIZE;
    while ((uint64_t)size < 2 * ((uint64_t)sd->count + 1))
        size *= 2;
    if (size != sd->index_size) {
        farmemfree(sd->index);
        sd->index = (uint32_t *)farmemalloc(size * (uint32_t)sizeof(uint32_t));
        sd->index_size = size;
    }
    memset(sd->index, 0, size * sizeof(uint32_t));
    sd->last_marker = -1;
    for (int32_t i = 0; i < sd->count; i++)
        index_slot(sd, i);
}

// Slot of the entry that a new entry named n (its name key: key)
// duplicates, -1 when there is none, -2 when the new entry is a repeated
// map-data lump to be dropped: the latest earlier entry of that name, where
// a map-data lump looks no further back than the latest numbered map
// marker.
static int32_t find_duplicate(const subdir *sd, const char *n, uint64_t key,
                              int is_data)
{
    if (!sd->index)
        return -1;
    const uint32_t found = sd->index[find_place(sd, key)];
    const int32_t i = (int32_t)found - 1;
    if (is_data)
        return found != 0 && i > sd->last_marker ? -2 : -1;
    if (found != 0)
        report(3, "duplicate entry: %s", n);
    return i;
}

// First slot at or after j whose name is no map-data name.
static int32_t skip_map_data(const subdir *sd, int32_t j)
{
    while (j < sd->count && mapdata(name2str(sd->entries[j].name)))
        j++;
    return j;
}

// Removes the old copy of a map: its marker at slot i and the map-data lumps
// that follow it directly, and when the map's own GL marker (GL_ and the
// map's name n) comes right after them, that marker and its lumps too, so
// that GL nodes never outlive their map.
static void delete_map(subdir *sd, int32_t i, const char *n)
{
    int32_t j = skip_map_data(sd, i + 1);
    if (j < sd->count && strlen(n) + GL_PREFIX_LENGTH <= NAME_SIZE) {
        char gl[NAME_SIZE + 1] = {0};  // every byte set for name_key
        strcpy(gl, GL_PREFIX);
        strcat(gl, n);
        if (name_key(sd->entries[j].name) == name_key(gl))
            j = skip_map_data(sd, j + 1);
    }
    int32_t removed = j - i;
    report(4, "deleting entries %ld through %ld (map %s)", (long)i,
           (long)(i + removed - 1), n);
    memmove(&sd->entries[i], &sd->entries[j],
            (size_t)(sd->count - j) * sizeof(dir_entry));
    sd->count -= removed;
    rebuild_index(sd);
}

void add_entry(subdir *sd, dir_entry e)
{
    if (!sd)
        return;
    char n[NAME_SIZE + 1];
    field_string(n, e.name);
    if (options[OPT_RR].on) {
        const uint64_t key = name_key(e.name);
        int32_t i = find_duplicate(sd, n, key, mapdata_key(key));
        if (i == -2)
            return;
        if (i >= 0) {
            if (!mapname(n)) {
                report(4, "replacing entry %ld (%s)", (long)i, n);
                sd->entries[i] = e;
                return;
            }
            delete_map(sd, i, n);
        }
    }
    if (!sd->entries) {
        sd->capacity = FIRST_CAPACITY;
        sd->entries =
            (dir_entry *)memalloc((uint32_t)sd->capacity * DIR_ENTRY_SIZE);
    }
    if (sd->count >= sd->capacity) {
        sd->capacity += GROWTH;
        sd->entries = (dir_entry *)memrealloc(
            sd->entries, (uint32_t)sd->capacity * DIR_ENTRY_SIZE);
    }
    if (!sd->index || 2 * ((uint64_t)sd->count + 1) > sd->index_size)
        rebuild_index(sd);
    sd->entries[sd->count++] = e;
    index_slot(sd, sd->count - 1);
}

int32_t subdirsize(const subdir *sd)
{
    return sd && sd->entries ? sd->count : 0;
}

void copy_and_kill_subdir(subdir *sd, file_slot *out)
{
    if (!sd)
        return;
    if (sd->entries && sd->count > 0 && out) {
        uint32_t n = (uint32_t)sd->count;
        unsigned char *image = (unsigned char *)memalloc(n * DIR_ENTRY_SIZE);
        for (uint32_t i = 0; i < n; i++)
            entry_to_image(&sd->entries[i], image + i * DIR_ENTRY_SIZE);
        filewrite(image, DIR_ENTRY_SIZE, n, out);
        memfree(image);
    }
    memfree(sd->entries);
    farmemfree(sd->index);
    memfree(sd);
}

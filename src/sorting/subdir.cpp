// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Section directories and the removal of redundant entries.
#include <cstring>

#include "sorting.h"

enum { FIRST_CAPACITY = 11, GROWTH = 64 };

subdir *newsubdir(int32_t capacity)
{
    subdir *sd = (subdir *)memalloc(sizeof(subdir));
    sd->capacity = capacity;
    sd->count = 0;
    sd->entries = capacity > 0 ? (dir_entry *)memalloc((uint32_t)capacity *
                                                       DIR_ENTRY_SIZE)
                               : nullptr;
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

// A name string made ready for comparing with name fields: its characters
// and terminator, zero behind them, and a mask over the same positions.
// A field equals the name over at most eight characters exactly when the
// field's bytes under the mask are the key: the name's characters, then a
// NUL where a shorter name ends; what a field holds behind its NUL is not
// looked at. The search compares every earlier entry of a section, so this
// is one masked eight-byte comparison per entry.
struct name_key {
    uint64_t key, mask;
};

static name_key make_key(const char *name)
{
    unsigned char k[NAME_SIZE] = {0}, m[NAME_SIZE] = {0};
    for (int i = 0; i < NAME_SIZE; i++) {
        k[i] = (unsigned char)name[i];
        m[i] = 0xFF;
        if (name[i] == '\0')
            break;
    }
    name_key nk;
    memcpy(&nk.key, k, sizeof nk.key);
    memcpy(&nk.mask, m, sizeof nk.mask);
    return nk;
}

static int same_name(const name_key *nk, const char *field)
{
    uint64_t f;
    memcpy(&f, field, sizeof f);
    return (f & nk->mask) == nk->key;
}

// Slot of the entry that a new entry named n duplicates, -1 when there is
// none, -2 when the new entry is a repeated map-data lump to be dropped.
static int32_t find_duplicate(const subdir *sd, const char *n, int is_data)
{
    const name_key nk = make_key(n);
    for (int32_t i = sd->count - 1; i >= 0; i--) {
        const char *p = sd->entries[i].name;
        if (is_data && digit_marker(p))
            return -1;
        if (same_name(&nk, p)) {
            if (is_data)
                return -2;
            report(3, "duplicate entry: %s", n);
            return i;
        }
    }
    return -1;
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
        char gl[NAME_SIZE + 1];
        strcpy(gl, GL_PREFIX);
        strcat(gl, n);
        const name_key gk = make_key(gl);
        if (same_name(&gk, sd->entries[j].name))
            j = skip_map_data(sd, j + 1);
    }
    int32_t removed = j - i;
    report(4, "deleting entries %ld through %ld (map %s)", (long)i,
           (long)(i + removed - 1), n);
    memmove(&sd->entries[i], &sd->entries[j],
            (size_t)(sd->count - j) * sizeof(dir_entry));
    sd->count -= removed;
}

void add_entry(subdir *sd, dir_entry e)
{
    if (!sd)
        return;
    char n[NAME_SIZE + 1];
    strcpy(n, name2str(e.name));
    if (options[OPT_RR].on) {
        int32_t i = find_duplicate(sd, n, mapdata(n));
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
    sd->entries[sd->count++] = e;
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
    memfree(sd);
}

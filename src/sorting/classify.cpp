// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Classification of input entries into the eight sections.
#include <cstring>

#include "sorting.h"

// Set by a map marker outside marker blocks; cleared by any entry outside
// blocks that is no map-data lump.
static int in_map;

void start_sorting(void) { in_map = 0; }

struct block_rule {
    char letter;
    int section;
    const char *message;
};

static const block_rule block_rules[] = {
    {'S', SEC_SPRITES, "added enrty %s to sprites"},
    {'P', SEC_PATCHES, "added entry %s to patches"},
    {'F', SEC_FLATS, "added entry %s to flats"},
};

// Messages for entries filed by name, outside marker blocks.
static const char *const by_name_messages[SECTION_COUNT] = {
    "added entry %s to maps",   "added entry %s to textures",
    "added entry %s to sounds", "added entry %s to musics",
    "added entry %s to lumps",  nullptr,
    nullptr,                    nullptr,
};

static void file_into(subdir **dirs, int sec, const dir_entry &e,
                      const char *message, const char *name)
{
    add_entry(dirs[sec], e);
    if (reporting(4))
        report(4, message, name);
}

// Section of an entry outside every marker block.
static int section_by_name(const char *name)
{
    if (in_map)
        return SEC_MAPS;
    if (wcmatch("TEXTURE*", name))
        return SEC_TEXTURES;
    if (wcmatch("DS*", name) || wcmatch("DP*", name) || hersound(name))
        return SEC_SOUNDS;
    if (wcmatch("D_*", name) || wcmatch("MUS_*", name))
        return SEC_MUSICS;
    return SEC_LUMPS;
}

static void file_in_block(subdir **dirs, char c, const dir_entry &e,
                          const char *name)
{
    for (const block_rule &r : block_rules) {
        if (r.letter == c) {
            file_into(dirs, r.section, e, r.message, name);
            return;
        }
    }
    if (!options[OPT_IS].on)
        UsageError("unrecognized section header: %s", name);
    file_into(dirs, SEC_LUMPS, e, "added unknown type entry %s to lumps",
              name);
}

void process_entry(dir_entry e, subdir **dirs, strstk *stk)
{
    if (e.name[0] == '\0')
        return;
    char name[NAME_SIZE + 1];
    field_string(name, e.name);

    const int marker = marker_of(name);
    if (marker == START_MARKER)
        strstkpush(stk, name);
    char c = section(stk);
    if (c != '\0') {
        file_in_block(dirs, c, e, name);
    } else {
        if (!mapdata_key(name_key(name)))  // name holds 9 set bytes
            in_map = 0;
        if (mapname(name))
            in_map = 1;
        int sec = section_by_name(name);
        file_into(dirs, sec, e, by_name_messages[sec], name);
    }
    if (marker == END_MARKER && strstkpop(stk, name2str(e.name)) != 0)
        UsageError("parse error at %s", name);
}

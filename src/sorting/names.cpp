// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Lump-name tests and the name tables of the WAD vocabulary.
#include <cstdint>
#include <cstring>

#include "sorting.h"

static const char *const map_patterns[] = {"E?M?", "MAP??"};

// The lumps of a Doom-format map, then those that Hexen-format maps (BEHAVIOR,
// SCRIPTS), text-format maps (TEXTMAP ... ENDMAP) and GL node builders
// (GL_VERT ... GL_PVS, after their own GL_ marker) add.
static constexpr const char *map_data_names[] = {
    "THINGS", "VERTEXES", "LINEDEFS", "SIDEDEFS", "SECTORS",
    "SSECTORS", "SEGS", "NODES", "REJECT", "BLOCKMAP",
    "BEHAVIOR", "SCRIPTS", "TEXTMAP", "ZNODES", "DIALOGUE",
    "ENDMAP", "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES",
    "GL_PVS",
};

static const char START_TAIL[] = "_START";
static const char END_TAIL[] = "_END";

static constexpr const char *picture_patterns[] = {
    "TITLEPIC", "VICTORY*", "PFUB*", "END?", "CREDIT*", "HELP*",
    "AMMNUM*", "ST*", "M_*", "BRDR_*", "WI*", "ADVISOR",
    "IN*", "MAPE?", "FACE??", "?TFACE", "?TFCTOP", "BARBACK",
    "CHAIN", "CHAINBAC", "LIFEGEM?", "ARTIBOX", "SELECTBO", "USEARTI?",
    "INVGEM??", "STATBAR", "INVBAR", "?KEYICON", "BLACKSQ", "ARMCLEAR",
    "MEGNUM", "LAME", "SMALLIN?", "BORD*", "LIFEBAR", "SPINBK*",
    "SPFLY*", "GOD?", "PAUSED", "BOSSBACK",
};

static constexpr const char *sound_patterns[] = {
    "ARTIUSE", "GFRAG", "GN*", "???SHT", "???HIT", "STF???",
    "???POW", "IMP???", "NUM???", "KGT???", "WIZ???", "HED???",
    "PLR???", "GIBDTH", "????UP", "???UP", "TELEPT", "DOR???",
    "SWITCH", "PST*", "STNMOV", "WIND", "CHIC???", "RIPSLOP",
    "NEWPOD", "PODEXP", "BURN", "GLOOP", "MUMHED", "RESPAWN",
    "AMB*", "RAM????", "BOUNCE", "BST???", "CLK???", "SNK???",
    "MIN???", "SOR*", "SBT???", "WATERFL", "CHAT",
};

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

static char name_buffer[NAME_SIZE + 1];

char *field_string(char *to, const char *field)
{
    memcpy(to, field, NAME_SIZE);
    to[NAME_SIZE] = '\0';
    return to;
}

char *name2str(const char *field) { return field_string(name_buffer, field); }

// One walk over both strings, that stops at the first character that
// decides: the answer of comparing up to the longer length (at most eight)
// with a '*' matching any rest, a '?' any one character, and any other
// character itself. Neither string is read past its NUL.
static inline int match(const char *pattern, const char *name)
{
    for (int i = 0; i < NAME_SIZE; i++) {
        const char p = pattern[i], c = name[i];
        if (p == '\0')
            return c == '\0';  // a longer name is no match
        if (p == '*')
            return 1;
        if (c == '\0')
            return 0;  // the pattern wants one more character
        if (p != '?' && p != c)
            return 0;
    }
    return 1;  // what follows eight characters does not count
}

int wcmatch(const char *pattern, const char *name)
{
    return match(pattern, name);
}

static int match_any(const char *const *patterns, size_t n, const char *name)
{
    for (size_t i = 0; i < n; i++)
        if (match(patterns[i], name))
            return 1;
    return 0;
}

// For each first character of a name, the patterns of a table (bit i:
// pattern i) that can match a name starting with it: those that start
// with it or with a wildcard. The empty pattern matches only the empty
// name, whose first character is its NUL.
struct first_characters {
    uint64_t patterns[256];
};

static constexpr first_characters first_characters_of(
    const char *const *patterns, size_t n)
{
    first_characters t = {};
    for (size_t i = 0; i < n; i++) {
        const unsigned char f = (unsigned char)patterns[i][0];
        for (unsigned c = 0; c < 256; c++)
            if (f == '?' || f == '*' || f == c)
                t.patterns[c] |= (uint64_t)1 << i;
    }
    return t;
}

// match_any over a table of at most 64 patterns, trying only those that
// can match the name's first character.
static int match_by_first(const char *const *patterns,
                          const first_characters &by_first, const char *name)
{
    // The lowest bit left is the next pattern to try, in table order.
    for (uint64_t left = by_first.patterns[(unsigned char)name[0]]; left != 0;
         left &= left - 1)
        if (match(patterns[__builtin_ctzll(left)], name))
            return 1;
    return 0;
}

static_assert(COUNT_OF(picture_patterns) <= 64 &&
                  COUNT_OF(sound_patterns) <= 64,
              "a table's patterns fit in one word of bits");
static constexpr first_characters picture_firsts =
    first_characters_of(picture_patterns, COUNT_OF(picture_patterns));
static constexpr first_characters sound_firsts =
    first_characters_of(sound_patterns, COUNT_OF(sound_patterns));

int mapname(const char *name)
{
    // GL_E1M1 and GL_MAP01 mark the GL nodes built for E1M1 and MAP01; no
    // map marker starts with "GL_" itself, so skipping it loses nothing.
    if (strncmp(name, GL_PREFIX, GL_PREFIX_LENGTH) == 0)
        name += GL_PREFIX_LENGTH;
    return match_any(map_patterns, COUNT_OF(map_patterns), name);
}

// The key of a name string of at most eight characters: its bytes, byte
// i at bits 8i to 8i + 7; 0 for a longer one, which names no lump.
static constexpr uint64_t string_key(const char *name)
{
    uint64_t key = 0;
    for (int i = 0; i < NAME_SIZE; i++) {
        if (name[i] == '\0')
            return key;
        key |= (uint64_t)(unsigned char)name[i] << (8 * i);
    }
    return name[NAME_SIZE] == '\0' ? key : 0;
}

// The map-data names' keys in a table of 64 places, each at the place its
// hash gives or, when that is taken, at the next free one after it; a
// free place holds 0, which no name of one to eight characters has.
enum : uint32_t { MAP_DATA_PLACES = 64 };

struct key_table {
    uint64_t keys[MAP_DATA_PLACES];
};

static constexpr uint32_t map_data_place(uint64_t key)
{
    return (uint32_t)(key_hash(key) >> 58);
}

static constexpr key_table map_data_table()
{
    static_assert(2 * COUNT_OF(map_data_names) <= MAP_DATA_PLACES,
                  "the table is at most half full");
    key_table t = {};
    for (const char *name : map_data_names) {
        uint32_t place = map_data_place(string_key(name));
        while (t.keys[place] != 0)
            place = (place + 1) % MAP_DATA_PLACES;
        t.keys[place] = string_key(name);
    }
    return t;
}

static constexpr key_table map_data_keys = map_data_table();

int mapdata(const char *name) { return mapdata_key(string_key(name)); }

int mapdata_key(uint64_t key)
{
    // Every entry's name is tested: one look-up of its key. No key in the
    // table is 0, the key of the empty name (and string_key's answer for a
    // longer one), so that key finds none.
    for (uint32_t place = map_data_place(key); map_data_keys.keys[place] != 0;
         place = (place + 1) % MAP_DATA_PLACES)
        if (map_data_keys.keys[place] == key)
            return 1;
    return 0;
}

// The rest of a name from its first '_', at p, is exactly tail.
static int tail_is(const char *p, const char *tail)
{
    for (; *tail != '\0'; p++, tail++)
        if (*p != *tail)
            return 0;
    return *p == '\0';
}

int marker_of(const char *name)
{
    const char *p = name;
    while (*p != '\0' && *p != '_')
        p++;
    if (*p == '\0')
        return NO_MARKER;  // no '_': both tails start with one
    if (tail_is(p, START_TAIL))
        return START_MARKER;
    return tail_is(p, END_TAIL) ? END_MARKER : NO_MARKER;
}

int xx_start(const char *name) { return marker_of(name) == START_MARKER; }

int xx_end(const char *name) { return marker_of(name) == END_MARKER; }

int graphics_lump(const char *name)
{
    return match_by_first(picture_patterns, picture_firsts, name);
}

int hersound(const char *name)
{
    return match_by_first(sound_patterns, sound_firsts, name);
}

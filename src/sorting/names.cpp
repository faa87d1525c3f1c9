// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Lump-name tests and the name tables of the WAD vocabulary.
#include <cstring>

#include "sorting.h"

static const char *const map_patterns[] = {"E?M?", "MAP??"};

// The lumps of a Doom-format map, then those that Hexen-format maps (BEHAVIOR,
// SCRIPTS), text-format maps (TEXTMAP ... ENDMAP) and GL node builders
// (GL_VERT ... GL_PVS, after their own GL_ marker) add.
static const char *const map_data_names[] = {
    "THINGS", "VERTEXES", "LINEDEFS", "SIDEDEFS", "SECTORS",
    "SSECTORS", "SEGS", "NODES", "REJECT", "BLOCKMAP",
    "BEHAVIOR", "SCRIPTS", "TEXTMAP", "ZNODES", "DIALOGUE",
    "ENDMAP", "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES",
    "GL_PVS",
};

static const char START_TAIL[] = "_START";
static const char END_TAIL[] = "_END";

static const char *const picture_patterns[] = {
    "TITLEPIC", "VICTORY*", "PFUB*", "END?", "CREDIT*", "HELP*",
    "AMMNUM*", "ST*", "M_*", "BRDR_*", "WI*", "ADVISOR",
    "IN*", "MAPE?", "FACE??", "?TFACE", "?TFCTOP", "BARBACK",
    "CHAIN", "CHAINBAC", "LIFEGEM?", "ARTIBOX", "SELECTBO", "USEARTI?",
    "INVGEM??", "STATBAR", "INVBAR", "?KEYICON", "BLACKSQ", "ARMCLEAR",
    "MEGNUM", "LAME", "SMALLIN?", "BORD*", "LIFEBAR", "SPINBK*",
    "SPFLY*", "GOD?", "PAUSED", "BOSSBACK",
};

static const char *const sound_patterns[] = {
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

char *name2str(const char *field)
{
    memcpy(name_buffer, field, NAME_SIZE);
    name_buffer[NAME_SIZE] = '\0';
    return name_buffer;
}

int wcmatch(const char *pattern, const char *name)
{
    size_t plen = strlen(pattern), nlen = strlen(name);
    size_t limit = plen > nlen ? plen : nlen;
    if (limit > NAME_SIZE)
        limit = NAME_SIZE;
    for (size_t i = 0; i < limit; i++) {
        if (plen <= i)
            return 0;
        if (nlen <= i && pattern[i] != '*')
            return 0;
        if (pattern[i] == '*')
            return 1;
        if (pattern[i] != '?' && pattern[i] != name[i])
            return 0;
    }
    return 1;
}

static int match_any(const char *const *patterns, size_t n, const char *name)
{
    for (size_t i = 0; i < n; i++)
        if (wcmatch(patterns[i], name))
            return 1;
    return 0;
}

int mapname(const char *name)
{
    // GL_E1M1 and GL_MAP01 mark the GL nodes built for E1M1 and MAP01; no
    // map marker starts with "GL_" itself, so skipping it loses nothing.
    if (strncmp(name, GL_PREFIX, GL_PREFIX_LENGTH) == 0)
        name += GL_PREFIX_LENGTH;
    return match_any(map_patterns, COUNT_OF(map_patterns), name);
}

int mapdata(const char *name)
{
    // Every entry's name is tested: most differ in the first character.
    for (size_t i = 0; i < COUNT_OF(map_data_names); i++)
        if (map_data_names[i][0] == name[0] &&
            strcmp(map_data_names[i], name) == 0)
            return 1;
    return 0;
}

// The rest of name from its first '_' (or its end) is exactly tail.
static int has_tail(const char *name, const char *tail)
{
    const char *p = strchr(name, '_');
    if (!p)
        p = name + strlen(name);
    return strcmp(p, tail) == 0;
}

int xx_start(const char *name) { return has_tail(name, START_TAIL); }

int xx_end(const char *name) { return has_tail(name, END_TAIL); }

int graphics_lump(const char *name)
{
    return match_any(picture_patterns, COUNT_OF(picture_patterns), name);
}

int hersound(const char *name)
{
    return match_any(sound_patterns, COUNT_OF(sound_patterns), name);
}

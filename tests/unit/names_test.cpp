// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Lump-name tests: the wildcard match, name fields made into strings, the
// marker tails and the name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "name_tables.h"
#include "sorting/sorting.h"

namespace {

struct match_case {
    const char *pattern;
    const char *name;
    int expected;
};

const match_case match_cases[] = {
    {"DS*", "DS", 1},           // '*' also matches an empty rest
    {"DS*", "DSPISTOL", 1},
    {"DS*", "D", 0},
    {"E?M?", "E1M1", 1},
    {"E?M?", "EXMY", 1},        // '?' is any character, not only a digit
    {"E?M?", "E1M", 0},         // '?' needs exactly one character
    {"E?M?", "E1M10", 0},       // without '*' the lengths must agree
    {"MAP??", "MAP01", 1},
    {"MAP??", "MAP1", 0},
    {"ST*", "STBAR", 1},
    {"ST*", "stbar", 0},        // case-sensitive
    {"????UP", "ARTIUP", 1},
    {"???UP", "ARTIUP", 0},
    {"*", "", 1},
    {"?", "", 0},
    {"", "", 1},
    {"", "A", 0},
    {"A", "", 0},
    {"ABCDEFGH", "ABCDEFGHIJ", 1},  // position 8 and on are never looked at
    {"ABCDEFGHX", "ABCDEFGH", 1},
    {"ABCDEFGX", "ABCDEFGH", 0},    // position 7 still counts
    {"PLAYPAL", "PLAYPAL2", 0},
};

TEST(Names, WildcardMatchComparesUpToEightCharacters)
{
    for (const match_case &c : match_cases) {
        SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
        EXPECT_EQ(wcmatch(c.pattern, c.name), c.expected);
    }
}

struct field_case {
    const char *label;
    std::string field;  // exactly 8 bytes
    const char *expected;
};

TEST(Names, Name2strEndsAtTheFirstNulOrAfterEightCharacters)
{
    const field_case cases[] = {
        {"short name, NUL padded", std::string("SEGS\0\0\0\0", 8), "SEGS"},
        {"bytes after the NUL", std::string("SEGS\0XYZ", 8), "SEGS"},
        {"eight characters, no NUL", "BLOCKMAP", "BLOCKMAP"},
        {"NUL first", std::string("\0THINGS\0", 8), ""},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.field.size(), 8u);
        EXPECT_STREQ(name2str(c.field.data()), c.expected);
    }
}

TEST(Names, Name2strReturnsOneSharedBuffer)
{
    char *first = name2str("THINGS\0\0");
    char *second = name2str("LINEDEFS");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "LINEDEFS");
}

// Every yes/no test of the name tables, over one table of names.
struct predicate_case {
    const char *test;
    int (*fn)(const char *);
    const char *name;
    int expected;
};

const predicate_case predicate_cases[] = {
    {"xx_start", xx_start, "S_START", 1},
    {"xx_start", xx_start, "FF_START", 1},
    {"xx_start", xx_start, "P1_START", 1},
    {"xx_start", xx_start, "_START", 1},
    {"xx_start", xx_start, "F_START2", 0},
    {"xx_start", xx_start, "A_B_START", 0},
    {"xx_start", xx_start, "START", 0},
    {"xx_start", xx_start, "S_start", 0},
    {"xx_start", xx_start, "", 0},
    {"xx_start", xx_start, "S_END", 0},
    {"xx_end", xx_end, "S_END", 1},
    {"xx_end", xx_end, "FF_END", 1},
    {"xx_end", xx_end, "P2_END", 1},
    {"xx_end", xx_end, "_END", 1},
    {"xx_end", xx_end, "S_ENDX", 0},
    {"xx_end", xx_end, "END", 0},
    {"xx_end", xx_end, "S_START", 0},
    {"mapdata", mapdata, "THINGS", 1},
    {"mapdata", mapdata, "VERTEXES", 1},
    {"mapdata", mapdata, "SSECTORS", 1},
    {"mapdata", mapdata, "BLOCKMAP", 1},
    // The lumps of Hexen-format, text-format and GL-node maps.
    {"mapdata", mapdata, "BEHAVIOR", 1},
    {"mapdata", mapdata, "SCRIPTS", 1},
    {"mapdata", mapdata, "TEXTMAP", 1},
    {"mapdata", mapdata, "ZNODES", 1},
    {"mapdata", mapdata, "DIALOGUE", 1},
    {"mapdata", mapdata, "ENDMAP", 1},
    {"mapdata", mapdata, "GL_VERT", 1},
    {"mapdata", mapdata, "GL_SEGS", 1},
    {"mapdata", mapdata, "GL_SSECT", 1},
    {"mapdata", mapdata, "GL_NODES", 1},
    {"mapdata", mapdata, "GL_PVS", 1},
    {"mapdata", mapdata, "GL_THING", 0},
    {"mapdata", mapdata, "SCRIPT", 0},
    {"mapdata", mapdata, "THINGS2", 0},
    {"mapdata", mapdata, "THING", 0},
    {"mapdata", mapdata, "things", 0},
    {"mapdata", mapdata, "", 0},
    {"mapname", mapname, "E1M1", 1},
    {"mapname", mapname, "EXMY", 1},
    {"mapname", mapname, "MAP01", 1},
    {"mapname", mapname, "MAPAB", 1},
    {"mapname", mapname, "MAP1", 0},
    {"mapname", mapname, "E1M10", 0},
    {"mapname", mapname, "e1m1", 0},
    // A GL marker counts as the map marker it names.
    {"mapname", mapname, "GL_E1M1", 1},
    {"mapname", mapname, "GL_MAP01", 1},
    {"mapname", mapname, "GL_EXMY", 1},
    {"mapname", mapname, "GL_MAP1", 0},
    {"mapname", mapname, "GL_", 0},
    {"mapname", mapname, "GL_VERT", 0},
    {"mapname", mapname, "gl_E1M1", 0},
    {"mapname", mapname, "GLE1M1", 0},
    {"graphics_lump", graphics_lump, "TITLEPIC", 1},
    {"graphics_lump", graphics_lump, "STBAR", 1},
    {"graphics_lump", graphics_lump, "M_DOOM", 1},
    {"graphics_lump", graphics_lump, "END0", 1},
    {"graphics_lump", graphics_lump, "INTERPIC", 1},
    {"graphics_lump", graphics_lump, "FACE12", 1},
    {"graphics_lump", graphics_lump, "BOSSBACK", 1},  // last of the table
    {"graphics_lump", graphics_lump, "FACE1", 0},
    {"graphics_lump", graphics_lump, "ENDOOM", 0},
    {"graphics_lump", graphics_lump, "PLAYPAL", 0},
    {"hersound", hersound, "ARTIUSE", 1},  // first of the table
    {"hersound", hersound, "GFRAG", 1},
    {"hersound", hersound, "RAMPHIT", 1},
    {"hersound", hersound, "PLRDTH", 1},
    {"hersound", hersound, "AMB1", 1},
    {"hersound", hersound, "CHAT", 1},
    {"hersound", hersound, "DSPISTOL", 0},
    {"hersound", hersound, "PLAYPAL", 0},
    // One name may match both tables; each caller asks only its own.
    {"graphics_lump", graphics_lump, "WIZHIT", 1},
    {"hersound", hersound, "WIZHIT", 1},
};

TEST(Names, NameTablesAnswerOneOrZero)
{
    for (const predicate_case &c : predicate_cases) {
        SCOPED_TRACE(std::string(c.test) + "(\"" + c.name + "\")");
        EXPECT_EQ(c.fn(c.name), c.expected);
    }
}

// The plain readings of the wildcard match and the name tests, as the
// program first had them: lengths first, then one pass; the map-data names
// compared whole; the tail found with the C library.
int reference_wcmatch(const char *pattern, const char *name)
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

const char *const reference_map_data[] = {
    "THINGS",   "VERTEXES", "LINEDEFS", "SIDEDEFS", "SECTORS",  "SSECTORS",
    "SEGS",     "NODES",    "REJECT",   "BLOCKMAP", "BEHAVIOR", "SCRIPTS",
    "TEXTMAP",  "ZNODES",   "DIALOGUE", "ENDMAP",   "GL_VERT",  "GL_SEGS",
    "GL_SSECT", "GL_NODES", "GL_PVS",
};

int reference_mapdata(const char *name)
{
    for (const char *m : reference_map_data)
        if (strcmp(m, name) == 0)
            return 1;
    return 0;
}

int reference_tail(const char *name, const char *tail)
{
    const char *p = strchr(name, '_');
    if (!p)
        p = name + strlen(name);
    return strcmp(p, tail) == 0;
}

// Names near the ones that the tests know, and odd ones: each table name,
// every start of it, it with one more character, and it with each of its
// characters changed into a few others (a '_', a wildcard, a byte past
// ASCII, the next letter); up to ten characters, so that the eighth
// position and what follows it are reached.
std::vector<std::string> names_near(const std::vector<std::string> &bases)
{
    const char others[] = {'_', '?', '*', '\x80', '\xff', 'S', '1'};
    std::vector<std::string> names;
    for (const std::string &b : bases) {
        for (size_t k = 0; k <= b.size(); k++)
            names.push_back(b.substr(0, k));
        for (char c : others)
            names.push_back(b + c);
        for (size_t i = 0; i < b.size(); i++) {
            for (char c : others) {
                std::string n = b;
                n[i] = c;
                names.push_back(n);
            }
            std::string n = b;
            n[i] = (char)(n[i] + 1);
            names.push_back(n);
        }
    }
    return names;
}

std::vector<std::string> odd_name_bases()
{
    std::vector<std::string> bases(std::begin(reference_map_data),
                                   std::end(reference_map_data));
    const char *more[] = {"S_START", "FF_END",    "_START",   "_END",
                          "A_B_START", "P1_START", "START",   "END",
                          "S_ENDX",  "ABCDEFGH",  "ABCDEFGHI", "E1M1",
                          "MAP01",   "GL_MAP01",  "DSPISTOL", "\x80\xff"};
    bases.insert(bases.end(), std::begin(more), std::end(more));
    return bases;
}

// The one-walk match against the plain one over patterns and names drawn
// from a small alphabet with the wildcards, of every length up to ten, in
// a fixed pseudo-random order, and over the patterns of the name tables
// against names near the known ones.
TEST(Names, WildcardMatchAgreesWithThePlainReading)
{
    const char alphabet[] = {'A', 'B', '?', '*', '\x80', '\xff'};
    uint64_t n = 1;
    auto next = [&n](uint64_t bound) {
        n = n * 6364136223846793005u + 1442695040888963407u;
        return (n >> 33) % bound;
    };
    for (int round = 0; round < 300000; round++) {
        std::string pattern, name;
        for (uint64_t k = next(11); k > 0; k--)
            pattern += alphabet[next(4)];  // letters and wildcards
        for (uint64_t k = next(11); k > 0; k--)
            name += alphabet[next(sizeof alphabet)];
        ASSERT_EQ(wcmatch(pattern.c_str(), name.c_str()),
                  reference_wcmatch(pattern.c_str(), name.c_str()))
            << testing::PrintToString(pattern) << " against "
            << testing::PrintToString(name);
    }
    const char *patterns[] = {"E?M?",  "MAP??", "DS*",    "DP*",   "D_*",
                              "MUS_*", "TEXTURE*", "FONT?_S", "FONT?_E",
                              "???SHT", "????UP", "?TFACE", "*",   "",
                              "ABCDEFGHX", "ABCDEFGH"};
    for (const std::string &name : names_near(odd_name_bases()))
        for (const char *pattern : patterns)
            ASSERT_EQ(wcmatch(pattern, name.c_str()),
                      reference_wcmatch(pattern, name.c_str()))
                << pattern << " against " << testing::PrintToString(name);
}

TEST(Names, MapDataAndMarkerTailsAgreeWithThePlainReading)
{
    for (const std::string &name : names_near(odd_name_bases())) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(mapdata(name.c_str()), reference_mapdata(name.c_str()));
        if (name.size() <= NAME_SIZE) {
            // The same name as a field, with bytes behind its NUL.
            std::string field = name + std::string(NAME_SIZE, 'Q');
            if (name.size() < NAME_SIZE)
                field[name.size()] = '\0';
            EXPECT_EQ(mapdata_key(name_key(field.data())),
                      reference_mapdata(name.c_str()));
        }
        EXPECT_EQ(xx_start(name.c_str()),
                  reference_tail(name.c_str(), "_START"));
        EXPECT_EQ(xx_end(name.c_str()), reference_tail(name.c_str(), "_END"));
    }
}

// The name tables as the program has them, tried pattern by pattern with
// the plain match.
const auto &reference_pictures = wadtest::picture_patterns;
const auto &reference_sounds = wadtest::sound_patterns;

template <size_t N>
int reference_any(const char *const (&patterns)[N], const char *name)
{
    for (const char *p : patterns)
        if (reference_wcmatch(p, name))
            return 1;
    return 0;
}

// The picture and sound tables, which try only the patterns that can match
// a name's first character, against every pattern tried in turn: over
// names made from the patterns themselves (each wildcard as a letter, a
// digit or left as it is, a '*' also dropped) and the names near them.
TEST(Names, PictureAndSoundTablesAgreeWithEveryPatternTried)
{
    std::vector<std::string> bases = odd_name_bases();
    for (const char *const *table : {reference_pictures, reference_sounds}) {
        const size_t n = table == reference_pictures
                             ? std::size(reference_pictures)
                             : std::size(reference_sounds);
        for (size_t i = 0; i < n; i++) {
            for (const char *with : {"A", "7", "?", ""}) {
                std::string name;
                for (const char *p = table[i]; *p; p++)
                    name += *p == '?' ? (*with ? with : "Z")
                            : *p == '*' ? with
                                        : std::string(1, *p);
                bases.push_back(name);
            }
        }
    }
    for (const std::string &name : names_near(bases)) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_EQ(graphics_lump(name.c_str()),
                  reference_any(reference_pictures, name.c_str()));
        EXPECT_EQ(hersound(name.c_str()),
                  reference_any(reference_sounds, name.c_str()));
    }
}

}  // namespace

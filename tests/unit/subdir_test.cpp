// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Section directories: filing, redundant-entry removal, growth and the
// written directory records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sorting/sorting.h"
#include "wadtest.h"

namespace {

// Option rr and verbosity are globals: every test starts from the defaults
// and leaves them behind.
class SectionDir : public testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        options[OPT_RR].on = 1;
        verbosity = 3;
    }
};

// A directory record whose name field is field padded with NULs.
dir_entry make_entry(const std::string &field, int32_t offset, int32_t size)
{
    dir_entry e;
    e.data_offset = offset;
    e.size = size;
    memset(e.name, 0, NAME_SIZE);
    memcpy(e.name, field.data(), field.size() < 8 ? field.size() : 8);
    return e;
}

std::string field_of(const dir_entry &e) { return std::string(e.name, 8); }

std::string padded(const std::string &name)
{
    return name + std::string(8 - name.size(), '\0');
}

// A stored entry, told apart from its namesakes by the input position that
// it came from (used as its data_offset).
struct slot {
    std::string field;  // all 8 bytes
    int32_t from;
};

struct add_case {
    const char *label;
    int rr;
    int16_t verbosity;
    std::vector<std::string> fields;  // added in order, entry i at offset i
    std::string out;                  // console text of all the additions
    std::vector<slot> after;
};

const std::vector<std::string> map_lumps = {
    "THINGS",   "VERTEXES", "LINEDEFS", "SIDEDEFS", "SECTORS",
    "SSECTORS", "SEGS",     "NODES",    "REJECT",   "BLOCKMAP"};

// A map marker followed by its ten map-data lumps.
std::vector<std::string> map_block(const std::string &marker)
{
    std::vector<std::string> v = {marker};
    v.insert(v.end(), map_lumps.begin(), map_lumps.end());
    return v;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The slots that a map occupies when its entries came from first on.
std::vector<slot> map_slots(const std::string &marker, int32_t first)
{
    std::vector<slot> v;
    std::vector<std::string> names = map_block(marker);
    for (size_t k = 0; k < names.size(); k++)
        v.push_back({padded(names[k]), first + (int32_t)k});
    return v;
}

std::vector<slot> concat(std::vector<std::vector<slot>> parts)
{
    std::vector<slot> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

std::vector<slot> slots(std::vector<std::pair<std::string, int32_t>> s)
{
    std::vector<slot> v;
    for (const auto &p : s)
        v.push_back({padded(p.first), p.second});
    return v;
}

// Names around the digit test of the duplicate search: a map-data lump
// behind one of these is looked for past it, in the map before.
const char *const not_digit_markers[] = {
    "EXM1", "E1MX", "E1X1", "X1M1", "E:M1", "E1M/",
    "MAP0A", "MAPA1", "MAP/1", "MAP1:", "MXP01", "XAP01", "MAX01",
};
// Names that pass it, with the lowest and the highest digit in each place:
// the search stops there and the lump is kept.
const char *const digit_markers[] = {"E0M9", "E9M0", "MAP09", "MAP90",
                                     "MAP01X", "E1M1X"};

std::vector<add_case> add_cases()
{
    std::vector<add_case> cases = {
        {"ordinary duplicate", 1, 4,
         {"PLAYPAL", "COLORMAP", "ENDOOM", "PLAYPAL"},
         "duplicate entry: PLAYPAL\n"
         "replacing entry 0 (PLAYPAL)\n",
         slots({{"PLAYPAL", 3}, {"COLORMAP", 1}, {"ENDOOM", 2}})},
        {"ordinary duplicate at verbosity 3", 1, 3,
         {"PLAYPAL", "COLORMAP", "PLAYPAL"},
         "duplicate entry: PLAYPAL\n",
         slots({{"PLAYPAL", 2}, {"COLORMAP", 1}})},
        {"map defined twice", 1, 4,
         concat({map_block("E1M1"), map_block("E1M2"), map_block("E1M1")}),
         "duplicate entry: E1M1\n"
         "deleting entries 0 through 10 (map E1M1)\n",
         concat({map_slots("E1M2", 11), map_slots("E1M1", 22)})},
        {"MAP01 defined twice", 1, 4,
         {"MAP01", "THINGS", "LINEDEFS", "MAP02", "THINGS", "MAP01",
          "THINGS"},
         "duplicate entry: MAP01\n"
         "deleting entries 0 through 2 (map MAP01)\n",
         slots({{"MAP02", 3}, {"THINGS", 4}, {"MAP01", 5}, {"THINGS", 6}})},
        {"map-data lump repeated inside a map", 1, 4,
         {"E1M1", "THINGS", "LINEDEFS", "THINGS"}, "",
         slots({{"E1M1", 0}, {"THINGS", 1}, {"LINEDEFS", 2}})},
        {"map-data lump after the next map's marker", 1, 4,
         {"E1M1", "THINGS", "E1M2", "THINGS"}, "",
         slots({{"E1M1", 0}, {"THINGS", 1}, {"E1M2", 2}, {"THINGS", 3}})},
        {"old map is the last entry", 1, 4, {"E1M1", "THINGS", "E1M2", "E1M2"},
         "duplicate entry: E1M2\n"
         "deleting entries 2 through 2 (map E1M2)\n",
         slots({{"E1M1", 0}, {"THINGS", 1}, {"E1M2", 3}})},
        {"deletion ends at a lump that is no map data", 1, 4,
         {"E1M1", "THINGS", "MAPINFO", "LINEDEFS", "E1M1"},
         "duplicate entry: E1M1\n"
         "deleting entries 0 through 1 (map E1M1)\n",
         slots({{"MAPINFO", 2}, {"LINEDEFS", 3}, {"E1M1", 4}})},
        // GL nodes: their marker is a map marker, also for the digit test,
        // and the old map takes its own GL run along when it directly
        // follows.
        {"GL lumps stop at their own marker", 1, 4,
         {"E1M1", "GL_VERT", "GL_E1M1", "GL_VERT", "GL_E1M2", "GL_VERT"}, "",
         slots({{"E1M1", 0},
                {"GL_VERT", 1},
                {"GL_E1M1", 2},
                {"GL_VERT", 3},
                {"GL_E1M2", 4},
                {"GL_VERT", 5}})},
        {"an old map takes its GL run along", 1, 4,
         {"MAP01", "THINGS", "GL_MAP01", "GL_VERT", "GL_PVS", "MAP02",
          "MAP01"},
         "duplicate entry: MAP01\n"
         "deleting entries 0 through 4 (map MAP01)\n",
         slots({{"MAP02", 5}, {"MAP01", 6}})},
        {"a GL run of another map stays", 1, 4,
         {"E1M1", "THINGS", "GL_E1M2", "GL_VERT", "E1M1"},
         "duplicate entry: E1M1\n"
         "deleting entries 0 through 1 (map E1M1)\n",
         slots({{"GL_E1M2", 2}, {"GL_VERT", 3}, {"E1M1", 4}})},
        {"a repeated GL marker deletes its own run", 1, 4,
         {"E1M1", "GL_E1M1", "GL_VERT", "GL_E1M1", "GL_SEGS"},
         "duplicate entry: GL_E1M1\n"
         "deleting entries 1 through 2 (map GL_E1M1)\n",
         slots({{"E1M1", 0}, {"GL_E1M1", 3}, {"GL_SEGS", 4}})},
        {"EXMY does not stop the search", 1, 4,
         {"E1M1", "THINGS", "EXMY", "THINGS"}, "",
         slots({{"E1M1", 0}, {"THINGS", 1}, {"EXMY", 2}})},
        {"two blocks of one section", 1, 4,
         {"S_START", "TROOA1", "S_END", "S_START", "SARGA1", "S_END"},
         "duplicate entry: S_START\n"
         "replacing entry 0 (S_START)\n"
         "duplicate entry: S_END\n"
         "replacing entry 2 (S_END)\n",
         slots({{"S_START", 3}, {"TROOA1", 1}, {"S_END", 5}, {"SARGA1", 4}})},
        {"eight characters without NUL", 1, 4, {"PLAYPAL2", "PLAYPAL2"},
         "duplicate entry: PLAYPAL2\n"
         "replacing entry 0 (PLAYPAL2)\n",
         {{"PLAYPAL2", 1}}},
        {"a prefix is no duplicate", 1, 4, {"PLAYPAL", "PLAYPAL2", "PLAYPA"},
         "", slots({{"PLAYPAL", 0}, {"PLAYPAL2", 1}, {"PLAYPA", 2}})},
        // Bytes after the NUL do not count, but they are stored as read.
        {"bytes after the NUL", 1, 4,
         {std::string("ENDOOM\0\0", 8), std::string("ENDOOM\0X", 8)},
         "duplicate entry: ENDOOM\n"
         "replacing entry 0 (ENDOOM)\n",
         {{std::string("ENDOOM\0X", 8), 1}}},
        {"map-data lump with bytes after the NUL", 1, 4,
         {"E1M1", std::string("THINGS\0\0", 8), std::string("THINGS\0A", 8)},
         "", slots({{"E1M1", 0}, {"THINGS", 1}})},
        {"rr off keeps every duplicate", 0, 4,
         {"PLAYPAL", "PLAYPAL", "E1M1", "THINGS", "THINGS", "E1M1"}, "",
         slots({{"PLAYPAL", 0},
                {"PLAYPAL", 1},
                {"E1M1", 2},
                {"THINGS", 3},
                {"THINGS", 4},
                {"E1M1", 5}})},
    };
    for (const char *m : not_digit_markers)
        cases.push_back({m, 1, 4, {"MAP01", "THINGS", m, "THINGS"}, "",
                         slots({{"MAP01", 0}, {"THINGS", 1}, {m, 2}})});
    for (const char *m : digit_markers)
        cases.push_back(
            {m, 1, 4, {"MAP01", "THINGS", m, "THINGS"}, "",
             slots({{"MAP01", 0}, {"THINGS", 1}, {m, 2}, {"THINGS", 3}})});
    return cases;
}

TEST_F(SectionDir, AddEntryRemovesRedundantEntries)
{
    for (const add_case &c : add_cases()) {
        SCOPED_TRACE(c.label);
        options[OPT_RR].on = (unsigned char)c.rr;
        verbosity = c.verbosity;
        uint32_t core = coreleft();
        subdir *sd = newsubdir(0);
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < c.fields.size(); i++)
            add_entry(sd, make_entry(c.fields[i], (int32_t)i,
                                     100 + (int32_t)i));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        ASSERT_EQ(subdirsize(sd), (int32_t)c.after.size());
        for (size_t k = 0; k < c.after.size(); k++) {
            SCOPED_TRACE("slot " + std::to_string(k));
            EXPECT_EQ(field_of(sd->entries[k]), c.after[k].field);
            EXPECT_EQ(sd->entries[k].data_offset, c.after[k].from);
            EXPECT_EQ(sd->entries[k].size, 100 + c.after[k].from);
        }
        copy_and_kill_subdir(sd, nullptr);
        EXPECT_EQ(coreleft(), core);
    }
}

TEST_F(SectionDir, GrowsToElevenSlotsThenBySixtyFour)
{
    struct growth_case {
        int32_t initial;
        int added;
        int32_t capacity;
    };
    const growth_case cases[] = {
        {0, 0, 0}, {0, 1, 11},  {0, 11, 11}, {0, 12, 75},
        {0, 75, 75}, {0, 76, 139}, {5, 5, 5},  {5, 6, 69},
    };
    for (const growth_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.added) + " entries from capacity " +
                     std::to_string(c.initial));
        subdir *sd = newsubdir(c.initial);
        EXPECT_EQ(sd->entries == nullptr, c.initial == 0);
        for (int i = 0; i < c.added; i++)
            add_entry(sd, make_entry("L" + std::to_string(10000 + i), i, 0));
        EXPECT_EQ(sd->capacity, c.capacity);
        EXPECT_EQ(subdirsize(sd), c.added);
        for (int i = 0; i < c.added; i++)
            ASSERT_EQ(sd->entries[i].data_offset, i);
        copy_and_kill_subdir(sd, nullptr);
    }
}

TEST_F(SectionDir, AbsentDirectoryIsIgnored)
{
    add_entry(nullptr, make_entry("PLAYPAL", 0, 0));
    EXPECT_EQ(subdirsize(nullptr), 0);
    copy_and_kill_subdir(nullptr, nullptr);
}

// The records are written as they are stored, name bytes after a NUL
// included; an empty section writes nothing.
TEST_F(SectionDir, CopyAndKillWritesTheRecordsInSlotOrder)
{
    struct write_case {
        const char *label;
        int32_t capacity;
        std::vector<dir_entry> entries;
        wadtest::bytes expected;
    };
    wadtest::bytes two;
    wadtest::add32(two, 0x12345678);
    wadtest::add32(two, 7);
    for (char c : std::string("SEGS\0XYZ", 8))
        two.push_back((uint8_t)c);
    wadtest::add32(two, 0xFFFFFFFF);
    wadtest::add32(two, 0);
    for (char c : std::string("BLOCKMAP"))
        two.push_back((uint8_t)c);
    const write_case cases[] = {
        {"empty section", 0, {}, {}},
        {"slots but no entry", 5, {}, {}},
        {"two entries", 0,
         {make_entry(std::string("SEGS\0XYZ", 8), 0x12345678, 7),
          make_entry("BLOCKMAP", -1, 0)},
         two},
    };
    wadtest::temp_dir dir;
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string path = dir.path("dir.bin");
        uint32_t core = coreleft();
        subdir *sd = newsubdir(c.capacity);
        for (const dir_entry &e : c.entries)
            add_entry(sd, e);
        file_slot *out = fileopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        copy_and_kill_subdir(sd, out);
        fileclose(out);
        EXPECT_EQ(coreleft(), core);
        EXPECT_EQ(wadtest::read_file(path), c.expected);
    }
}

// The plain reading of a name key: the field's bytes up to its first NUL
// (all eight without one), byte i at bits 8i to 8i + 7, zero behind.
uint64_t reference_key(const unsigned char *field)
{
    uint64_t key = 0;
    for (int i = 0; i < NAME_SIZE && field[i] != 0; i++)
        key |= (uint64_t)field[i] << (8 * i);
    return key;
}

// name_key against the plain reading over every field of eight bytes drawn
// from a set of edge values: NUL, 1 and 0x7F and 0x80 and 0x81 and 0xFF
// (around the borrows of a word-wide zero test), letters, '?' and '*':
// 200000 fields of such bytes in a fixed pseudo-random order, then a NUL at
// every position between bytes of every kind.
TEST(NameKey, EqualsTheBytesUpToTheFirstNul)
{
    const unsigned char values[] = {0,    1,    0x7F, 0x80, 0xFF,
                                    0x81, 'A',  '?',  '*'};
    const uint64_t base = sizeof values;
    uint64_t n = 0;
    for (int round = 0; round < 200000; round++) {
        n = n * 6364136223846793005u + 1442695040888963407u;
        unsigned char field[NAME_SIZE];
        uint64_t digits = n >> 16;
        for (int i = 0; i < NAME_SIZE; i++, digits /= base)
            field[i] = values[digits % base];
        ASSERT_EQ(name_key((const char *)field), reference_key(field))
            << "field " << testing::PrintToString(
                   std::string((const char *)field, NAME_SIZE));
    }
    for (int nul = 0; nul <= NAME_SIZE; nul++) {
        for (unsigned char v : values) {
            for (unsigned char behind : values) {
                unsigned char field[NAME_SIZE];
                for (int i = 0; i < NAME_SIZE; i++)
                    field[i] = i < nul ? v : i == nul ? 0 : behind;
                if (v == 0)
                    field[0] = 'X';
                SCOPED_TRACE(std::to_string(nul) + " " + std::to_string(v) +
                             " " + std::to_string(behind));
                EXPECT_EQ(name_key((const char *)field), reference_key(field));
            }
        }
    }
    // Eight characters and no NUL: the whole field.
    EXPECT_EQ(name_key("ABCDEFGH"), 0x4847464544434241u);
    EXPECT_EQ(name_key("\xff\xff\xff\xff\xff\xff\xff\xff"), ~0ull);
    EXPECT_EQ(name_key(std::string("SEGS\0XYZ", 8).data()),
              name_key(std::string("SEGS\0\0\0\0", 8).data()));
}

// Names that share their first four characters (the frames of one sprite)
// are told apart in one section: each stays, the last of a repeated one
// replaces it, and a name repeated behind many namesakes in its first
// characters is still found.
TEST_F(SectionDir, NamesSharingTheirFirstCharactersStayApart)
{
    verbosity = 0;
    subdir *sd = newsubdir(0);
    std::vector<std::string> names;
    for (char a = 'A'; a <= 'Z'; a++)
        for (char b = '0'; b <= '8'; b++)
            names.push_back(std::string("POSS") + a + b);
    for (size_t i = 0; i < names.size(); i++)
        add_entry(sd, make_entry(names[i], (int32_t)i, 0));
    add_entry(sd, make_entry("POSSA1", 1000, 0));
    ASSERT_EQ(subdirsize(sd), (int32_t)names.size());
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(field_of(sd->entries[i]), padded(names[i]));
        EXPECT_EQ(sd->entries[i].data_offset,
                  names[i] == "POSSA1" ? 1000 : (int32_t)i);
    }
    copy_and_kill_subdir(sd, nullptr);
}

}  // namespace

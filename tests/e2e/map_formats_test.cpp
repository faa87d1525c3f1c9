// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Maps in Hexen, text (UDMF) and GL-node form, seen from the command line:
// every lump stays with its map, and a map given twice keeps only its later
// copy, GL nodes included.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "wadtest.h"

using namespace wadtest;

namespace {

// Twelve bytes that only this entry has: its name field and its input
// index. Every entry is then 4-byte aligned as it stands, and the output
// directory follows 12 bytes per written entry.
bytes own_bytes(const std::string &name, size_t index)
{
    bytes b(name.begin(), name.end());
    b.resize(8, 0);
    add32(b, (uint32_t)index);
    return b;
}

struct map_case {
    const char *label;
    std::vector<std::string> input;  // every entry is filed to maps
    std::vector<std::string> args;   // besides v4
    // Lines that add_entry prints before the filing message of an entry.
    std::map<size_t, std::string> notes;
    std::vector<size_t> output;      // input indices, in output order
};

std::vector<size_t> all_of(size_t n)
{
    std::vector<size_t> v;
    for (size_t i = 0; i < n; i++)
        v.push_back(i);
    return v;
}

const std::vector<std::string> hexen = {
    "MAP01", "THINGS", "LINEDEFS", "BEHAVIOR", "SCRIPTS",
    "MAP02", "THINGS", "LINEDEFS", "BEHAVIOR", "SCRIPTS"};
const std::vector<std::string> udmf = {
    "MAP01", "TEXTMAP", "ZNODES", "ENDMAP",
    "MAP02", "TEXTMAP", "DIALOGUE", "ENDMAP"};
const std::vector<std::string> gl_after_each_map = {
    "E1M1",    "THINGS",  "NODES",   "GL_E1M1",  "GL_VERT",  "GL_SEGS",
    "GL_SSECT", "GL_NODES", "GL_PVS", "E1M2",    "THINGS",   "NODES",
    "GL_E1M2", "GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES", "GL_PVS"};
const std::vector<std::string> gl_after_all_maps = {
    "MAP01",    "THINGS",  "NODES",    "MAP02",   "THINGS",   "NODES",
    "GL_MAP01", "GL_VERT", "GL_NODES", "GL_MAP02", "GL_VERT", "GL_NODES"};
// MAP01 with its GL nodes right behind it, MAP02, then MAP01 again without
// GL nodes.
const std::vector<std::string> map_again_without_gl = {
    "MAP01",   "THINGS",  "BEHAVIOR", "GL_MAP01", "GL_VERT", "GL_PVS",
    "MAP02",   "THINGS",  "GL_MAP02", "GL_VERT",  "MAP01",   "THINGS",
    "BEHAVIOR"};

const map_case map_cases[] = {
    {"two Hexen-format maps", hexen, {}, {}, all_of(hexen.size())},
    {"two text-format maps", udmf, {}, {}, all_of(udmf.size())},
    {"GL nodes after each map",
     gl_after_each_map, {}, {}, all_of(gl_after_each_map.size())},
    {"GL nodes together after the last map",
     gl_after_all_maps, {}, {}, all_of(gl_after_all_maps.size())},
    {"a map given again without GL nodes takes the old ones along",
     map_again_without_gl,
     {},
     {{10, "duplicate entry: MAP01\n"
           "deleting entries 0 through 5 (map MAP01)\n"}},
     {6, 7, 8, 9, 10, 11, 12}},
    {"a map given again with GL nodes",
     {"E1M1", "THINGS", "GL_E1M1", "GL_VERT", "E1M1", "THINGS", "GL_E1M1",
      "GL_VERT"},
     {},
     {{4, "duplicate entry: E1M1\n"
          "deleting entries 0 through 3 (map E1M1)\n"}},
     {4, 5, 6, 7}},
    // Standing apart from its map, a GL marker goes only when it is given
    // again itself.
    {"GL nodes after all maps, a map given again with them",
     {"E1M1", "THINGS", "E1M2", "THINGS", "GL_E1M1", "GL_VERT", "GL_E1M2",
      "GL_VERT", "E1M1", "THINGS", "GL_E1M1", "GL_VERT"},
     {},
     {{8, "duplicate entry: E1M1\n"
          "deleting entries 0 through 1 (map E1M1)\n"},
      {10, "duplicate entry: GL_E1M1\n"
           "deleting entries 2 through 3 (map GL_E1M1)\n"}},
     {2, 3, 6, 7, 8, 9, 10, 11}},
    {"rr off keeps both copies",
     map_again_without_gl, {"-rr"}, {}, all_of(map_again_without_gl.size())},
};

TEST(MapFormats, EveryLumpStaysWithItsMap)
{
    for (const map_case &c : map_cases) {
        SCOPED_TRACE(c.label);
        wad in;
        std::string sorting, writing;
        for (size_t i = 0; i < c.input.size(); i++) {
            in.entries.push_back(lump(c.input[i], own_bytes(c.input[i], i)));
            auto note = c.notes.find(i);
            if (note != c.notes.end())
                sorting += note->second;
            sorting += "added entry " + c.input[i] + " to maps\n";
        }
        for (size_t from : c.output)
            writing += "copying entry " + c.input[from] +
                       " without modifications\n";
        std::vector<std::string> args = c.args;
        args.push_back("v4");
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, in, args, &out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        long dir_offset = 12 + 12 * (long)c.output.size();
        EXPECT_EQ(r.out, completed_run(c.input.size(), sorting,
                                      c.output.size(), writing, dir_offset));
        read_wad w = parse(out);
        EXPECT_EQ(w.dir_offset, dir_offset);
        ASSERT_EQ(w.entries.size(), c.output.size());
        for (size_t k = 0; k < c.output.size(); k++) {
            SCOPED_TRACE("output entry " + std::to_string(k));
            size_t from = c.output[k];
            EXPECT_EQ(w.entries[k].name, c.input[from]);
            EXPECT_EQ(data_of(out, w.entries[k]),
                      own_bytes(c.input[from], from));
        }
    }
}

}  // namespace

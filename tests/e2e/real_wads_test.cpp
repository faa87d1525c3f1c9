// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The WADs that users have, as the README's section "Real WADs" shows
// them: a classic PWAD that closes FF_START with F_END, a port's TX_START
// block, two entries that share one data block, and BLOCKMAPs at the
// limit. Each row is one README example with its exact console, which the
// README must show; every completed run is run again over its own output
// with the same switches, which must give the same bytes. The README's
// line for a whole collection is run as it stands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wadtest.h"

using namespace wadtest;

namespace {

const std::string hint =
    " !\n\nFor a brief explanation of syntax, run tarvelin with no "
    "arguments.\n";

// What a run prints up to the end of sorting, and then.
std::string sorted(size_t entries, const std::string &then = "")
{
    return banner() + "opened in.wad ok;\nopened out.wad ok;\n" +
           "reading input directory (" + std::to_string(entries) +
           " entries)...\nsorting input directory...\n" + then;
}

bytes filled(size_t n, uint8_t from)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(from + i);
    return b;
}

// A BLOCKMAP of 128 x 127 blocks, each with an empty list: of its own
// (97544 bytes), or all pointing at one list (32524 bytes).
bytes big_blockmap(bool own_lists)
{
    const uint16_t columns = 128, rows = 127;
    const size_t blocks = (size_t)columns * rows;
    if (own_lists)
        return blockmap(columns, rows,
                        std::vector<std::vector<uint16_t>>(blocks, {0}));
    return blockmap_raw(columns, rows,
                        std::vector<uint16_t>(blocks, (uint16_t)(4 + blocks)),
                        {0, 0xFFFF});
}

const bytes flat = filled(4096, 0);
const bytes playpal = filled(768, 1);
const bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
const bytes endoom = filled(4000, 2);
const bytes things = filled(12, 3);

const std::vector<entry> classic = {lump("FF_START"), lump("FLOOR7_1", flat),
                                    lump("F_END")};
const std::vector<entry> port = {lump("PLAYPAL", playpal), lump("TX_START"),
                                 lump("WALLPIC", png), lump("TX_END"),
                                 lump("ENDOOM", endoom)};
// A PNG under a name that the lumps' picture patterns take (ST*).
const std::vector<entry> port_png = {lump("TX_START"), lump("STONE2", png),
                                     lump("TX_END")};
// Two blocks of one port's kind and one of another, with a name in
// common: one section once +is has filed them into the lumps.
const std::vector<entry> port_blocks = {
    lump("TX_START"), lump("BRICK1", text("tx1.")), lump("TX_END"),
    lump("HI_START"), lump("BRICK1", text("hi1.")), lump("HI_END"),
    lump("TX_START"), lump("BRICK2", text("tx2.")), lump("TX_END")};
// FLAT2's directory entry points at FLAT1's data, as a lump-merging
// compressor leaves identical entries.
const std::vector<entry> shared = {lump("F_START"),
                                   lump("FLAT1", flat),
                                   {"FLAT2", {}, 12, 4096},
                                   lump("F_END")};
const std::vector<entry> own_lists = {lump("MAP01"), lump("THINGS", things),
                                      lump("BLOCKMAP", big_blockmap(true))};
const std::vector<entry> shared_lists = {
    lump("MAP01"), lump("THINGS", things),
    lump("BLOCKMAP", big_blockmap(false))};

struct example {
    const char *label;
    std::vector<entry> input;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
    // A completed run: the output's entries, in order, by input index.
    std::vector<size_t> output;
    // The README shows the whole console (else only its error lines).
    bool shown_whole = false;
};

const example examples[] = {
    {"FF_START closed by F_END",
     classic,
     {},
     1,
     sorted(3),
     "parse error at F_END" + hint,
     {},
     true},
    {"FF_START closed by F_END, +is",
     classic,
     {"+is"},
     0,
     completed_run(3, "", 3, "", 4108),
     "",
     {0, 1, 2},
     true},
    {"a TX_START block",
     port,
     {},
     1,
     sorted(5),
     "unrecognized section header: TX_START" + hint,
     {},
     true},
    {"a TX_START block, +is v4",
     port,
     {"+is", "v4"},
     0,
     completed_run(5,
                   "added entry PLAYPAL to lumps\n"
                   "added unknown type entry TX_START to lumps\n"
                   "added unknown type entry WALLPIC to lumps\n"
                   "added unknown type entry TX_END to lumps\n"
                   "added entry ENDOOM to lumps\n",
                   5,
                   "copying entry PLAYPAL without modifications\n"
                   "copying entry TX_START without modifications\n"
                   "copying entry WALLPIC without modifications\n"
                   "copying entry TX_END without modifications\n"
                   "copying entry ENDOOM without modifications\n",
                   4792),
     "",
     {0, 1, 2, 3, 4},
     true},
    {"a PNG named like a status bar picture in a TX_START block, +is",
     port_png,
     {"+is"},
     0,
     completed_run(3, "", 3,
                   "WARNING: picture STONE2 has an invalid header -- not "
                   "processed\n",
                   24),
     "",
     {0, 1, 2},
     true},
    // With rr on, a name given twice in one section is a duplicate wherever
    // it stands: the later BRICK1 replaces the earlier, the second TX_START
    // and TX_END take the first ones' places, and BRICK2 comes after the
    // first TX_END.
    {"port blocks with names in common, +is",
     port_blocks,
     {"+is"},
     0,
     completed_run(9,
                   "duplicate entry: BRICK1\n"
                   "duplicate entry: TX_START\n"
                   "duplicate entry: TX_END\n",
                   6, "", 20),
     "",
     {6, 4, 8, 3, 5, 7}},
    {"port blocks with names in common, +is -rr",
     port_blocks,
     {"+is", "-rr"},
     0,
     completed_run(9, "", 9, "", 24),
     "",
     {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"two entries sharing one data block",
     shared,
     {},
     0,
     completed_run(4, "", 4, "", 8204),
     "",
     {0, 1, 2, 3},
     true},
    {"a BLOCKMAP of 97544 bytes, +rb",
     own_lists,
     {"+rb"},
     2,
     sorted(3, "writing output file data (3 entries)...\n"),
     "out of memory: will not attempt to allocate 97544 bytes\n",
     {},
     true},
    {"a BLOCKMAP of 97544 bytes, copied",
     own_lists,
     {},
     0,
     completed_run(3, "", 3, "", 97568),
     "",
     {0, 1, 2}},
    {"a BLOCKMAP whose unpacking needs more, +rb +ub",
     shared_lists,
     {"+rb", "+ub"},
     2,
     sorted(3, "writing output file data (3 entries)...\n"),
     "out of memory: will not attempt to reallocate to 66316 bytes\n",
     {}},
    {"a BLOCKMAP whose unpacking needs more, +rb",
     shared_lists,
     {"+rb"},
     0,
     completed_run(3, "", 3, "", 32548),
     "",
     {0, 1, 2}},
};

TEST(RealWads, ReadmeExamplesPrintTheirConsoleAndRunAgainUnchanged)
{
    for (const example &c : examples) {
        SCOPED_TRACE(c.label);
        wad in;
        in.entries = c.input;
        bytes image = wad_image(in);
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, in, c.args, &out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.exit_code != 0) {
            // A run that does not complete makes no output.
            EXPECT_FALSE(file_exists(dir.path("out.wad")));
            continue;
        }
        read_wad got = parse(out), given = parse(image);
        ASSERT_EQ(got.entries.size(), c.output.size());
        for (size_t k = 0; k < c.output.size(); k++) {
            SCOPED_TRACE("output entry " + std::to_string(k));
            const read_entry &from = given.entries[c.output[k]];
            EXPECT_EQ(got.entries[k].name, from.name);
            EXPECT_EQ(data_of(out, got.entries[k]), data_of(image, from));
        }
        EXPECT_EQ(out.size(), (size_t)got.dir_offset + 16 * c.output.size());

        std::vector<std::string> again = {"out.wad", "again.wad"};
        again.insert(again.end(), c.args.begin(), c.args.end());
        run_result second = run(again, dir.root);
        EXPECT_EQ(second.exit_code, 0);
        EXPECT_EQ(second.err, "");
        EXPECT_EQ(read_file(dir.path("again.wad")), out)
            << "a second run changed the output";
    }
}

// The README beside the tests, found from this file's place in the tree.
std::string readme()
{
    std::string here = __FILE__;
    std::ifstream f(here.substr(0, here.rfind("/tests/")) + "/README.md");
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// Lines as a Markdown code block shows them: indented by four blanks,
// empty lines left empty.
std::string indented(const std::string &lines)
{
    std::string block;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        block += (line.empty() ? "" : "    " + line) + "\n";
    return block;
}

TEST(RealWads, ReadmeShowsTheExamplesConsole)
{
    std::string text = readme();
    ASSERT_NE(text.find("## Real WADs\n"), std::string::npos);
    for (const example &c : examples) {
        SCOPED_TRACE(c.label);
        if (c.shown_whole) {
            std::string console = c.out.substr(banner().size()) + c.err;
            EXPECT_NE(text.find("\n" + indented(console)), std::string::npos)
                << "the README does not show:\n"
                << indented(console);
        } else if (!c.err.empty()) {
            EXPECT_NE(text.find("\n" + indented(c.err)), std::string::npos)
                << "the README does not show:\n"
                << indented(c.err);
        }
    }
}

// The one case where a second run differs: a map-data lump that stood
// outside every map is filed into the lumps, and when it comes first there
// with nothing between the maps and the lumps, the second run reads it as
// part of the last map, which already has a lump of that name.
TEST(RealWads, SecondRunTakesAStrayMapLumpIntoTheMapBeforeIt)
{
    wad in;
    in.entries = {lump("THINGS", text("aaaa")), lump("E1M1"),
                  lump("THINGS", text("bbbb"))};
    temp_dir dir;
    bytes first;
    run_result r = run_wad(dir, in, {"v4"}, &first);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              completed_run(3,
                            "added entry THINGS to lumps\n"
                            "added entry E1M1 to maps\n"
                            "added entry THINGS to maps\n",
                            3,
                            "copying entry E1M1 without modifications\n"
                            "copying entry THINGS without modifications\n"
                            "copying entry THINGS without modifications\n",
                            20));
    write_file(dir.path("in.wad"), first);
    r = run({"in.wad", "out.wad", "v4"}, dir.root);
    bytes second = read_file(dir.path("out.wad"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              completed_run(3,
                            "added entry E1M1 to maps\n"
                            "added entry THINGS to maps\n"
                            "added entry THINGS to maps\n",
                            2,
                            "copying entry E1M1 without modifications\n"
                            "copying entry THINGS without modifications\n",
                            16));
    read_wad w = parse(second);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(w.entries[1].name, "THINGS");
    EXPECT_EQ(data_of(second, w.entries[1]), text("bbbb"));
}

// The README's line for a whole collection, run as it stands with the
// built program first on the PATH, on a folder with blanks in its names,
// two WADs whose names differ only in case and a WAD named like an output
// beside another: each output under its own path in tidy, the refused WAD
// named and its output removed, and a second pass that takes no output
// for an input.
TEST(RealWads, ReadmeCollectionLineGivesEachWadAnOutputOfItsOwn)
{
    std::string page = readme();
    size_t at = page.find("\n    find . ");
    ASSERT_NE(at, std::string::npos) << "no find line in the README";
    size_t end = page.find("\n\n", at + 1);
    std::string line;
    std::istringstream block(page.substr(at + 1, end - at - 1));
    for (std::string l; std::getline(block, l);)
        line += l.substr(4) + "\n";

    temp_dir dir;
    std::string maps = dir.path("wads/My Maps"),
                old = dir.path("wads/old set");
    std::filesystem::create_directories(maps);
    std::filesystem::create_directories(old);
    wad flats, refused, one, other;
    flats.entries = shared;
    refused.entries = classic;
    one.entries = {lump("DEMO1", text("one"))};
    other.entries = {lump("DEMO1", text("other")), lump("DEMO2", text("x"))};
    write_file(maps + "/two flats.wad", wad_image(flats));
    write_file(old + "/Classic Flats.WAD", wad_image(refused));
    write_file(dir.path("wads/Map.wad"), wad_image(one));
    write_file(dir.path("wads/Map.WAD"), wad_image(other));
    write_file(dir.path("wads/Map.tidy.wad"), wad_image(flats));
    write_file(dir.path("collection.sh"), text(line));
    std::string bin = binary().substr(0, binary().rfind('/'));
    std::string cmd = "cd '" + dir.path("wads") + "' && PATH='" + bin +
                      "':\"$PATH\" sh ../collection.sh >../said 2>&1";

    const std::string said =
        "./old set/Classic Flats.WAD: exit status 1, see tidy/old set/Classic "
        "Flats.WAD.log\n";
    auto output_of = [](const wad &w) {
        temp_dir direct;
        bytes out;
        run_wad(direct, w, {}, &out);
        return out;
    };
    const std::string tidy = dir.path("wads/tidy");
    for (int pass = 1; pass <= 2; pass++) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        bytes got = read_file(dir.path("said"));
        EXPECT_EQ(std::string(got.begin(), got.end()), said);
        EXPECT_EQ(read_file(tidy + "/My Maps/two flats.wad"), output_of(flats));
        EXPECT_EQ(read_file(tidy + "/Map.wad"), output_of(one));
        EXPECT_EQ(read_file(tidy + "/Map.WAD"), output_of(other));
        EXPECT_EQ(read_file(tidy + "/Map.tidy.wad"), output_of(flats));
        EXPECT_EQ(read_file(dir.path("wads/Map.tidy.wad")), wad_image(flats))
            << "an input was written over";
        EXPECT_FALSE(file_exists(tidy + "/old set/Classic Flats.WAD"));
        bytes log = read_file(tidy + "/old set/Classic Flats.WAD.log");
        EXPECT_NE(
            std::string(log.begin(), log.end()).find("parse error at F_END !"),
            std::string::npos);
        size_t files = 0;
        for (const auto &f :
             std::filesystem::recursive_directory_iterator(dir.path("wads")))
            files += f.is_regular_file();
        EXPECT_EQ(files, 14u) << "five inputs, four outputs, five logs";
    }
}

}  // namespace

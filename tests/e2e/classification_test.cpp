// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Sorting of the input directory into sections, seen from the command line:
// marker blocks, maps, redundant entries, marker syntax errors and the size
// limit of one section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wadtest.h"

using namespace wadtest;

namespace {

// Every entry is empty, and the picture and sound branches of the data
// writer are off, so that each written entry gives exactly one "copying
// entry" line and the directory follows the header at offset 12.
const std::vector<std::string> detail = {"-rp", "-tw", "v4"};

// Makes one entry with no data from each string. The strings serve as raw name fields, so one
// built with an explicit length can carry NUL bytes, which the case whose name starts with NUL
// relies on.
wad empty_entries(const std::vector<std::string> &fields)
{
    wad w;
    for (const std::string &f : fields)
        w.entries.push_back({f, {}, {}, {}});
    return w;
}

// Takes the case's arguments by value, so the shared tables stay as they are, and puts the common
// ones behind them. The v4 matters to the expected text: add_entry reports a replacement or a
// deleted map at level 4, and a lower verbosity would leave those lines out.
std::vector<std::string> with_detail(std::vector<std::string> args)
{
    args.insert(args.end(), detail.begin(), detail.end());
    return args;
}

// Builds the data writer's console text from the expected output names. Using the output order
// here also checks that data is written in the same order as the directory lists it.
std::string copy_lines(const std::vector<std::string> &names)
{
    std::string s;
    for (const std::string &n : names)
        s += "copying entry " + n + " without modifications\n";
    return s;
}

// Keeps directory order, so comparing the result with an expected list catches a misplaced entry
// as well as a lost or extra one.
std::vector<std::string> names_of(const read_wad &w)
{
    std::vector<std::string> v;
    for (const read_entry &e : w.entries)
        v.push_back(e.name);
    return v;
}

struct sequence_case {
    const char *label;
    std::vector<std::string> input;  // raw name fields, all entries empty
    // A switch named here comes before the common ones on the command line, such as -rr to keep
    // repeats or +is to accept unknown and unmatched markers.
    std::vector<std::string> args;   // besides -rp -tw v4
    // Compared byte for byte with the console, so the spelling "enrty" in the sprites lines is
    // part of the expectation.
    std::string sorting;             // console lines while sorting
    // Can be shorter than input. With two blocks of sprites, the second S_START overwrites slot 0
    // and SARGA1 is appended at slot 3; the second S_END then overwrites slot 2. SARGA1 therefore
    // ends up behind S_END.
    std::vector<std::string> output; // output directory, in order
};

// An "added" line does not prove that an entry was kept. For a repeated map-data lump, E1M1 is
// slot 0 and THINGS slot 1; the second THINGS finds slot 1 behind the latest marker, so add_entry
// drops it although the line appears. In the repeated map case, the THINGS of E1M2 finds slot 1
// before marker slot 2 and stays. The output lists also fix the section order: maps, textures,
// sounds and musics come before lumps, and lumps before sprites and patches.
const sequence_case sequence_cases[] = {
    {"map lumps around a marker block",
     {"E1M1", "THINGS", "S_START", "TROOA1", "S_END", "LINEDEFS", "PLAYPAL"},
     {},
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n"
     "added enrty S_START to sprites\n"
     "added enrty TROOA1 to sprites\n"
     "added enrty S_END to sprites\n"
     "added entry LINEDEFS to maps\n"
     "added entry PLAYPAL to lumps\n",
     {"E1M1", "THINGS", "LINEDEFS", "PLAYPAL", "S_START", "TROOA1",
      "S_END"}},
    {"another lump ends the map",
     {"E1M1", "S_START", "S_END", "PLAYPAL", "THINGS"},
     {},
     "added entry E1M1 to maps\n"
     "added enrty S_START to sprites\n"
     "added enrty S_END to sprites\n"
     "added entry PLAYPAL to lumps\n"
     "added entry THINGS to lumps\n",
     {"E1M1", "PLAYPAL", "THINGS", "S_START", "S_END"}},
    {"map-data lumps without a map, and map markers",
     {"THINGS", "MAP01", "THINGS", "SECTORS", "MAP1", "VERTEXES"},
     {},
     "added entry THINGS to lumps\n"
     "added entry MAP01 to maps\n"
     "added entry THINGS to maps\n"
     "added entry SECTORS to maps\n"
     "added entry MAP1 to lumps\n"
     "added entry VERTEXES to lumps\n",
     {"MAP01", "THINGS", "SECTORS", "THINGS", "MAP1", "VERTEXES"}},
    {"sections by name",
     {"TEXTURE1", "PNAMES", "DSPISTOL", "MUS_E1M1", "TEXTURE2", "DPPISTOL",
      "GFRAG", "D_E1M1"},
     {},
     "added entry TEXTURE1 to textures\n"
     "added entry PNAMES to lumps\n"
     "added entry DSPISTOL to sounds\n"
     "added entry MUS_E1M1 to musics\n"
     "added entry TEXTURE2 to textures\n"
     "added entry DPPISTOL to sounds\n"
     "added entry GFRAG to sounds\n"
     "added entry D_E1M1 to musics\n",
     {"TEXTURE1", "TEXTURE2", "DSPISTOL", "DPPISTOL", "GFRAG", "MUS_E1M1",
      "D_E1M1", "PNAMES"}},
    {"inside a block the name does not count",
     {"S_START", "E1M1", "TEXTURE1", "S_END", "THINGS"},
     {},
     "added enrty S_START to sprites\n"
     "added enrty E1M1 to sprites\n"
     "added enrty TEXTURE1 to sprites\n"
     "added enrty S_END to sprites\n"
     "added entry THINGS to lumps\n",
     {"THINGS", "S_START", "E1M1", "TEXTURE1", "S_END"}},
    {"nested patch blocks",
     {"P_START", "P1_START", "WALL00_1", "P1_END", "P_END", "PLAYPAL"},
     {},
     "added entry P_START to patches\n"
     "added entry P1_START to patches\n"
     "added entry WALL00_1 to patches\n"
     "added entry P1_END to patches\n"
     "added entry P_END to patches\n"
     "added entry PLAYPAL to lumps\n",
     {"PLAYPAL", "P_START", "P1_START", "WALL00_1", "P1_END", "P_END"}},
    {"flats block",
     {"FF_START", "FLOOR0_1", "FF_END"},
     {},
     "added entry FF_START to flats\n"
     "added entry FLOOR0_1 to flats\n"
     "added entry FF_END to flats\n",
     {"FF_START", "FLOOR0_1", "FF_END"}},
    {"unknown block with is on",
     {"X_START", "XTHING", "X_END", "PLAYPAL"},
     {"+is"},
     "added unknown type entry X_START to lumps\n"
     "added unknown type entry XTHING to lumps\n"
     "added unknown type entry X_END to lumps\n"
     "added entry PLAYPAL to lumps\n",
     {"X_START", "XTHING", "X_END", "PLAYPAL"}},
    {"END marker with no open block, is on",
     {"S_END", "D_END", "PLAYPAL"},
     {"+is"},
     "added entry S_END to lumps\n"
     "added entry D_END to musics\n"
     "added entry PLAYPAL to lumps\n",
     {"D_END", "S_END", "PLAYPAL"}},
    {"entry whose name starts with NUL",
     {"E1M1", std::string("\0THINGS\0", 8), "THINGS"},
     {},
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n",
     {"E1M1", "THINGS"}},
    {"two blocks of sprites",
     {"S_START", "TROOA1", "S_END", "S_START", "SARGA1", "S_END"},
     {},
     "added enrty S_START to sprites\n"
     "added enrty TROOA1 to sprites\n"
     "added enrty S_END to sprites\n"
     "duplicate entry: S_START\n"
     "replacing entry 0 (S_START)\n"
     "added enrty S_START to sprites\n"
     "added enrty SARGA1 to sprites\n"
     "duplicate entry: S_END\n"
     "replacing entry 2 (S_END)\n"
     "added enrty S_END to sprites\n",
     {"S_START", "TROOA1", "S_END", "SARGA1"}},
    {"equal names in different sections are kept",
     {"PLAYPAL", "S_START", "PLAYPAL", "S_END"},
     {},
     "added entry PLAYPAL to lumps\n"
     "added enrty S_START to sprites\n"
     "added enrty PLAYPAL to sprites\n"
     "added enrty S_END to sprites\n",
     {"PLAYPAL", "S_START", "PLAYPAL", "S_END"}},
    {"repeated map",
     {"E1M1", "THINGS", "E1M2", "THINGS", "E1M1", "LINEDEFS"},
     {},
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n"
     "added entry E1M2 to maps\n"
     "added entry THINGS to maps\n"
     "duplicate entry: E1M1\n"
     "deleting entries 0 through 1 (map E1M1)\n"
     "added entry E1M1 to maps\n"
     "added entry LINEDEFS to maps\n",
     {"E1M2", "THINGS", "E1M1", "LINEDEFS"}},
    {"repeated map-data lump",
     {"E1M1", "THINGS", "LINEDEFS", "THINGS"},
     {},
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n"
     "added entry LINEDEFS to maps\n"
     "added entry THINGS to maps\n",
     {"E1M1", "THINGS", "LINEDEFS"}},
    {"rr off keeps repeated entries",
     {"E1M1", "THINGS", "THINGS", "E1M1"},
     {"-rr"},
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n"
     "added entry THINGS to maps\n"
     "added entry E1M1 to maps\n",
     {"E1M1", "THINGS", "THINGS", "E1M1"}},
    {"START left open",
     {"S_START", "TROOA1", "PLAYPAL"},
     {},
     "added enrty S_START to sprites\n"
     "added enrty TROOA1 to sprites\n"
     "added enrty PLAYPAL to sprites\n"
     "WARNING: unmatched _START in the input file\n",
     {"S_START", "TROOA1", "PLAYPAL"}},
};

// Checks each case twice over, through the console text and through the parsed output file, so
// that a correct log cannot hide a wrong directory.
TEST(Classification, SequencesAreFiledIntoSections)
{
    for (const sequence_case &c : sequence_cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        bytes out;
        run_result r =
            run_wad(dir, empty_entries(c.input), with_detail(c.args), &out);
        EXPECT_EQ(r.exit_code, 0);
        // The first count is what was read and the second what is written. They differ when
        // entries are dropped or replaced: the two blocks of sprites read 6 entries and write 4.
        EXPECT_EQ(r.out, completed_run(c.input.size(), c.sorting,
                                      c.output.size(), copy_lines(c.output),
                                      12));
        EXPECT_EQ(r.err, "");
        read_wad w = parse(out);
        EXPECT_EQ(w.id, "PWAD");
        EXPECT_EQ(w.entry_count, (int32_t)c.output.size());
        EXPECT_EQ(w.dir_offset, 12);
        // With no data, the file is the 12-byte header plus 16 bytes per directory record, so 4
        // kept entries give 76 bytes. Data left over from a dropped entry would show up here.
        EXPECT_EQ(out.size(), 12 + 16 * c.output.size());
        EXPECT_EQ(names_of(w), c.output);
    }
}

// A kept entry carries the data of the copy that the redundant-entry rules
// keep: the later of two lumps, the first of two map-data lumps in a map,
// and the later of two maps.
struct data_case {
    const char *label;
    std::vector<std::pair<std::string, std::string>> input;  // name, data
    std::string sorting;
    std::vector<std::pair<std::string, std::string>> output;
    // The 12 header bytes plus the data of the kept entries, since the directory follows the data.
    long dir_offset;
};

// The replaced PLAYPAL keeps its old place in front of COLORMAP but carries new2, while a repeated
// map moves to the end because its old copy is deleted and the new one appended. Dropped data is
// not written: the repeated lump has 12 bytes of input data but its directory starts at 12 + 4 + 4
// = 20, and the map-data case gives 12 + 4 = 16.
const data_case data_cases[] = {
    {"repeated lump",
     {{"PLAYPAL", "old1"}, {"COLORMAP", "cmap"}, {"PLAYPAL", "new2"}},
     "added entry PLAYPAL to lumps\n"
     "added entry COLORMAP to lumps\n"
     "duplicate entry: PLAYPAL\n"
     "replacing entry 0 (PLAYPAL)\n"
     "added entry PLAYPAL to lumps\n",
     {{"PLAYPAL", "new2"}, {"COLORMAP", "cmap"}},
     20},
    {"repeated map-data lump",
     {{"E1M1", ""}, {"THINGS", "thg1"}, {"THINGS", "thg2"}},
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n"
     "added entry THINGS to maps\n",
     {{"E1M1", ""}, {"THINGS", "thg1"}},
     16},
    {"repeated map",
     {{"E1M1", ""},
      {"THINGS", "old1"},
      {"E1M2", ""},
      {"THINGS", "e1m2"},
      {"E1M1", ""},
      {"THINGS", "new1"}},
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n"
     "added entry E1M2 to maps\n"
     "added entry THINGS to maps\n"
     "duplicate entry: E1M1\n"
     "deleting entries 0 through 1 (map E1M1)\n"
     "added entry E1M1 to maps\n"
     "added entry THINGS to maps\n",
     {{"E1M2", ""}, {"THINGS", "e1m2"}, {"E1M1", ""}, {"THINGS", "new1"}},
     20},
};

// Names alone cannot tell which of two equal entries survived, so the copies hold different text
// and the data is read back from the output.
TEST(Classification, KeptEntriesCarryTheKeptCopysData)
{
    for (const data_case &c : data_cases) {
        SCOPED_TRACE(c.label);
        wad in;
        for (const auto &e : c.input)
            in.entries.push_back({e.first, text(e.second), {}, {}});
        std::vector<std::string> names;
        for (const auto &e : c.output)
            names.push_back(e.first);
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, in, detail, &out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, completed_run(c.input.size(), c.sorting,
                                      c.output.size(), copy_lines(names),
                                      c.dir_offset));
        EXPECT_EQ(r.err, "");
        read_wad w = parse(out);
        EXPECT_EQ(w.dir_offset, c.dir_offset);
        // Stops the test on a mismatch, because the loop below indexes the parsed entries by the
        // expected count and would run past the end of a shorter directory.
        ASSERT_EQ(w.entry_count, (int32_t)c.output.size());
        for (size_t k = 0; k < c.output.size(); k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(w.entries[k].name, c.output[k].first);
            // Reads the bytes through the entry's own directory record, so a wrong offset or size
            // fails here too.
            EXPECT_EQ(data_of(out, w.entries[k]), text(c.output[k].second));
        }
    }
}

// A marker out of place ends the run with a syntax error once the entries
// before it have been filed; no output is made.
struct error_case {
    const char *label;
    std::vector<std::string> input;
    std::vector<std::string> args;
    // An END marker's own "added" line belongs here, since it is printed before the error. An
    // unknown START marker gets no such line: the X_START case stops after PLAYPAL.
    std::string sorting;
    std::string err;
};

// Has to stay above error_cases: objects at namespace scope in one file are initialized in order
// of definition, and the table joins this string into its messages at start-up.
const std::string hint =
    " !\n\nFor a brief explanation of syntax, run tarvelin with no "
    "arguments.\n";

// strstkpop compares the names up to the first underscore. FF_START and F_END agree on the first
// F, then differ at F against the underscore, so it returns -1. With an empty stack it returns 1
// while the is option is off; the same S_END and D_END pass with +is in sequence_cases.
const error_case error_cases[] = {
    {"END marker of another prefix",
     {"FF_START", "F_END", "PLAYPAL"},
     {},
     "added entry FF_START to flats\n"
     "added entry F_END to flats\n",
     "parse error at F_END" + hint},
    {"END marker of another block",
     {"P_START", "WALL00_1", "S_END", "P_END"},
     {},
     "added entry P_START to patches\n"
     "added entry WALL00_1 to patches\n"
     "added entry S_END to patches\n",
     "parse error at S_END" + hint},
    {"unknown block letter",
     {"PLAYPAL", "X_START", "XTHING", "X_END"},
     {},
     "added entry PLAYPAL to lumps\n",
     "unrecognized section header: X_START" + hint},
    {"END marker with no open block",
     {"S_END", "PLAYPAL"},
     {},
     "added entry S_END to lumps\n",
     "parse error at S_END" + hint},
    {"END marker filed by its name",
     {"D_END", "PLAYPAL"},
     {},
     "added entry D_END to musics\n",
     "parse error at D_END" + hint},
};

TEST(Classification, MarkersOutOfPlaceAreSyntaxErrors)
{
    for (const error_case &c : error_cases) {
        SCOPED_TRACE(c.label);
        wad in = empty_entries(c.input);
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, in, with_detail(c.args), &out);
        // Syntax errors exit with 1, while running out of memory exits with 2 in the limit tests
        // below.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, banner() + "opened in.wad ok;\n"
                                    "opened out.wad ok;\n"
                                    "reading input directory (" +
                             std::to_string(c.input.size()) +
                             " entries)...\n"
                             "sorting input directory...\n" +
                             c.sorting);
        EXPECT_EQ(r.err, c.err);
        // The console has already reported out.wad as opened, so its text cannot show whether a
        // file remains; the directory has to be checked.
        EXPECT_FALSE(file_exists(dir.path("out.wad"))) << "a refused run made an output";
    }
}

// One section's directory is a block of at most 65535 bytes: 4043 entries
// fit, the 4044th asks for 4107 slots.
TEST(Classification, OneSectionHoldsAtMost4043Entries)
{
    struct limit_case {
        int count;
        int exit_code;
        std::string tail;  // console after "sorting input directory..."
        std::string err;
    };
    // The capacity starts at 11 and grows by 64, so 63 steps give 11 + 63 * 64 = 4043 slots, or
    // 64688 bytes. The next step asks for 4107 * 16 = 65712 bytes, which is over the limit.
    // Changing either growth constant moves these counts.
    const limit_case cases[] = {
        {4043, 0,
         "writing output file data (4043 entries)...\n"
         "writing output directory at 12...\n"
         "All done !\n",
         ""},
        {4044, 2, "", "out of memory: will not attempt to reallocate to "
                      "65712 bytes\n"},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::string> names;
        // The names must differ, or redundant-entry removal would replace entries instead of
        // filling the section. Adding 10000 and cutting the first digit pads with zeros: 7 becomes
        // 10007, then LUMP0007, which fills the 8-byte name field exactly.
        for (int i = 0; i < c.count; i++)
            names.push_back("LUMP" + std::to_string(10000 + i).substr(1));
        wad in = empty_entries(names);
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, in, {}, &out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, banner() + "opened in.wad ok;\n"
                                    "opened out.wad ok;\n"
                                    "reading input directory (" +
                             std::to_string(c.count) +
                             " entries)...\n"
                             "sorting input directory...\n" +
                             c.tail);
        EXPECT_EQ(r.err, c.err);
        if (c.exit_code != 0) {
            EXPECT_FALSE(file_exists(dir.path("out.wad")));
            // The failed run has no output to parse, so the checks below apply to the run that
            // fits.
            continue;
        }
        read_wad w = parse(out);
        EXPECT_EQ(w.entry_count, c.count);
        EXPECT_EQ(out.size(), 12 + 16 * (size_t)c.count);
        // All the names land in one section and none repeats, so the input order must come back
        // unchanged.
        EXPECT_EQ(names_of(w), names);
    }
}

// The stack of open START markers is a block of at most 65535 bytes, 8 for
// each marker in every build: 8191 open blocks fit, the 8192nd does not.
// (Each S_START after the first replaces the one before it in the sprites,
// so that no section fills first.)
TEST(Classification, AtMost8191MarkerBlocksAreOpenAtOnce)
{
    struct nesting_case {
        int count;
        int exit_code;
        std::string tail;  // the console's last line
        std::string err;
    };
    // strstkpush adds one slot at a time once the stack is full, so the limit is met exactly: 8191
    // * 8 = 65528 bytes fit, and 8192 * 8 = 65536 do not. The markers left open do not make the
    // first run fail.
    const nesting_case cases[] = {
        {8191, 0, "All done !\n", ""},
        {8192, 2, "duplicate entry: S_START\n",
         "out of memory: will not attempt to reallocate to 65536 bytes\n"},
    };
    for (const nesting_case &c : cases) {
        SCOPED_TRACE(c.count);
        // The repeats collapse to one sprites entry, but the stack still gets a copy of the name
        // for each of them.
        wad in = empty_entries(std::vector<std::string>(c.count, "S_START"));
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, in, {}, &out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // Guards the subtraction below: the sizes are unsigned, so output shorter than the tail
        // would wrap round and make substr throw.
        ASSERT_GE(r.out.size(), c.tail.size());
        // Just the end is compared, as the text before it holds a duplicate line for nearly every
        // marker. The replacement line is missing from the expected tail because it needs
        // verbosity 4.
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace

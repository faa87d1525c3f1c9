// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Hostile and broken input: directories and entry data that the file
// cannot hold, sizes of 0 and below, pictures and BLOCKMAPs whose structure
// leaves the entry, deep marker nesting, and files that cannot be used.
// Every run ends with one of the program's own messages and exit codes and
// leaves the input unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "wadtest.h"

using namespace wadtest;

namespace
{

// An entry whose directory record gives size instead of its data's length.
entry sized(entry e, int32_t size)
{
    e.size = size;
    return e;
}

// An entry whose directory record points at offset instead of its data.
entry placed_at(entry e, int32_t offset)
{
    e.offset = offset;
    return e;
}


wad wad_of(const std::vector<entry> &entries)
{
    wad w;
    w.entries = entries;
    return w;
}

struct completed_case {
    const char *what;
    std::vector<entry> input;
    std::vector<std::string> args;
    std::string warnings;  // the data writer's lines at verbosity 3
    wad output;            // the whole expected output, as a WAD image
};

void check_completed(const std::vector<completed_case> &cases)
{
    for (const completed_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, wad_of(c.input), c.args, &out);
        const bytes want = wad_image(c.output);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, completed_run(c.input.size(), "",
                                       c.output.entries.size(), c.warnings,
                                       (long)read32(want, 8)));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(out, want);
    }
}

// A directory record expected in the output: name, offset and size, no
// data of its own.
entry record(const std::string &name, int32_t offset, int32_t size)
{
    return placed_at(sized(lump(name), size), offset);
}

}  // namespace

// Runs that end with a seek or read failure: the message names the call,
// and no output is made.
TEST(BrokenInput, DirectoriesAndDataThatTheFileDoesNotHold)
{
    const bytes pic = picture(1, 1, 0, 0, {{{0, {7}}}});
    const bytes bm = blockmap(1, 1, {{1}});
    wad half_record = wad_of({lump("DEMO1", text("abcd")),
                              lump("DEMO2", text("efgh"))});
    bytes half_record_image = wad_image(half_record);
    half_record_image.resize(half_record_image.size() - 8);
    wad negative_dir = wad_of({lump("DEMO1", text("abcd"))});
    negative_dir.dir_offset = -16;
    // The sound's data starts three bytes before the end of the file: 12
    // bytes of header, 3 of DPGOOD, 0 of the sound, two directory records.
    const int32_t three_before_end = 12 + 3 + 2 * 16 - 3;

    struct failure_case {
        const char *what;
        bytes input;
        std::vector<std::string> args;
        std::string err;
    };
    auto image = [](const std::vector<entry> &entries) {
        return wad_image(wad_of(entries));
    };
    const std::string read = "file IO error: error reading ";
    const std::string seek = "file IO error: error fseeking to ";
    const std::vector<entry> negative_lump = {
        lump("GOOD", text("abc")), placed_at(lump("DEMO1", text("x")), -4)};
    const std::vector<entry> negative_picture = {
        lump("GOOD", text("abc")), placed_at(lump("TITLEPIC", pic), -4)};
    const std::vector<entry> negative_sound = {
        lump("DPGOOD", text("abc")),
        placed_at(lump("DSPISTOL", sound(3, 1, {1})), -4)};
    const std::vector<entry> negative_blockmap = {
        lump("E1M1", text("abc")), placed_at(lump("BLOCKMAP", bm), -4)};
    const std::vector<entry> near_2g = {
        placed_at(sized(lump("DEMO1", text("x")), 256), INT32_MAX - 15)};
    const std::vector<entry> sound_cut = {
        lump("DPGOOD", text("abc")),
        placed_at(sized(lump("DSPISTOL"), 8), three_before_end)};
    const failure_case cases[] = {
        {"a directory that ends half-way through a record",
         half_record_image, {},
         read + "2 16-byte entries at 20 from file in.wad\n"},
        {"a directory at a negative offset", wad_image(negative_dir), {},
         seek + "-16 in file in.wad\n"},
        {"an unchanged copy from a negative offset", image(negative_lump),
         {}, seek + "-4 in file in.wad\n"},
        {"a picture at a negative offset", image(negative_picture), {},
         seek + "-4 in file in.wad\n"},
        {"a sound at a negative offset", image(negative_sound), {},
         seek + "-4 in file in.wad\n"},
        {"a BLOCKMAP at a negative offset", image(negative_blockmap),
         {"+rb"}, seek + "-4 in file in.wad\n"},
        {"data just below 2 GB, far past the end", image(near_2g), {},
         read + "1 256-byte entries at 2147483632 from file in.wad\n"},
        {"a sound header cut short by the end of the file", image(sound_cut),
         {}, read + "1 8-byte entries at 44 from file in.wad\n"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.path("in.wad"), c.input);
        std::vector<std::string> args = {"in.wad", "out.wad", "v1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run(args, dir.root);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names_in(dir.root), std::vector<std::string>{"in.wad"})
            << "a failed run left a file";
        EXPECT_EQ(read_file(dir.path("in.wad")), c.input) << "the input changed";
    }
}

// An entry of size 0 or below gets no data, keeps its size and takes the
// current output position, in every branch of the data writer.
TEST(BrokenInput, SizesOfZeroAndBelowInEveryBranch)
{
    const std::string short_pic = " is too short -- not processed\n";
    check_completed({
        {"pictures",
         {sized(lump("TITLEPIC"), 0), sized(lump("STBAR"), -1),
          lump("PLAYPAL", text("abcd"))},
         {},
         "WARNING: picture TITLEPIC" + short_pic +
             "WARNING: picture STBAR" + short_pic,
         wad_of({record("TITLEPIC", 12, 0), record("STBAR", 12, -1),
                 lump("PLAYPAL", text("abcd"))})},
        {"BLOCKMAPs",
         {lump("E1M1"), sized(lump("BLOCKMAP"), 0), lump("E1M2"),
          sized(lump("BLOCKMAP"), -8)},
         {"+rb"},
         "WARNING: blockmap from E1M1" + short_pic +
             "WARNING: blockmap from E1M2" + short_pic,
         wad_of({record("E1M1", 12, 0), record("BLOCKMAP", 12, 0),
                 record("E1M2", 12, 0), record("BLOCKMAP", 12, -8)})},
        {"sounds",
         {sized(lump("DSPISTOL"), 0), sized(lump("DSSHOTGN"), INT_MIN),
          lump("DSPOSIT", sound(3, 1, {9}))},
         {},
         "WARNING: WAV sound DSPISTOL" + short_pic +
             "WARNING: WAV sound DSSHOTGN" + short_pic,
         wad_of({record("DSPISTOL", 12, 0), record("DSSHOTGN", 12, INT_MIN),
                 lump("DSPOSIT", sound(3, 1, {9}))})},
        {"unchanged copies",
         {sized(lump("DEMO1", text("ab")), 0),
          sized(lump("DEMO2", text("cd")), -2), lump("DEMO3", text("efgh"))},
         {},
         "",
         wad_of({record("DEMO1", 12, 0), record("DEMO2", 12, -2),
                 lump("DEMO3", text("efgh"))})},
    });
}

// Structure that leaves the entry counts as an invalid header: a warning,
// and the entry goes out exactly as it came in. The rebuilders never read
// outside the entry (the sanitizer build runs these too).
TEST(BrokenInput, PicturesAndBlockmapsWhoseStructureLeavesTheEntry)
{
    const std::string bad_pic =
        "WARNING: picture TITLEPIC has an invalid header -- not processed\n";
    const std::string bad_bm =
        "WARNING: blockmap from E1M1 has an invalid header -- not processed\n";
    auto pic_case = [](const char *what, const bytes &pic,
                       const std::string &warnings) {
        const std::vector<entry> entries = {lump("TITLEPIC", pic)};
        return completed_case{what, entries, {}, warnings, wad_of(entries)};
    };
    auto bm_case = [](const char *what, const bytes &bm,
                      const std::string &warnings) {
        const std::vector<entry> entries = {lump("E1M1"),
                                            lump("BLOCKMAP", bm)};
        return completed_case{what, entries, {"+rb"}, warnings,
                              wad_of(entries)};
    };
    bytes last_word_cut = blockmap_raw(1, 1, {6}, {0xFFFF});
    last_word_cut.push_back(0xFF);  // word 6 would be bytes 12 and 13
    check_completed({
        pic_case("the last column has no 255",
                 picture_raw(1, 1, 0, 0, {12}, {0, 2, 0, 7, 7, 0}), bad_pic),
        pic_case("a post starts at the last byte",
                 picture_raw(1, 1, 0, 0, {12}, {0}), bad_pic),
        pic_case("a column offset of 2^32 - 1",
                 picture_raw(1, 1, 0, 0, {0xFFFFFFFFu}, {255}), bad_pic),
        pic_case("the second of two columns leaves the entry",
                 picture_raw(2, 1, 0, 0, {16, 17}, {255}), bad_pic),
        pic_case("a column that ends on the last byte is rebuilt",
                 picture_raw(1, 1, 0, 0, {12}, {0, 1, 0, 9, 0, 255}), ""),
        bm_case("a block offset past the entry",
                blockmap_raw(1, 1, {100}, {0xFFFF}), bad_bm),
        bm_case("a block offset at the entry's last byte", last_word_cut,
                bad_bm),
        bm_case("the last list has no 0xFFFF",
                blockmap_raw(2, 1, {6, 7}, {0xFFFF, 1, 2}), bad_bm),
        bm_case("a list that ends on the last word is rebuilt",
                blockmap(1, 1, {{3}}), ""),
    });
}

TEST(BrokenInput, MarkerBlocksNested1000DeepPass)
{
    std::vector<entry> entries(1000, lump("F_START"));
    entries.push_back(lump("FLOOR1", text("abcd")));
    entries.insert(entries.end(), 1000, lump("F_END"));
    // Without redundant-entry removal every marker stays, in order, so the
    // output is the input.
    check_completed({{"1000 flat blocks", entries, {"-rr"}, "",
                      wad_of(entries)}});
}

TEST(BrokenInput, FilesThatCannotBeUsed)
{
    const wad w = wad_of({lump("DEMO1", text("abcd"))});
    const bytes input = wad_image(w);
    struct file_case {
        const char *what;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const file_case cases[] = {
        {"an input that is a directory", {"sub", "out.wad"},
         banner() + "opened sub ok;\n",
         "file IO error: error reading 12 1-byte entries at 0 from file "
         "sub\n"},
        // The writes are gathered and go out when the input is closed,
        // after the data; the first one refused is the header's
        // placeholder.
        {"an output on a full device", {"in.wad", "/dev/full"},
         banner() +
             "opened in.wad ok;\n"
             "opened /dev/full ok;\n"
             "reading input directory (1 entries)...\n"
             "sorting input directory...\n"
             "writing output file data (1 entries)...\n",
         "file IO error: error writing 1 12-byte entries at 0 to file "
         "/dev/full\n"},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.path("in.wad"), input);
        ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0755), 0);
        run_result r = run(c.args, dir.root);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Nothing was created beside the input: the output is refused
        // before it is opened, or lives on the device.
        EXPECT_EQ(names_in(dir.root),
                  (std::vector<std::string>{"in.wad", "sub"}));
        EXPECT_EQ(read_file(dir.path("in.wad")), input);
    }
}

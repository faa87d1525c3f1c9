// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// A whole run over a WAD that holds every kind of entry, checked entry by
// entry: the output directory is the kept entries in section order, each
// entry's bytes lie where its record says, and the header describes the
// file exactly.
#include <gtest/gtest.h>

#include "wadtest.h"

using namespace wadtest;

namespace
{

// Runs the program once over a hand-built WAD and compares the console, the directory and the data
// bytes with values worked out by hand. The input goes through run_wad, which yields the exit
// code, both console streams and the output image; parse then splits that image into its directory
// records for the checks. This helper lengthens a lump by bytes that nothing inside it refers to,
// so the same lump without them can serve as the expected result.
bytes with_tail(bytes b, size_t n)
{
    // The filler is not zero because the alignment fill checked at the end is: a tail left in the
    // output cannot pass for fill.
    b.insert(b.end(), n, 0xEE);
    return b;
}

} // namespace

// The lumps come in pairs where the program should change them, one form as given and one as
// expected. The console, the sizes and the offsets all depend on those forms, so a change to one
// lump's length moves each later offset in the table and may alter the console text too.
TEST(WholeRun, EveryKindOfEntryAtVerbosity4)
{
    // Pictures: TROOA1's two columns differ, so it comes out as it went
    // in; WALL00_1 has 4 bytes that no column reaches; TITLEPIC's columns
    // 0 and 2 share an offset and column 1 repeats their contents.
    const bytes troo = picture(2, 3, 0, 0, {{{0, {1, 2, 3}}}, {{1, {4, 5}}}});
    // Each column takes 7 bytes, a post with two pixels plus its end mark, so the picture is 8 + 2
    // * 4 + 14 = 30 bytes, and 34 once the tail is added.
    const bytes wall = picture(2, 2, 0, 0, {{{0, {6, 7}}}, {{0, {8, 9}}}});
    const bytes col = column_bytes({{0, {9}}});
    bytes two_cols = col;
    two_cols.insert(two_cols.end(), col.begin(), col.end());
    // Offsets count from the start of the picture: 8 header bytes and three 4-byte offsets put the
    // first column at 20, and its 6 bytes put the second at 26. With the tail the lump is 20 + 12
    // + 4 = 36 bytes; packed it is 20 + 6 = 26.
    const bytes title = picture_raw(3, 2, 0, 0, {20, 26, 20}, two_cols);
    const bytes title_packed = picture_raw(3, 2, 0, 0, {20, 20, 20}, col);
    // BLOCKMAPs: E1M1's blocks 0 and 1 have equal lists at two offsets and
    // block 2 shares block 0's; one word at the end is reached by none.
    bytes e1m1_bm = blockmap_raw(2, 2, {8, 11, 8, 14},
                                 {1, 2, 0xFFFF, 1, 2, 0xFFFF, 3, 0xFFFF});
    // Offsets and lists are counted in 16-bit words. Four header words and four offsets put the
    // first list at word 8, and 16 words plus this unreached one make 34 bytes. Packing leaves 8 +
    // 5 = 13 words, or 26 bytes.
    add16(e1m1_bm, 0x1234);
    const bytes e1m1_bm_packed =
        blockmap_raw(2, 2, {8, 8, 8, 11}, {1, 2, 0xFFFF, 3, 0xFFFF});
    // One block has no other list to share, so this map is expected back unchanged although it
    // goes through the same processing as the one above.
    const bytes e1m2_bm = blockmap(1, 1, {{5}});
    // The sound declares 4 samples but carries 6 bytes of them, so only the 8-byte header and
    // "abcd" are expected to remain, 12 bytes in all.
    const bytes pistol = sound(3, 4, text("abcdef"));
    bytes flat(64);
    for (size_t i = 0; i < flat.size(); i++)
        flat[i] = (uint8_t)(0x60 + i % 8);

    wad w;
    // Of these 29 entries 22 remain. The first PNAMES goes, as do the five entries of the first
    // E1M1, whose second THINGS already leaves only four in the section when the map is deleted,
    // and the entry with an empty name, which is dropped without a console line.
    w.entries = {
        lump("PNAMES", text("old-pnames")),
        lump("E1M1", {}),
        lump("THINGS", text("things-1")),
        lump("LINEDEFS", text("linedefs-1")),
        lump("THINGS", text("repeated")),
        lump("BLOCKMAP", text("old-blockmap")),
        lump("DSPISTOL", pistol),
        lump("S_START", {}),
        lump("TROOA1", troo),
        lump("S_END", {}),
        lump("D_E1M1", text("MUS\x1a-score")),
        lump("TEXTURE1", text("texture-defs")),
        lump("E1M2", {}),
        lump("THINGS", text("things-2")),
        lump("BLOCKMAP", e1m2_bm),
        lump("TITLEPIC", with_tail(title, 4)),
        lump("F_START", {}),
        lump("FLOOR0_1", flat),
        lump("F_END", {}),
        lump("P_START", {}),
        lump("WALL00_1", with_tail(wall, 4)),
        lump("P_END", {}),
        lump("DPPISTOL", text("pc-speaker")),
        lump(std::string(8, '\0'), text("unnamed")),
        lump("PNAMES", text("new-pnames")),
        lump("GENMIDI", text("genmidi")),
        lump("E1M1", {}),
        lump("THINGS", text("things-3")),
        lump("BLOCKMAP", e1m1_bm),
    };

    // One expected directory record with its data. The name must have at most 8 characters, the
    // width of the directory field.
    struct kept {
        const char *name;
        int32_t offset;
        bytes data;
    };
    // A repeated lump keeps its old place, so PNAMES still stands before TITLEPIC, while a
    // repeated map moves to the end of the maps, so E1M2 comes before E1M1. Data starts at
    // multiples of 4: E1M1's BLOCKMAP ends at 44 + 26 = 70 and TEXTURE1 starts at 72. An empty
    // entry takes no room and has the same offset as the one after it.
    const kept want[] = {
        {"E1M2", 12, {}},
        {"THINGS", 12, text("things-2")},
        {"BLOCKMAP", 20, e1m2_bm},
        {"E1M1", 36, {}},
        {"THINGS", 36, text("things-3")},
        {"BLOCKMAP", 44, e1m1_bm_packed},
        {"TEXTURE1", 72, text("texture-defs")},
        {"DSPISTOL", 84, bytes(pistol.begin(), pistol.begin() + 12)},
        {"DPPISTOL", 96, text("pc-speaker")},
        {"D_E1M1", 108, text("MUS\x1a-score")},
        {"PNAMES", 120, text("new-pnames")},
        {"TITLEPIC", 132, title_packed},
        {"GENMIDI", 160, text("genmidi")},
        {"S_START", 168, {}},
        {"TROOA1", 168, troo},
        {"S_END", 200, {}},
        {"P_START", 200, {}},
        {"WALL00_1", 200, wall},
        {"P_END", 232, {}},
        {"F_START", 232, {}},
        {"FLOOR0_1", 232, flat},
        {"F_END", 296, {}},
    };
    // FLOOR0_1 ends at 232 + 64 = 296, already a multiple of 4, so no fill comes before the
    // directory.
    const int32_t dir_at = 296;
    const size_t kept_count = sizeof want / sizeof want[0];

    temp_dir dir;
    bytes out;
    // The packed forms and the console text hold for this set of switches; v4 brings the line for
    // each entry.
    run_result r = run_wad(dir, w, {"+rb", "+pb", "+pp", "v4"}, &out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // Sorting lines follow the input order and writing lines the output order, and the whole text
    // is compared at once, so one moved line fails the check.
    EXPECT_EQ(r.out, banner() +
                         "opened in.wad ok;\n"
                         "opened out.wad ok;\n"
                         "reading input directory (29 entries)...\n"
                         "sorting input directory...\n"
                         "added entry PNAMES to lumps\n"
                         "added entry E1M1 to maps\n"
                         "added entry THINGS to maps\n"
                         "added entry LINEDEFS to maps\n"
                         "added entry THINGS to maps\n"
                         "added entry BLOCKMAP to maps\n"
                         "added entry DSPISTOL to sounds\n"
                         "added enrty S_START to sprites\n"
                         "added enrty TROOA1 to sprites\n"
                         "added enrty S_END to sprites\n"
                         "added entry D_E1M1 to musics\n"
                         "added entry TEXTURE1 to textures\n"
                         "added entry E1M2 to maps\n"
                         "added entry THINGS to maps\n"
                         "added entry BLOCKMAP to maps\n"
                         "added entry TITLEPIC to lumps\n"
                         "added entry F_START to flats\n"
                         "added entry FLOOR0_1 to flats\n"
                         "added entry F_END to flats\n"
                         "added entry P_START to patches\n"
                         "added entry WALL00_1 to patches\n"
                         "added entry P_END to patches\n"
                         "added entry DPPISTOL to sounds\n"
                         "duplicate entry: PNAMES\n"
                         "replacing entry 0 (PNAMES)\n"
                         "added entry PNAMES to lumps\n"
                         "added entry GENMIDI to lumps\n"
                         "duplicate entry: E1M1\n"
                         "deleting entries 0 through 3 (map E1M1)\n"
                         "added entry E1M1 to maps\n"
                         "added entry THINGS to maps\n"
                         "added entry BLOCKMAP to maps\n"
                         "writing output file data (22 entries)...\n"
                         "copying entry E1M2 without modifications\n"
                         "copying entry THINGS without modifications\n"
                         "processing blockmap from E1M2\n"
                         "copying entry E1M1 without modifications\n"
                         "copying entry THINGS without modifications\n"
                         "processing blockmap from E1M1\n"
                         "block 1 is identical to block 0\n"
                         "length of blockmap from E1M1 changed from 34 to "
                         "26\n"
                         "copying entry TEXTURE1 without modifications\n"
                         "processing WAV sound DSPISTOL\n"
                         "sound entry DSPISTOL truncated\n"
                         "copying entry DPPISTOL without modifications\n"
                         "copying entry D_E1M1 without modifications\n"
                         "copying entry PNAMES without modifications\n"
                         "processing picture TITLEPIC\n"
                         "block 1 is identical to block 0\n"
                         "length of picture TITLEPIC changed from 36 to 26\n"
                         "copying entry GENMIDI without modifications\n"
                         "copying entry S_START without modifications\n"
                         "processing picture TROOA1\n"
                         "copying entry S_END without modifications\n"
                         "copying entry P_START without modifications\n"
                         "processing picture WALL00_1\n"
                         "length of picture WALL00_1 changed from 34 to 30\n"
                         "copying entry P_END without modifications\n"
                         "copying entry F_START without modifications\n"
                         "copying entry FLOOR0_1 without modifications\n"
                         "copying entry F_END without modifications\n"
                         "writing output directory at 296...\n"
                         "All done !\n");

    read_wad got = parse(out);
    EXPECT_EQ(got.id, "PWAD");
    EXPECT_EQ(got.entry_count, (int32_t)kept_count);
    EXPECT_EQ(got.dir_offset, dir_at);
    // Nothing follows the directory.
    EXPECT_EQ(out.size(), (size_t)dir_at + 16 * kept_count);
    // The loop indexes both lists by the same number, so a wrong count has to stop the test here.
    ASSERT_EQ(got.entries.size(), kept_count);
    int32_t end = 12;
    for (size_t i = 0; i < kept_count; i++) {
        const kept &k = want[i];
        const read_entry &e = got.entries[i];
        SCOPED_TRACE(std::to_string(i) + " " + k.name);
        // The raw 8-byte field is compared, so stray bytes after a short name are caught: "E1M2"
        // needs four zero bytes behind it, "FLOOR0_1" none.
        EXPECT_EQ(e.field,
                  std::string(k.name) + std::string(8 - strlen(k.name), '\0'));
        EXPECT_EQ(e.offset, k.offset);
        // The recorded size leaves out the fill: TROOA1 has 31 bytes from 168, and S_END starts at
        // 200.
        EXPECT_EQ(e.size, (int32_t)k.data.size());
        EXPECT_EQ(data_of(out, e), k.data);
        // Between the previous entry's end and this one only the
        // alignment fill: fewer than 4 zero bytes.
        ASSERT_GE(e.offset, end);
        EXPECT_LT(e.offset - end, 4);
        // The assertion on the offset has to come first, since an entry that overlapped the
        // previous one would give a reversed range here.
        EXPECT_EQ(bytes(out.begin() + end, out.begin() + e.offset),
                  bytes((size_t)(e.offset - end), 0));
        end = e.offset + e.size;
    }
    // With the gaps checked one by one, this closes the chain: header, data and directory account
    // for the file with no unexplained bytes.
    EXPECT_EQ(end, dir_at);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

#include "corpus.h"

namespace fuzzcorpus {

using wadtest::bytes;
using wadtest::entry;
using wadtest::wad;
using wadtest::lump;

// The place of a name is the number of its bit in the option word: arguments() tests bit 0 for
// "rr" and bit 9 for "is". A new name in the middle would shift the meaning of every stored input
// after it, and the loop there counts to ten by hand.
static const char *const option_names[] = {"rr", "tw", "rb", "pb", "ub",
                                           "rp", "pp", "up", "al", "is"};

// Reads back what encode() puts in front of the image: two bytes of options, low byte first, then
// the WAD from *wad_start on. The bytes 0x34 0x12 give the word 0x1234.
unsigned decode(const bytes &input, size_t *wad_start)
{
    // Too short to hold an option word, so all of the input, even a single byte or none, counts as
    // the WAD and runs with fixed options.
    if (input.size() < 2) {
        *wad_start = 0;
        return DEFAULTS | level(3);
    }
    *wad_start = 2;
    return (unsigned)input[0] | (unsigned)input[1] << 8;
}

// Spells out each switch as on or off, so no argument depends on the program's own defaults. The
// word 0x1001 gives "+rr", then nine names with "-", then "v4".
std::vector<std::string> arguments(unsigned word)
{
    std::vector<std::string> args;
    for (unsigned i = 0; i < 10; i++)
        args.push_back((word >> i & 1u ? "+" : "-") +
                       std::string(option_names[i]));
    // Bits 10 to 12 hold the level, which can therefore be 0 to 7. Bits 13 to 15 are ignored, so
    // words that differ only there give the same arguments.
    args.push_back("v" + std::to_string(word >> 10 & 7u));
    return args;
}

// Only the low 16 bits of the word are kept; decode() returns them unchanged.
bytes encode(unsigned word, const bytes &image)
{
    bytes b;
    b.reserve(2 + image.size());
    b.push_back((uint8_t)word);
    b.push_back((uint8_t)(word >> 8));
    b.insert(b.end(), image.begin(), image.end());
    return b;
}

bytes encode(unsigned word, const wad &w)
{
    return encode(word, wadtest::wad_image(w));
}

// ------------------------------------------------------------- fixtures

static bytes filled(size_t n, uint8_t v) { return bytes(n, v); }

// Overwrites bytes in place and doesn't grow the vector: at + 1 must already lie inside it.
static void put_le16(bytes &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

// The low half goes first, so 0x00FFFF00 is stored as 00 FF FF 00.
static void put_le32(bytes &b, size_t at, uint32_t v)
{
    put_le16(b, at, (uint16_t)v);
    put_le16(b, at + 2, (uint16_t)(v >> 16));
}

// Four columns: 0 and 2 share one offset, 3 repeats 1's contents.
static bytes shared_picture()
{
    bytes a = wadtest::column_bytes({{0, {1, 2, 3}}, {5, {4}}});
    bytes b = wadtest::column_bytes({{2, {9, 9}, 7, 7}});
    bytes data = a;
    data.insert(data.end(), b.begin(), b.end());
    data.insert(data.end(), b.begin(), b.end());
    // Offsets count from the start of the picture: 8 bytes of header and four offsets of 4 bytes
    // put the first column at 24.
    uint32_t start = 8 + 4 * 4;
    uint32_t at_b = start + (uint32_t)a.size();
    // The second copy of b has an offset of its own, so only a comparison of contents can find
    // that columns 1 and 3 are equal. It also ends the data, which regressions() relies on to cut
    // off a closing byte.
    uint32_t at_b2 = at_b + (uint32_t)b.size();
    return wadtest::picture_raw(4, 8, -2, 3, {start, at_b, start, at_b2},
                                data);
}

static bytes small_picture(uint8_t shade)
{
    return wadtest::picture(2, 4, 0, 0,
                            {{{0, {shade, shade}}}, {{1, {shade}}, {3, {0}}}});
}

// Six blocks: 0 and 3, 1 and 4 share offsets; 5 repeats 1's list.
static bytes shared_blockmap()
{
    // Four lists, beginning at words 0, 3, 5 and 6; the one at 5 is empty, just its 0xFFFF.
    std::vector<uint16_t> words = {1, 2, 0xFFFF, 3, 0xFFFF, 0xFFFF, 3, 0xFFFF};
    // Offsets count in 16-bit words from the start of the lump: 4 of header and 6 offsets put the
    // first list at 10. The blocks thus point to 10, 13, 15, 10, 13 and 16.
    uint16_t w = 4 + 6;
    return wadtest::blockmap_raw(
        3, 2,
        {w, (uint16_t)(w + 3), (uint16_t)(w + 5), w, (uint16_t)(w + 3),
         (uint16_t)(w + 6)},
        words);
}

// The marker must come first, as the lumps after it belong to its map. The sizes of THINGS,
// LINEDEFS and SECTORS are one Doom record each, that of VERTEXES two.
static std::vector<entry> map_lumps(const std::string &marker, bytes blockmap)
{
    return {lump(marker),
            lump("THINGS", filled(10, 1)),
            lump("LINEDEFS", filled(14, 2)),
            lump("VERTEXES", filled(8, 3)),
            lump("SECTORS", filled(26, 4)),
            lump("REJECT", filled(3, 0)),
            lump("BLOCKMAP", std::move(blockmap))};
}

// The two vectors must be different ones: insert() may not take its range from the vector it
// grows.
static void append(std::vector<entry> &to, const std::vector<entry> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

static wad maps_wad()
{
    wad w;
    append(w.entries, map_lumps("E1M1", wadtest::blockmap(1, 1, {{}})));
    append(w.entries,
           map_lumps("MAP01", wadtest::blockmap(2, 1, {{7, 8}, {7, 8}})));
    // E1M1 again: the old copy of the map goes.
    append(w.entries, map_lumps("E1M1", shared_blockmap()));
    // It follows the second E1M1, which has a THINGS already; 4 bytes of 9 against 10 bytes of 1
    // tell the two apart.
    w.entries.push_back(lump("THINGS", filled(4, 9)));  // repeated map data
    return w;
}

// Hexen, text and GL-node maps; MAP01 given again takes its GL nodes along.
static wad modern_maps_wad()
{
    // All entries hold the same four bytes, so only names and order matter here. GL_E1M1 stands
    // apart from E1M1, behind the nodes of another map, and comes once more after the second
    // MAP01.
    wad w;
    for (const char *name :
         {"MAP01", "THINGS", "BEHAVIOR", "SCRIPTS", "GL_MAP01", "GL_VERT",
          "GL_PVS", "MAP02", "TEXTMAP", "ENDMAP", "E1M1", "NODES", "GL_E1M2",
          "GL_VERT", "GL_E1M1", "GL_SEGS", "MAP01", "THINGS", "GL_E1M1"})
        w.entries.push_back(lump(name, filled(4, 5)));
    return w;
}

// The same shared picture lies between the S and the P markers, and the P1 block is nested in the
// P block.
static wad graphics_wad()
{
    wad w;
    w.entries = {lump("S_START"),
                 lump("TROOA1", shared_picture()),
                 lump("TROOB1", small_picture(5)),
                 lump("S_END"),
                 lump("P_START"),
                 lump("P1_START"),
                 lump("WALL00", small_picture(7)),
                 lump("WALL01", shared_picture()),
                 lump("P1_END"),
                 lump("P_END"),
                 lump("F_START"),
                 lump("FLOOR0", filled(64, 6)),
                 lump("F_END")};
    return w;
}

static wad lumps_wad()
{
    // The two PLAYPAL entries are equally long and differ in their fill byte, so the output shows
    // which one was kept.
    wad w;
    w.entries = {lump("TITLEPIC", shared_picture()),
                 lump("PLAYPAL", filled(30, 0x11)),
                 lump("FONTA_S"),
                 lump("FONTA33", small_picture(1)),
                 lump("FONTA34", small_picture(2)),
                 lump("FONTA_E"),
                 lump("STBAR", small_picture(3)),
                 lump("TEXTURE1", filled(20, 0x22)),
                 lump("PNAMES", filled(12, 0x33)),
                 lump("D_E1M1", wadtest::text("MUS\x1a some music")),
                 lump("MUS_01", filled(9, 0x44)),
                 lump("PLAYPAL", filled(30, 0x12))};  // replaces the first
    return w;
}

static wad sounds_wad()
{
    // The second argument of sound() is 4 for seven samples, 10 for three and 0 for one, so it
    // disagrees with the data in both directions. DSTINY is shorter than the 8 bytes of a Doom
    // sound header.
    wad w;
    w.entries = {lump("DSPISTOL", wadtest::sound(3, 4, {1, 2, 3, 4, 5, 6, 7})),
                 lump("DSSHOTGN", wadtest::sound(3, 10, {1, 2, 3})),
                 lump("DSBAD", wadtest::sound(2, 3, {1, 2, 3})),
                 lump("DPPISTOL", filled(20, 0x55)),
                 lump("GFRAG", wadtest::sound(3, 0, {9})),
                 lump("DSTINY", {1, 2, 3})};
    return w;
}

static wad everything_wad()
{
    wad w = maps_wad();
    for (const wad &part : {graphics_wad(), lumps_wad(), sounds_wad()})
        append(w.entries, part.entries);
    return w;
}

// Nested and unknown marker blocks, a nameless entry and an 8-character
// name.
static wad odd_markers_wad()
{
    // The nameless entry needs the explicit length 7: built from the literal alone, the string
    // would end at the leading zero byte. Q_START has no end marker.
    wad w;
    w.entries = {lump("S_START"), lump("SS_START"), lump("X_START"),
                 lump("ODD", filled(5, 1)), lump("X_END"), lump("SS_END"),
                 lump("S_END"), lump("Q_START"), lump("LOOSE", filled(3, 2)),
                 lump(std::string("\0HIDDEN", 7), filled(2, 3)),
                 lump("EIGHTCHR", filled(1, 4))};
    return w;
}

// One entry alone, so that mutations land on its structure: a column's
// closing 255 or a list's 0xFFFF is the entry's last byte.
static wad single(const std::string &name, const bytes &data)
{
    wad w;
    w.entries = {lump(name, data)};
    return w;
}

// The E1M1 marker makes the BLOCKMAP part of a map, and the list data still comes last.
static wad single_blockmap(const bytes &data)
{
    wad w;
    w.entries = {lump("E1M1"), lump("BLOCKMAP", data)};
    return w;
}

std::vector<named_input> seeds()
{
    // Adding flags with | can't clear one, so "everything-raw" builds its word without DEFAULTS.
    const unsigned all = DEFAULTS | level(4);
    return {
        {"picture", encode(all | PP, single("TITLEPIC", shared_picture())),
         0},
        {"blockmap",
         encode(all | RB | PB, single_blockmap(shared_blockmap())), 0},
        {"sound",
         encode(all, single("DSPISTOL", wadtest::sound(3, 2, {1, 2}))), 0},
        {"maps-rb", encode(all | RB, maps_wad()), 0},
        {"maps-rb-pb", encode(all | RB | PB, maps_wad()), 0},
        {"maps-rb-ub", encode(all | RB | UB, maps_wad()), 0},
        {"modern-maps", encode(all, modern_maps_wad()), 0},
        {"graphics", encode(all, graphics_wad()), 0},
        {"graphics-pp", encode(all | PP, graphics_wad()), 0},
        {"graphics-up", encode(all | UP, graphics_wad()), 0},
        {"lumps-pp", encode(all | PP, lumps_wad()), 0},
        {"sounds", encode(all, sounds_wad()), 0},
        {"everything", encode(all | RB | PB | PP, everything_wad()), 0},
        {"everything-raw",
         encode(TW | RB | UB | UP | IS | level(2), everything_wad()), 0},
        {"markers-is", encode(all | IS, odd_markers_wad()), 0},
        {"markers", encode(all, odd_markers_wad()), 1},
    };
}

// Each of these once crashed a build whose rebuilders lacked their bounds
// checks (a mutation run of the fuzz step found them in seconds); they stay
// so that the replay, in the sanitizer build above all, catches a check that
// goes missing. Inputs that the fuzzer finds join them here.
std::vector<named_input> regressions()
{
    const unsigned all = DEFAULTS | level(4);
    bytes pic_far = shared_picture();
    // 8 + 4 * 3 is the offset of column 3, whose new value points far behind the end of the lump.
    put_le32(pic_far, 8 + 4 * 3, 0x00FFFF00u);  // compared under pp
    bytes pic_open = shared_picture();
    pic_open.pop_back();  // the last column loses its 255
    bytes bm_far = shared_blockmap();
    // 8 + 2 * 5 is the offset of block 5, the last one; 0x7FFF words are 65534 bytes, far more
    // than the lump has.
    put_le16(bm_far, 8 + 2 * 5, 0x7FFF);  // compared under pb
    bytes bm_open = shared_blockmap();
    bm_open.resize(bm_open.size() - 2);  // the last list loses its 0xFFFF
    return {
        {"picture-offset-far-pp",
         encode(all | PP, single("TITLEPIC", pic_far)), 0},
        {"picture-column-open-up",
         encode(all | UP, single("TITLEPIC", pic_open)), 0},
        {"blockmap-offset-far-pb",
         encode(all | RB | PB, single_blockmap(bm_far)), 0},
        {"blockmap-list-open-ub",
         encode(all | RB | UB, single_blockmap(bm_open)), 0},
    };
}

}  // namespace fuzzcorpus

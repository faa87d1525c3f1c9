// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Builds examples/sample.wad, the small WAD that the README's first command
// runs tarvelin on. It holds a little of everything tarvelin treats:
// two maps (one of them defined twice) whose BLOCKMAPs give every block a
// list of its own although many lists are equal; pictures whose columns
// share offsets or repeat contents, as lumps, in a font range, as sprites
// and as patches; flats; sounds with and without a tail to cut; a music;
// and entries that a later entry of the same name makes redundant.
//
//   make_sample out.wad          writes the WAD
//   make_sample --check in.wad   exit status 0 when in.wad is what this
//                                program writes, 1 otherwise
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wadimage.h"

using namespace wadtest;

namespace
{

void add_name(bytes &b, const std::string &name)
{
    std::string field = name;
    field.resize(8, '\0');
    b.insert(b.end(), field.begin(), field.end());
}

// ------------------------------------------------------------- maps

enum { BLOCK = 128 };

// A rectangular room of w by h map units, corner at (0, 0), one player
// start in the middle, walls textured with SAMPLE1.
std::vector<entry> room(const std::string &map, int16_t w, int16_t h)
{
    const int16_t xs[4] = {0, 0, w, w};
    const int16_t ys[4] = {0, h, h, 0};
    bytes things, linedefs, sidedefs, vertexes, segs, ssectors, sectors;
    add16(things, (uint16_t)(w / 2));
    add16(things, (uint16_t)(h / 2));
    add16(things, 90);
    add16(things, 1); // player 1 start
    add16(things, 7); // on every skill
    for (uint16_t v = 0; v < 4; v++) {
        add16(vertexes, (uint16_t)xs[v]);
        add16(vertexes, (uint16_t)ys[v]);
    }
    // Each wall runs clockwise, so that its right side faces the room.
    const uint16_t angles[4] = {0x4000, 0x0000, 0xC000, 0x8000};
    for (uint16_t l = 0; l < 4; l++) {
        uint16_t to = (uint16_t)((l + 1) % 4);
        add16(linedefs, l);
        add16(linedefs, to);
        add16(linedefs, 1); // impassable
        add16(linedefs, 0);
        add16(linedefs, 0);
        add16(linedefs, l);      // right sidedef
        add16(linedefs, 0xFFFF); // no left sidedef
        add16(sidedefs, 0);
        add16(sidedefs, 0);
        add_name(sidedefs, "-");
        add_name(sidedefs, "-");
        add_name(sidedefs, "SAMPLE1");
        add16(sidedefs, 0);
        add16(segs, l);
        add16(segs, to);
        add16(segs, angles[l]);
        add16(segs, l);
        add16(segs, 0);
        add16(segs, 0);
    }
    add16(ssectors, 4);
    add16(ssectors, 0);
    add16(sectors, 0);
    add16(sectors, 128);
    add_name(sectors, "FLOOR0_1");
    add_name(sectors, "FLOOR0_1");
    add16(sectors, 160);
    add16(sectors, 0);
    add16(sectors, 0);

    // The BLOCKMAP as a simple builder writes it: 128-unit blocks from
    // (-8, -8), every block with a list of its own, each list a 0 and the
    // walls that cross the block. Inside the room many lists are equal.
    const int16_t ox = -8, oy = -8;
    const uint16_t columns = (uint16_t)((w - ox) / BLOCK + 1);
    const uint16_t rows = (uint16_t)((h - oy) / BLOCK + 1);
    std::vector<std::vector<uint16_t>> lists;
    for (uint16_t r = 0; r < rows; r++) {
        for (uint16_t c = 0; c < columns; c++) {
            const int x0 = ox + c * BLOCK, y0 = oy + r * BLOCK;
            const int x1 = x0 + BLOCK - 1, y1 = y0 + BLOCK - 1;
            std::vector<uint16_t> list = {0};
            if (x0 <= 0 && 0 <= x1)
                list.push_back(0); // west wall
            if (y0 <= h && h <= y1)
                list.push_back(1); // north wall
            if (x0 <= w && w <= x1)
                list.push_back(2); // east wall
            if (y0 <= 0 && 0 <= y1)
                list.push_back(3); // south wall
            lists.push_back(list);
        }
    }
    bytes blockmap_lump = blockmap(columns, rows, lists);
    blockmap_lump[0] = (uint8_t)ox;
    blockmap_lump[1] = (uint8_t)(ox >> 8);
    blockmap_lump[2] = (uint8_t)oy;
    blockmap_lump[3] = (uint8_t)(oy >> 8);

    return {lump(map, {}),
            lump("THINGS", things),
            lump("LINEDEFS", linedefs),
            lump("SIDEDEFS", sidedefs),
            lump("VERTEXES", vertexes),
            lump("SEGS", segs),
            lump("SSECTORS", ssectors),
            lump("NODES", {}),
            lump("SECTORS", sectors),
            lump("REJECT", {0}),
            lump("BLOCKMAP", blockmap_lump)};
}

// ------------------------------------------------------------- pictures

// One post covering the whole column: first, first + step, ...
column full_column(uint8_t height, uint8_t first, uint8_t step)
{
    bytes pixels;
    for (uint8_t y = 0; y < height; y++)
        pixels.push_back((uint8_t)(first + step * y));
    return {{0, pixels}};
}

// A picture whose column c shows distinct[which[c]]: columns naming the
// same entry share one offset, while equal entries of distinct are stored
// once each.
bytes shared_picture(int16_t height, int16_t left, int16_t top,
                     const std::vector<column> &distinct,
                     const std::vector<size_t> &which)
{
    const uint32_t start = 8 + 4 * (uint32_t)which.size();
    bytes data;
    std::vector<uint32_t> at;
    for (const column &c : distinct) {
        at.push_back(start + (uint32_t)data.size());
        bytes b = column_bytes(c);
        data.insert(data.end(), b.begin(), b.end());
    }
    std::vector<uint32_t> offsets;
    for (size_t i : which)
        offsets.push_back(at[i]);
    return picture_raw((int16_t)which.size(), height, left, top, offsets,
                       data);
}

// A 16 by 16 brick patch: the pattern repeats every 8 columns, and the
// builder that made it wrote every column out.
bytes wall_patch()
{
    std::vector<column> columns;
    std::vector<size_t> which;
    for (size_t c = 0; c < 16; c++) {
        columns.push_back(c % 8 == 0 ? full_column(16, 0x60, 0)
                                     : full_column(16, 0x50, 1));
        which.push_back(c);
    }
    return shared_picture(16, 0, 0, columns, which);
}

// A small symmetric sprite: mirrored columns share one offset, and the
// middle columns repeat one another's contents.
bytes sprite(uint8_t shade)
{
    std::vector<column> distinct = {full_column(6, shade, 2),
                                    full_column(10, shade, 1),
                                    full_column(12, (uint8_t)(shade + 8), 0),
                                    full_column(12, (uint8_t)(shade + 8), 0)};
    return shared_picture(12, 4, 12, distinct, {0, 1, 2, 3, 2, 1, 0});
}

// A font glyph of width columns, every column the same.
bytes glyph(size_t width, uint8_t shade)
{
    std::vector<column> columns(width, full_column(7, shade, 1));
    std::vector<size_t> which;
    for (size_t c = 0; c < width; c++)
        which.push_back(c);
    return shared_picture(7, 0, 0, columns, which);
}

// A 16 by 8 title picture in stripes of four equal columns.
bytes title_picture()
{
    std::vector<column> columns;
    std::vector<size_t> which;
    for (size_t c = 0; c < 16; c++) {
        columns.push_back(full_column(8, (uint8_t)(0xB0 + c / 4 * 2), 0));
        which.push_back(c);
    }
    return shared_picture(8, 0, 0, columns, which);
}

bytes flat()
{
    bytes b;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            b.push_back((uint8_t)(((x / 8 + y / 8) % 2) ? 0x6C : 0x68));
    return b;
}

// ------------------------------------------------------------- the rest

bytes textures()
{
    bytes b;
    add32(b, 2);
    add32(b, 12);
    add32(b, 12 + 32);
    for (const char *name : {"AASAMPLE", "SAMPLE1"}) {
        add_name(b, name);
        add32(b, 0);  // masked
        add16(b, 16); // width
        add16(b, 16); // height
        add32(b, 0);  // column directory
        add16(b, 1);  // one patch
        add16(b, 0);  // at x 0
        add16(b, 0);  // at y 0
        add16(b, 0);  // patch 0 of PNAMES
        add16(b, 1);
        add16(b, 0);
    }
    return b;
}

bytes pnames(const std::vector<std::string> &names)
{
    bytes b;
    add32(b, (uint32_t)names.size());
    for (const std::string &n : names)
        add_name(b, n);
    return b;
}

bytes samples(size_t n, uint8_t period)
{
    bytes b;
    for (size_t i = 0; i < n; i++)
        b.push_back((uint8_t)(128 + (i % period < period / 2 ? 40 : -40)));
    return b;
}

// PC speaker sound: format 0, a count and one tone per tick.
bytes speaker_sound()
{
    bytes b;
    add16(b, 0);
    add16(b, 8);
    for (uint8_t t : {60, 58, 56, 54, 52, 50, 0, 0})
        b.push_back(t);
    return b;
}

// A music of one channel that plays one note and ends.
bytes music()
{
    // Note 60 on, a delay of 35 ticks, note 60 off, the end.
    bytes score = {0x90, 60, 35, 0x00, 60, 0x60};
    bytes b = text("MUS\x1a");
    add16(b, (uint16_t)score.size());
    add16(b, 18);
    add16(b, 1);
    add16(b, 0);
    add16(b, 1);
    add16(b, 0);
    add16(b, 0); // instrument 0
    b.insert(b.end(), score.begin(), score.end());
    return b;
}

wad sample()
{
    wad w;
    w.id = "PWAD";
    auto add = [&w](const std::vector<entry> &es) {
        w.entries.insert(w.entries.end(), es.begin(), es.end());
    };
    // An early E1M1 that the later one replaces.
    add(room("E1M1", 256, 256));
    add({lump("PNAMES", pnames({"WALL00_1", "WALL00_2"}))});
    add(room("E1M2", 384, 256));
    add({lump("TEXTURE1", textures()),
         lump("DSPISTOL", sound(3, 160, samples(176, 8))),
         lump("DPPISTOL", speaker_sound()),
         lump("DSOOF", sound(3, 96, samples(96, 16))),
         lump("D_E1M1", music()),
         lump("TITLEPIC", title_picture()),
         lump("M_STUB", text("stub")),
         lump("FONTA_S", {}),
         lump("FONTA01", glyph(5, 0xA0)),
         lump("FONTA02", glyph(6, 0xA4)),
         lump("FONTA_E", {}),
         lump("S_START", {}),
         lump("TROOA1", sprite(0x40)),
         lump("TROOB1", sprite(0x48)),
         lump("S_END", {}),
         lump("P_START", {}),
         lump("P1_START", {}),
         lump("WALL00_1", wall_patch()),
         lump("P1_END", {}),
         lump("P_END", {}),
         lump("F_START", {}),
         lump("F1_START", {}),
         lump("FLOOR0_1", flat()),
         lump("F1_END", {}),
         lump("F_END", {}),
         lump("PNAMES", pnames({"WALL00_1"}))});
    add(room("E1M1", 512, 512));
    return w;
}

} // namespace

int main(int argc, char **argv)
{
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr,
                     "usage: make_sample out.wad | make_sample --check "
                     "in.wad\n");
        return 2;
    }
    const char *path = argv[argc - 1];
    const bytes image = wad_image(sample());
    if (check) {
        bytes found;
        if (FILE *f = std::fopen(path, "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                found.push_back((uint8_t)c);
            std::fclose(f);
        }
        if (found != image) {
            std::fprintf(stderr,
                         "%s is not the sample that make_sample writes: "
                         "regenerate it (cmake --build <dir> --target "
                         "sample_wad)\n",
                         path);
            return 1;
        }
        return 0;
    }
    FILE *f = std::fopen(path, "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }
    return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

#include "wadimage.h"

namespace wadtest {

// Builds WAD images and the data of single lumps as byte vectors, with multi-byte numbers stored
// low byte first whatever the host's order. The picture, blockmap and sound builders return plain
// bytes, which lump pairs with a name and wad_image joins under a header and a directory. picture
// and blockmap work out their offset tables and hand them to picture_raw and blockmap_raw, which
// write the table they are given unchecked. No state is kept between calls.
void add16(bytes &b, uint16_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

void add32(bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

uint16_t read16(const bytes &b, size_t at)
{
    // at() throws when either byte lies past the end, so a read from a short image cannot yield a
    // stray value. The bytes 34 12 read as 0x1234.
    return (uint16_t)(b.at(at) | b.at(at + 1) << 8);
}

uint32_t read32(const bytes &b, size_t at)
{
    return (uint32_t)b.at(at) | (uint32_t)b.at(at + 1) << 8 |
           (uint32_t)b.at(at + 2) << 16 | (uint32_t)b.at(at + 3) << 24;
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

entry lump(const std::string &name, const bytes &data)
{
    entry e;
    e.name = name;
    e.data = data;
    return e;
}

bytes wad_image(const wad &w)
{
    bytes out(w.id.begin(), w.id.end());
    // An id of another length is cut or padded with NUL to 4 bytes. The next resize reserves the
    // count and directory offset, which the last loop fills in.
    out.resize(4, 0);
    out.resize(12, 0);
    std::vector<uint32_t> offsets;
    for (const entry &e : w.entries) {
        offsets.push_back((uint32_t)out.size());
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    // Nothing is aligned: a single entry of 5 bytes lies at 12, the directory starts at 17 and the
    // image ends at 33.
    uint32_t dir = (uint32_t)out.size();
    for (size_t i = 0; i < w.entries.size(); i++) {
        const entry &e = w.entries[i];
        // An override changes only the directory record; the data stays where it was put. An
        // offset of -1 is stored as FF FF FF FF.
        add32(out, e.offset ? (uint32_t)*e.offset : offsets[i]);
        add32(out, e.size ? (uint32_t)*e.size : (uint32_t)e.data.size());
        std::string field = e.name;
        // A longer name is cut to 8 bytes, and one of exactly 8 has no closing NUL.
        field.resize(8, '\0');
        out.insert(out.end(), field.begin(), field.begin() + 8);
    }
    uint32_t count = w.entry_count ? (uint32_t)*w.entry_count
                                   : (uint32_t)w.entries.size();
    uint32_t where = w.dir_offset ? (uint32_t)*w.dir_offset : dir;
    for (int i = 0; i < 4; i++) {
        out[4 + i] = (uint8_t)(count >> (8 * i));
        out[8 + i] = (uint8_t)(where >> (8 * i));
    }
    return out;
}

bytes column_bytes(const column &c)
{
    bytes b;
    for (const post &p : c) {
        b.push_back(p.top);
        b.push_back((uint8_t)p.pixels.size());
        b.push_back(p.pad1);
        b.insert(b.end(), p.pixels.begin(), p.pixels.end());
        b.push_back(p.pad2);
    }
    b.push_back(255);
    return b;
}

static void add_picture_header(bytes &b, int16_t width, int16_t height,
                               int16_t left, int16_t top)
{
    add16(b, (uint16_t)width);
    add16(b, (uint16_t)height);
    add16(b, (uint16_t)left);
    add16(b, (uint16_t)top);
}

bytes picture(int16_t width, int16_t height, int16_t left, int16_t top,
              const std::vector<column> &columns)
{
    bytes data;
    std::vector<uint32_t> offsets;
    // Column offsets count from the picture's first byte, past the 8-byte header and the table.
    // With two columns the first starts at 16; if it holds one post of 3 pixels it takes 8 bytes,
    // so the second starts at 24.
    uint32_t start = 8 + 4 * (uint32_t)columns.size();
    for (const column &c : columns) {
        offsets.push_back(start + (uint32_t)data.size());
        bytes cb = column_bytes(c);
        data.insert(data.end(), cb.begin(), cb.end());
    }
    return picture_raw(width, height, left, top, offsets, data);
}

bytes picture_raw(int16_t width, int16_t height, int16_t left, int16_t top,
                  const std::vector<uint32_t> &offsets, const bytes &data)
{
    bytes b;
    add_picture_header(b, width, height, left, top);
    for (uint32_t o : offsets)
        add32(b, o);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

bytes blockmap(uint16_t columns, uint16_t rows,
               const std::vector<std::vector<uint16_t>> &lists)
{
    std::vector<uint16_t> offsets, words;
    // Offsets count 16-bit words, past 4 header words and the table. For the lists {0, 5} and {}
    // the table is 6, 9, because the first list takes 3 words with its 0xFFFF.
    uint16_t start = (uint16_t)(4 + lists.size());
    for (const auto &l : lists) {
        offsets.push_back((uint16_t)(start + words.size()));
        words.insert(words.end(), l.begin(), l.end());
        words.push_back(0xFFFF);
    }
    return blockmap_raw(columns, rows, offsets, words);
}

bytes blockmap_raw(uint16_t columns, uint16_t rows,
                   const std::vector<uint16_t> &offsets,
                   const std::vector<uint16_t> &words)
{
    bytes b;
    add16(b, 0);
    add16(b, 0);
    add16(b, columns);
    add16(b, rows);
    for (uint16_t o : offsets)
        add16(b, o);
    for (uint16_t w : words)
        add16(b, w);
    return b;
}

bytes sound(uint16_t format, uint32_t samples, const bytes &data)
{
    bytes b;
    add16(b, format);
    add16(b, 11025);
    add32(b, samples);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace wadtest

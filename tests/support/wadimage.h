// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Building WAD images in memory: entries, pictures, BLOCKMAPs and sounds.
// Free of any test framework, so that generators can use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wadtest {


using bytes = std::vector<uint8_t>;

// ------------------------------------------------------------- writing

struct entry {
    std::string name;  // raw name field: up to 8 bytes, padded with NUL
    bytes data;
    std::optional<int32_t> offset;  // directory values to lie about
    std::optional<int32_t> size;
};

struct wad {
    std::string id = "PWAD";  // 4 bytes
    std::vector<entry> entries;
    std::optional<int32_t> entry_count;  // header values to lie about
    std::optional<int32_t> dir_offset;
};

// An entry whose directory record tells the truth.
entry lump(const std::string &name, const bytes &data = {});

// Header, every entry's data in order, then the directory.
bytes wad_image(const wad &w);

// Little-endian appenders.
void add16(bytes &b, uint16_t v);
void add32(bytes &b, uint32_t v);
uint16_t read16(const bytes &b, size_t at);
uint32_t read32(const bytes &b, size_t at);
bytes text(const std::string &s);

// One post of a picture column: top delta and pixels; pads default to 0.
struct post {
    uint8_t top;
    bytes pixels;
    uint8_t pad1 = 0, pad2 = 0;
};
using column = std::vector<post>;
bytes column_bytes(const column &c);  // posts and the closing 255

// A picture whose columns are laid out one after another, in order.
bytes picture(int16_t width, int16_t height, int16_t left, int16_t top,
              const std::vector<column> &columns);
// A picture with an explicit column table over a given data area (offsets
// counted from the picture's first byte; data starts at 8 + 4 * width).
bytes picture_raw(int16_t width, int16_t height, int16_t left, int16_t top,
                  const std::vector<uint32_t> &offsets, const bytes &data);

// A BLOCKMAP with one list per block, laid out in order; each list gets
// its closing 0xFFFF.
bytes blockmap(uint16_t columns, uint16_t rows,
               const std::vector<std::vector<uint16_t>> &lists);
// A BLOCKMAP with an explicit offset table (in words) over a word area that
// starts right after the table.
bytes blockmap_raw(uint16_t columns, uint16_t rows,
                   const std::vector<uint16_t> &offsets,
                   const std::vector<uint16_t> &words);

// A digitised sound: format, declared sample count, then data.
bytes sound(uint16_t format, uint32_t samples, const bytes &data);

}  // namespace wadtest

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Checks of a rewritten WAD against its input, built for whole IWADs: every
// check returns the list of problems it found (empty when the output is
// right) instead of failing a test, so that tests can also show that each
// check notices a broken output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wadimage.h"

namespace wadcheck {

using wadtest::bytes;
using problems = std::vector<std::string>;

// ------------------------------------------------------------- options

// The ten switches as a run leaves them; defaults as the tool starts.
struct run_options {
    bool rr = true, tw = true, rb = false, pb = false, ub = false;
    bool rp = true, pp = false, up = false, al = true, is = false;
};
// Applies "+xx" / "-xx" arguments in order; "vN" and unknown words are
// ignored, as they do not change what is written.
run_options options_from(const std::vector<std::string> &args);

// ------------------------------------------------------------- reading

struct record {
    int32_t offset;
    int32_t size;
    std::string field;  // all 8 name bytes
    std::string name;   // up to the first NUL
};

struct directory {
    std::string id;
    int32_t entry_count = 0;
    int32_t dir_offset = 0;
    std::vector<record> entries;
};

// Reads header and directory; fills *problems_found when they do not fit
// the image and returns what could be read.
directory read_directory(const bytes &image, problems *problems_found);

// ------------------------------------------------------------- decoding

struct picture {
    bytes header;                   // width, height, left, top
    std::vector<uint32_t> offsets;  // column table
    // Per column its posts, each as top delta, length and pixels; the pad
    // bytes are left out.
    std::vector<std::string> columns;
    std::vector<uint32_t> column_bytes;  // encoded length of each column
};

// Decodes a picture; nullopt (and *why) when the data is not one.
std::optional<picture> decode_picture(const bytes &data, std::string *why);

struct blockmap {
    bytes header;                              // origin, columns, rows
    std::vector<uint16_t> offsets;             // in words
    std::vector<std::vector<uint16_t>> lists;  // closing 0xFFFF included
};

std::optional<blockmap> decode_blockmap(const bytes &data, std::string *why);

// ------------------------------------------------------------- the model

enum class treatment { copy, picture, blockmap, sound };

struct expected_entry {
    size_t from;  // index of the input entry whose record and data it takes
    int section;  // 0 maps .. 7 flats
    treatment how;
};

// The output directory that a run with these options must write for the
// input directory, worked out from the sorting rules; a syntax error that
// would end the run goes to *problems_found.
std::vector<expected_entry> expected_directory(const directory &input,
                                               const run_options &o,
                                               problems *problems_found);

// ------------------------------------------------------------- checks

// Header, directory and data layout of a rewritten WAD: the directory ends
// the file, every entry lies in the data area, entries follow one another in
// directory order without overlap or gaps (beyond zero fill up to a 4-byte
// boundary with al).
problems check_structure(const bytes &out, const run_options &o);

// Entry by entry against the input: directory order and names as the model
// gives them, unchanged bytes where nothing is rebuilt or cut, the same
// pixels and block lists where something is, cut sounds.
problems check_content(const bytes &in, const bytes &out,
                       const run_options &o);

// Every file under the tree a against the one of the same path under b;
// level WADs are compared entry by entry, BLOCKMAPs by their block lists.
problems compare_trees(const std::string &a, const std::string &b);

// The whole file, read in one go; empty when it cannot be read.
bytes load_file(const std::string &path);

// Path of the deutex binary, or "" when it is not installed.
std::string deutex_path();

// Extracts the IWAD at wad_path with deutex into work_dir/tree (the IWAD is
// linked into work_dir/game under the name that doom2 selects); returns what
// went wrong.
problems deutex_extract(const std::string &wad_path, bool doom2,
                        const std::string &work_dir);

}  // namespace wadcheck

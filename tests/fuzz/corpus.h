// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The fuzz input format and the seed corpus built from the WAD writer.
//
// A fuzz input is a 16-bit little-endian option word followed by the WAD
// image that tarvelin rewrites. Bits 0..9 are the options rr tw rb pb ub rp
// pp up al is (a set bit gives "+xx", a clear one "-xx"); bits 10..12 are
// the verbosity level, passed as "vN" even when N is above 4.
#pragma once

#include <string>
#include <vector>

#include "wadimage.h"

namespace fuzzcorpus {

enum : unsigned {
    RR = 1u << 0, TW = 1u << 1, RB = 1u << 2, PB = 1u << 3,
    UB = 1u << 4, RP = 1u << 5, PP = 1u << 6, UP = 1u << 7,
    AL = 1u << 8, IS = 1u << 9,
    DEFAULTS = RR | TW | RP | AL,
};

// The option word's bits for verbosity level n (0..7).
constexpr unsigned level(unsigned n) { return (n & 7u) << 10; }

// The option word of an input; *wad_start is where its WAD image begins.
// An input shorter than the word is all WAD, with the default options.
unsigned decode(const wadtest::bytes &input, size_t *wad_start);
// The command-line arguments after the two file names.
std::vector<std::string> arguments(unsigned word);

// The option word followed by a WAD image.
wadtest::bytes encode(unsigned word, const wadtest::bytes &image);
wadtest::bytes encode(unsigned word, const wadtest::wad &w);

struct named_input {
    std::string name;
    wadtest::bytes input;
    int exit_code;  // how a run on it ends
};

// Small WADs that reach every branch of the run: maps with BLOCKMAPs,
// pictures in lumps, sprites and patches, sounds, musics, marker blocks,
// redundant entries, and each rebuilder mode.
std::vector<named_input> seeds();

// Inputs that once broke the program, kept so that every test run replays
// them.
std::vector<named_input> regressions();

}  // namespace fuzzcorpus

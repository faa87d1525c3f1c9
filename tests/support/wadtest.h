// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Test support: the WAD image builders of wadimage.h, a WAD reader, and a
// runner that executes the built tarvelin binary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wadimage.h"

namespace wadtest {

// ------------------------------------------------------------- reading

struct read_entry {
    std::string name;  // up to the first NUL
    std::string field; // all 8 bytes
    int32_t offset;
    int32_t size;
};

struct read_wad {
    std::string id;
    int32_t entry_count;
    int32_t dir_offset;
    std::vector<read_entry> entries;
};

// Parses header and directory; fails the current test on a malformed file.
read_wad parse(const bytes &image);
// The entry's bytes in image.
bytes data_of(const bytes &image, const read_entry &e);

// ------------------------------------------------------------- files

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string path(const std::string &name) const;
    std::string root;
};

void write_file(const std::string &path, const bytes &b);
bytes read_file(const std::string &path);
bool file_exists(const std::string &path);
// The bytes of space that the file holds past its length, rounded up to
// its blocks: space reserved past its end (the file system's bookkeeping,
// such as an extent tree, does not count), and whether there are any.
int64_t space_past_end_bytes(const std::string &path);
bool space_past_end(const std::string &path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> names_in(const std::string &dir);

// ------------------------------------------------------------- runner

struct run_result {
    int exit_code;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended it, if one did
};

// Runs the tarvelin binary with args (not including the program name), in
// the working directory cwd when one is given.
run_result run(const std::vector<std::string> &args,
               const std::string &cwd = "");
// Runs the program at path in the same way.
run_result run_program(const std::string &path,
                       const std::vector<std::string> &args,
                       const std::string &cwd = "");
// run and run_program with a limit on the size of the files the program
// writes (RLIMIT_FSIZE): the system refuses every byte from that position
// on, as a file system that fills up there does.
run_result run_limited(const std::vector<std::string> &args,
                       const std::string &cwd, long file_size_limit);
run_result run_program_limited(const std::string &path,
                               const std::vector<std::string> &args,
                               const std::string &cwd, long file_size_limit);
// In a forked child: replaces it with the program at path run with args
// (not including the program name); exit status 127 when it cannot start.
[[noreturn]] void exec_program(const std::string &path,
                               const std::vector<std::string> &args);
// Path of the binary under test.
std::string binary();
// Whether the program under test is a script that runs another platform's
// program (under Wine, or Node), whose files may not keep what POSIX
// files keep (permission bits).
bool program_is_script();
// The banner line and the empty line that follows it.
std::string banner();

// Everything a completed "tarvelin in.wad out.wad" run prints: the banner,
// the progress lines, the sorting lines, the data writer's lines and the
// final lines.
std::string completed_run(size_t in_count, const std::string &sorting,
                          size_t out_count, const std::string &writing,
                          long dir_offset);

// Writes w to dir/in.wad, runs "tarvelin in.wad out.wad extra..." inside
// dir (so messages name in.wad and out.wad), checks that the input is left
// unchanged, and returns the result; the output bytes (empty when there is
// no output file) go to *out_bytes when given.
run_result run_wad(const temp_dir &dir, const wad &w,
                   const std::vector<std::string> &extra,
                   bytes *out_bytes = nullptr);

}  // namespace wadtest

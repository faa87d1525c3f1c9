// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The driver: WAD records, the option table, levelled console reporting and
// the whole rewrite run.
#pragma once

#include <cstdint>

// ------------------------------------------------------------- WAD records

enum { WAD_HEADER_SIZE = 12, DIR_ENTRY_SIZE = 16, NAME_SIZE = 8 };

// The 12-byte file header.
struct wad_header {
    unsigned char id[4];  // bytes 1..3 are "WAD"; byte 0 is kept as read
    int32_t entry_count;
    int32_t dir_offset;
};

// One 16-byte directory record. name is not NUL-terminated when it has
// eight characters; bytes after a NUL are kept as they came.
struct dir_entry {
    int32_t data_offset;
    int32_t size;
    char name[NAME_SIZE];
};
static_assert(sizeof(dir_entry) == DIR_ENTRY_SIZE, "dir_entry is a record");

// Little-endian fields of a byte image. Defined here, so that the
// rebuilders' searches, which read a field at every step, compile them in.
inline uint16_t get16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t get32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
           (uint32_t)p[3] << 24;
}

inline void put16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

inline void put32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

// Conversions between records and their file images.
void header_from_image(wad_header *h, const unsigned char *image);
void header_to_image(const wad_header *h, unsigned char *image);
void entry_from_image(dir_entry *e, const unsigned char *image);
void entry_to_image(const dir_entry *e, unsigned char *image);

// ------------------------------------------------------------- options

struct option_rec {
    char name[3];   // two letters and NUL
    char desc[40];  // padded with blanks to 36 characters, then NUL
    unsigned char by_default;
    unsigned char on = by_default;  // set anew at the start of every run
};

// Rows of the option table.
enum {
    OPT_RR, OPT_TW, OPT_RB, OPT_PB, OPT_UB,
    OPT_RP, OPT_PP, OPT_UP, OPT_AL, OPT_IS,
    OPTION_COUNT
};

extern option_rec options[OPTION_COUNT];
extern int16_t verbosity;
enum { DEFAULT_VERBOSITY = 3 };

// Sets every option and the verbosity to its default.
void default_options(void);

// Sets options and verbosity from argv[first..argc-1], warning at level 1
// about every argument it cannot use. Never ends the run.
void parse_options(int argc, char **argv, int first);

// ------------------------------------------------------------- console

// Prints one line on standard output when level <= verbosity.
void report(int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// 1 when report prints a line of this level. The lines of level 4 come for
// every entry (or column) when they come at all: their callers ask first,
// so that a run that does not show them spares the calls.
inline int reporting(int level) { return level <= verbosity; }
// The usage screen on standard output; exit code 1. Never returns.
[[noreturn]] void Usage(void);
// A syntax error on standard error; exit code 1. Never returns.
[[noreturn]] void UsageError(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// The start-up banner line, with its own newline.
extern const char banner[];

// ------------------------------------------------------------- the run

// The whole rewrite: returns 0 when it completes; every failure ends the
// process inside the function that meets it (or leaves through the exit
// hook that an embedding set, mylib.h). Every global of the program is set
// anew at its start, so that an embedding may make one run after another,
// giving back between them what a run that failed held (mylib_give_back).
int tarvelin_main(int argc, char **argv);

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Directory sorting: lump-name tests, the stack of open START markers, the
// eight section directories and the classification of each input entry.
#pragma once

#include <cstdint>

#include "../driver/driver.h"
#include "../mylib/mylib.h"

// ------------------------------------------------------------- name tests

// A map marker after this prefix marks the GL nodes built for that map.
static const char GL_PREFIX[] = "GL_";
enum { GL_PREFIX_LENGTH = 3 };

// The name field as a NUL-terminated string in to, which holds
// NAME_SIZE + 1 bytes, every one of them set; returns to.
char *field_string(char *to, const char *field);
// The same in one shared buffer that the next call overwrites.
char *name2str(const char *field);
// Eight-character wildcard match, pattern first: '?' is any one character,
// '*' any rest. 1 or 0.
int wcmatch(const char *pattern, const char *name);
int mapname(const char *name);        // E?M? or MAP??, also after GL_
int mapdata(const char *name);        // one of the map-data lumps
// mapdata of the name whose name_key (below) is key.
int mapdata_key(uint64_t key);
// <prefix>_START and <prefix>_END, kept for the name tests' interface: the
// program asks marker_of (below), which makes both tests in one walk.
int xx_start(const char *name);
int xx_end(const char *name);
// Both tests in one walk: which marker a name is, by its rest from its
// first '_'.
enum { NO_MARKER, START_MARKER, END_MARKER };
int marker_of(const char *name);
int graphics_lump(const char *name);  // a picture lump outside markers
int hersound(const char *name);       // a sound without a DS/DP prefix

// ------------------------------------------------------------- marker stack

struct strstk {
    int32_t capacity;
    int32_t count;
    char **strings;  // owned copies, innermost last
};

strstk *newstrstk(int32_t capacity);
// Pushes a copy of text, growing by one slot when full.
void strstkpush(strstk *stk, const char *text);
// Closes the innermost marker with the END marker name: 0 done, 1 nothing
// open, -1 no match (stack unchanged). With option is on, it pops without
// comparing, and an END with nothing open is 0.
int strstkpop(strstk *stk, const char *name);
void killstrstk(strstk *stk);
// First letter of the innermost open marker, or NUL.
char section(const strstk *stk);

// ------------------------------------------------------------- sections

enum {
    SEC_MAPS, SEC_TEXTURES, SEC_SOUNDS, SEC_MUSICS,
    SEC_LUMPS, SEC_SPRITES, SEC_PATCHES, SEC_FLATS,
    SECTION_COUNT
};

struct subdir {
    dir_entry *entries;  // absent until the first entry is stored
    int32_t count;
    int32_t capacity;
    // The duplicate search's index: 1 + the latest slot of each name, by a
    // hash of the name (0 for a free place; absent until the first entry),
    // and the latest slot whose name is a numbered map marker (-1: none).
    uint32_t *index;
    uint32_t index_size;  // places, a power of two; at most half are used
    int32_t last_marker;
};

// A name field as one eight-byte key: its bytes up to its NUL, zero
// behind it. Two fields name the same lump, compared over at most eight
// characters and whatever they hold behind a NUL, exactly when their keys
// are equal. All eight bytes are read, so a name string given here lies in
// a buffer of at least eight set bytes.
uint64_t name_key(const char *field);
// The hash of a name key that its tables place it by: its eight bytes
// folded onto four before the multiply, so that it hangs on every
// character (names that share their first four characters, as the frames
// of one sprite do, spread out). A table takes its top bits.
constexpr uint64_t key_hash(uint64_t key)
{
    return (key ^ key >> 32) * 0x9E3779B97F4A7C15u;
}

subdir *newsubdir(int32_t capacity);
// Files e into the section, replacing or dropping redundant entries when
// option rr is on.
void add_entry(subdir *sd, dir_entry e);
int32_t subdirsize(const subdir *sd);
// Writes the section's records at out's position and frees the section.
void copy_and_kill_subdir(subdir *sd, file_slot *out);

// ------------------------------------------------------------- classification

// Files one input entry into its section (or drops it when its name starts
// with NUL); a marker out of place ends the run through UsageError.
void process_entry(dir_entry e, subdir **dirs, strstk *stk);
// Sets the classification's state for a new run: outside any map.
void start_sorting(void);

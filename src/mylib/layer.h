// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The inside of the checked layer (module MYLIB); callers include mylib.h.
//
// Its parts, and who calls whom (each calls only the parts below it):
//
//   files.cpp    the interface: the slot table and every file call that
//                callers make; the only part that words a file message
//   gather.cpp   the gathered writes: which call each byte came from, and
//                what a refusal cuts back; says what was refused
//   reads.cpp    the planned reads: the entries' bytes read at once, before
//                the reads and copies that take them; says when its buffer
//                is lent to gathered writes
//   fileio_*.cpp the back ends (fileio.h): the platform's files
//   exits.cpp    the way out and the fatal reports
//   memory.cpp   the checked blocks and the byte helpers
//
// What the layer keeps, cited by number where it is kept:
//
//  1. A slot's position is the layer's own: a seek is arithmetic, and the
//     back end is given the position at every transfer. Positions and file
//     sizes are 32-bit signed numbers: a transfer or a seek that would take
//     a file beyond them fails like any other.
//  2. A slot's gathered calls are in the order they were made, and their
//     bytes lie one behind the other in the file, from where the first
//     begins to where the last ends; the file's position is that end while
//     any call is gathered. A call that would not begin there, or that
//     finds no room, has what is gathered written out first.
//  3. A gathered call's bytes stay where they are until they go out: in the
//     slot's buffer, in the planned reads' buffer (which is not read over
//     while it is lent to gathered writes), or in the caller's block, which
//     is written out before the call returns.
//  4. Every operation that could see a file or report a failure has the
//     gathered writes written out first: a seek, a read of the same file, a
//     close, a planned read into a lent buffer, and every file failure. So
//     a refused write is the run's first failure, and no later one is
//     reported before it; where several files refuse, the call made first
//     is reported.
//  5. A file opened to be written anew (mode "w") replaces what its name
//     held whole or not at all: the back end makes a new file, and its
//     close gives it the name once every write went. Every other end of a
//     run (a failure, the exit, the give-back) discards the new file, so
//     that the name keeps what it held. An output that the back end opens
//     as it is (a device, a FIFO, a directory that takes no new file)
//     keeps what went to it.
//  6. When the platform refuses bytes, the run ends with the message of the
//     first call whose bytes did not all go, at its own position. The calls
//     behind it are dropped.
//  7. At the exit, a new file (5) is discarded; what is gathered for any
//     other file goes out, with no message on failure: the run's message,
//     if any, was given before.
//  8. Only planned bytes are read ahead, inside the input's length at the
//     open (a back end gives a length only where it reads at any position).
//     Between two planned stretches that lie together but for at most three
//     bytes (an entry's alignment) those bytes are read too, so that the two
//     make one read; a stretch that the read before it holds already is not
//     read again.
//  9. The plan is kept in the order it was given. A read that lies in a
//     planned stretch drops the stretches before it: the caller went past
//     them. A read that lies in none is made as it is asked, and leaves the
//     plan as it was.
// 10. When a read ahead fails all the same (the input changed, the disk
//     failed), nothing of it is used: the reads it stood for are made one by
//     one, and fail where they fail, with their own messages.
// 11. A write to the input, or its close, forgets what was read of it.
// 12. A back end moves the bytes it is given at the position it is given
//     and says how far that got; it words nothing, and never ends the run.
// 13. A file opened to be read only is stamped at its open (which file it
//     is, its size, when it last changed); its close ends the run where it
//     is another file or changed meanwhile, for what was read of it may be
//     a mix of its old and new bytes.
#pragma once

#include <cstdarg>

#include "fileio.h"
#include "mylib.h"

// One open file: the back end's open file, a copy of its name for
// messages, and the position that the layer keeps itself (1).
struct file_slot {
    void *file;  // the back end's open file; never null while open
    char *name;
    int index;         // its entry in fps
    int64_t position;  // where the next read or write begins (1)
    int seekable;      // 0 for a pipe, FIFO, socket or terminal
    // The file's length at the open, where the back end knows it (0 where
    // it does not): a planned read inside it may read ahead (8).
    int64_t length;
    int eof;  // a read met the end of the file; a seek clears it
    int replacing;  // a new file that replaces the name at the close (5)
    int stamped;    // stamp holds the file as it was at its open (13)
    fio_stamp stamp;
};

extern const char MYLIB_MODULE[];

static const int64_t POSITION_LIMIT = INT32_MAX;  // (1)

// ---------------------------------------------------------------- gather.cpp

// What a hand-over of gathered writes refused: the first call whose bytes
// did not all go (6), as the call gave them, where it began, and when it
// was made among every file's calls.
struct refusal {
    int refused;  // 0 when everything went
    uint32_t size, count;
    int64_t at;
    uint64_t order;
};

// A slot's gathering from its open.
void gather_open(int slot);
// 1 when the slot holds gathered calls.
int gather_holds(int slot);
// Hands what slot f gathered to the back end, all of it or up to a refusal
// (6), and forgets it.
refusal gather_send(file_slot *f);
// Whether what f gathered must go out before a call of n bytes at f's
// position (2): when the call would not follow it, when no more calls fit,
// or, for bytes to be put into the slot's buffer (buffered), when the
// buffer cannot take n more.
int gather_full(const file_slot *f, uint32_t n, int buffered);
// Where n bytes for the slot's buffer go, behind what it holds (after
// gather_full said no); null when the buffer cannot hold n at all.
unsigned char *gather_room(const file_slot *f, uint32_t n);
// Notes a call of size x count bytes at data as the next gathered bytes of
// f, and moves f's position past them (2).
void gather_call(file_slot *f, const unsigned char *data, uint32_t size,
                 uint32_t count);

// ---------------------------------------------------------------- reads.cpp

// The bytes of a plan that a call asked for.
struct plan_hit {
    const unsigned char *bytes;  // where they are; null when not held
    int lent;  // the buffer they would be read into is lent (3): the
               // gathered writes must go out first, and then ask again
};

// Adds a stretch to f's plan; as fileplan (mylib.h).
int plan_stretch(file_slot *f, int64_t at, int32_t size);
// Where the n bytes of f at at are, when a planned read holds them or can
// read them now; copying says that they go into gathered writes by
// reference (3).
plan_hit planned_bytes(file_slot *f, int64_t at, uint32_t n, int copying);
// Says that no gathered write holds chunks of the buffer any more: they all
// went out (3).
void reads_unlent(void);
// Forgets what was planned and read of f: it is written, or closed (11).
void forget_reads(const file_slot *f);
// Set while the layer reads planned bytes ahead of the reads they stand
// for (10), for a test's record of the platform's calls.
extern int file_reading_ahead;

// ---------------------------------------------------------------- exits.cpp

// "file IO error: " and the formatted message, exit status 2: the layer's
// alone, called once every gathered write went out (4).
[[noreturn]] void file_error(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
// file_error with an argument list.
[[noreturn]] void file_verror(const char *format, va_list args);

// The give-back after a run (mylib_give_back, repeat.cpp), one part each.
// files.cpp: what the exit of a process does to the open files (7): a new
// file is discarded, what is gathered for any other goes out with no
// message.
void end_files_at_exit(void);
// files.cpp: closes every open slot with no write and no message (what is
// gathered is dropped unwritten, a new file discarded), and empties the
// slot table.
void file_drop(void);
// reads.cpp: forgets every plan and read ahead, of every file.
void reads_reset(void);
// memory.cpp: frees every block of both families that is still held.
void mem_release_all(void);

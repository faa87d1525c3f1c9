// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The parts of the checked layer and what they ask of each other. Internal
// to MYLIB; callers include mylib.h.
//
//   exits.cpp   the way out and the fatal reports
//   memory.cpp  the checked blocks and the byte helpers
//   files.cpp   the slot table and the file calls that callers make
//   gather.cpp  the gathered writes: which call each byte came from, what
//               a refusal cuts back
//   reads.cpp   the planned reads: the entries' bytes read at once, before
//               the reads and copies that take them
//
// Under all of them the platform's back end (fileio.h).
#pragma once

#include "mylib.h"

extern const char MYLIB_MODULE[];

// Positions and file sizes are 32-bit signed numbers; a transfer or a seek
// that would take a file beyond them fails like any other.
static const int64_t POSITION_LIMIT = INT32_MAX;

// files.cpp: the messages of a failed read or write, which end the run.
[[noreturn]] void read_failed(file_slot *f, uint32_t size, uint32_t count,
                              int64_t start);
[[noreturn]] void write_failed(file_slot *f, uint32_t size, uint32_t count,
                               int64_t start);
// The message of a transfer at at that the back end could not begin, as
// how (FIO_NOT_MOVED or FIO_MISPLACED) says, which ends the run.
[[noreturn]] void move_failed(file_slot *f, int64_t how, int64_t at);
// Reads n bytes of f at at into buf; 1 when all of them came. A read that
// meets the end of the file sets f's end-of-file indicator.
int read_whole(file_slot *f, void *buf, uint32_t n, int64_t at);

// gather.cpp.
// A slot's gathering from its open: anew says that the file was opened to
// be written anew (emptied), whose length is then known from the writes.
void gather_open(file_slot *f, int anew);
// Notes a call of size x count bytes at data as the next gathered bytes of
// f (data that gather_room gave counts as taken from f's buffer).
void gather_call(file_slot *f, const unsigned char *data, uint32_t size,
                 uint32_t count);
// Room for n bytes in f's buffer, behind what it gathered; null when the
// buffer cannot hold them at all.
unsigned char *gather_room(file_slot *f, uint32_t n);
// Hands what f has gathered to the back end; with report set, a refusal
// ends the run with its message. 1 when everything went.
int write_out(file_slot *f, int report);
// The same for f, only when it has gathered something.
void write_out_now(file_slot *f);
// write_out for every open file.
void settle_writes(int report);
// At the exit: writes out every file's gathered bytes, without a message
// on failure (the run's message came first).
void settle_at_exit(void);

// reads.cpp.
// Where the n bytes of f at at are, when a planned read holds them or can
// read them now; null when the caller must read them itself. copying says
// that they go into f's gathered writes by reference.
const unsigned char *planned_bytes(file_slot *f, int64_t at, uint32_t n,
                                   int copying);
// Forgets what was planned and read of f: it is written, or closed.
void forget_reads(file_slot *f);

// The give-back after a run (mylib_give_back, repeat.cpp), one part each.
// files.cpp: closes every open slot with no write and no message (what is
// gathered is dropped unwritten), and empties the slot table.
void file_drop(void);
// reads.cpp: forgets every plan and read ahead, of every file.
void reads_reset(void);
// memory.cpp: frees every block of both families that is still held.
void mem_release_all(void);

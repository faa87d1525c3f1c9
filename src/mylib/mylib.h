// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Checked memory and file layer (module MYLIB).
//
// Every operation here either succeeds or ends the program with one message
// on standard error and a fixed exit status: 2 for a memory or file failure,
// 3 for a broken internal rule. The only failure handed back to a caller is a
// file that cannot be opened (fileopen returns null).
#pragma once

#include <cstdint>
#include <cstdio>

// One open file of the slot table; what it holds is the layer's own.
struct file_slot;

enum { MAX_FILE_SLOTS = 10 };

extern file_slot *fps[MAX_FILE_SLOTS];
extern int first_time;

// Ends the process with the given status through the normal exit, which
// flushes and closes open streams. The program's only way out.
[[noreturn]] void myexit(int status);

// "\a*** PROGRAM ERROR *** in file <file> line <line>", exit status 3.
[[noreturn]] void prog_error(const char *file, int32_t line);
// "out of memory: " and the formatted message, exit status 2.
[[noreturn]] void mem_error(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// Clears the slot table; closes nothing.
void file_init(void);
// Closes every open slot; the next file operation clears the table again.
// Kept for the layer's interface: the program closes its files itself.
void file_shutdown(void);

// Heap copy of text (limited family); the caller frees it with memfree.
char *strdp(const char *text);
// Copies count bytes upward; returns dest + count.
void *mymemcpy(void *dest, const void *src, uint32_t count);
// 0 when the count bytes are equal, 1 otherwise; no order. Kept for the
// layer's interface; the program does not use it.
int mymemcmp(const void *a, const void *b, uint32_t count);

// Limited family: blocks of at most 65535 bytes. Never return null.
void *memalloc(uint32_t size);
void *memrealloc(void *block, uint32_t size);
void memfree(void *block);

// Unlimited family: blocks of any 32-bit size. Never return null.
void *farmemalloc(uint32_t size);
void *farmemrealloc(void *block, uint32_t size);
void farmemfree(void *block);

// Free-memory query: a fixed ceiling less the bytes held by both families.
uint32_t coreleft(void);

// Opens name with mode; null (and nothing printed) when it cannot be opened.
file_slot *fileopen(const char *name, const char *mode);
// Closes and releases a slot; null is ignored; an unknown handle is an
// internal error.
void fileclose(file_slot *f);
// Move size * count bytes; return count or end the program. A write may be
// gathered with others and go to the file later: when the platform refuses
// it then, the run ends with this call's own message all the same, and the
// file holds exactly what the calls before it wrote.
uint32_t fileread(void *buf, uint32_t size, uint32_t count, file_slot *f);
uint32_t filewrite(const void *buf, uint32_t size, uint32_t count,
                   file_slot *f);
// Reads size bytes at f's position with the result and the failure of
// fileread(buf, size, 1, f), and returns where they are: in what the layer
// read at once for a plan (fileplan), when it holds them (valid until the
// next operation on f; never written to), else in buf, which holds size
// bytes.
const void *fileview(void *buf, uint32_t size, file_slot *f);
// Says that the reads and copies which follow on f take the size bytes at
// at, after those said before, so that the layer may read them at once
// with the others planned; the reads keep their own results and failures.
// Returns 0 when the layer holds as much of a plan as it can use now (the
// caller offers the rest later), else 1.
int fileplan(file_slot *f, int64_t at, int32_t size);
// Copies count bytes from in's position to out's as the data writer's
// chunks of length bytes (the last one shorter), with the result and the
// failure of fileread(buf, length, 1, in) followed by filewrite(buf, length,
// 1, out) for each chunk in turn: a failed chunk ends the program with that
// read's or write's message, and out then holds the chunks before it. buf
// holds length bytes; the data goes through it only where the layer's own
// buffers cannot take a chunk.
void filecopy(file_slot *in, file_slot *out, uint32_t count, void *buf,
              uint32_t length);
// Copies to out the count bytes at view that fileview just gave for in (no
// operation on either file in between), as the chunks of length bytes that
// filecopy would take of them had in been sent back to where the view
// began: the same writes, with the same results and failures, but no
// second read; in's position stays behind the bytes viewed.
void filecopyview(file_slot *in, file_slot *out, const void *view,
                  uint32_t count, uint32_t length);
// whence 0 from the start, 1 from the current position, 2 from the end.
// Returns 0 or ends the program.
int fileseek(file_slot *f, int32_t offset, int whence);
// The current position, never negative.
int32_t filetell(file_slot *f);
// Kept for the layer's interface, which the program does not use: the
// end-of-file indicator, and one line into buf (null at the end of the file
// or on a read error).
int fileeof(file_slot *f);
char *filegets(char *buf, int size, file_slot *f);
// 1 when name exists and is the very file open in f (same device and
// inode, so links count too), else 0.
int filesame(file_slot *f, const char *name);

// Makes the process ready for the layer, before anything else: what the
// platform needs of the command line and the working directory (on
// Windows the arguments in UTF-8 whatever the system's code page, and a
// console that shows UTF-8; under WASI the directory that PWD names as the
// working directory). Each platform's file gives it (fileio.h).
void mylib_start(int *argc, char ***argv);

// ------------------------------------------------------------ repeated runs
//
// The program makes one run a process. An embedding that makes many runs in
// one process (the fuzz harness, the tests) sets an exit hook, so that a
// fatal exit comes back to it instead of ending the process, and gives back
// after each run what the run still held.

// What myexit calls with the exit status instead of ending the process: a
// function of the embedding that does not return (it goes back into the
// embedding with longjmp). Null, as the program leaves it, ends the
// process; so does a hook that returns. Nothing is flushed on the way: the
// embedding flushes the standard streams itself.
typedef void (*exit_hook_fn)(int status);
void set_exit_hook(exit_hook_fn hook);

// Gives back what a run left: does to its files what the end of the process
// would (the gathered writes go out, with no message when they are
// refused), then closes every open slot without another write, forgets
// every plan and read ahead, and frees every block of both families still
// held, so that coreleft() is back at its ceiling and the layer stands as at
// the process's start. Never reports and never exits. A run that ended
// well leaves only what it read ahead last to forget.
void mylib_give_back(void);

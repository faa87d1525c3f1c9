// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The platform's side of the file layer. One back end per platform, chosen
// at build time: fileio_posix.cpp (descriptors, positional reads and writes,
// copies inside the kernel) and fileio_stdio.cpp (the standard C streams,
// the portable one). The layer in mylib.cpp keeps the slot table, every
// file's position, the 32768-byte pieces and every message; a back end
// moves the bytes it is given at the position it is given and says whether
// that worked. Internal to MYLIB.
#pragma once

#include <cstdint>

// The back end's open file for name, opened as the standard open mode says,
// for slot index slot; null when it cannot be opened. *seekable is set to 0
// for a file that cannot be positioned (pipe, FIFO, socket, terminal), and
// *position to where the file stands (its end in append mode, else 0).
void *fio_open(int slot, const char *name, const char *mode, int *seekable,
               int64_t *position);
// Closes the file (flushing what it still holds); 1 on success. The handle
// is void afterwards, whatever the result.
int fio_close(void *file);
// Reads or writes exactly n bytes (0 < n <= 32768) at position at, the
// file's own position as the layer keeps it; 1 when all n bytes moved.
int fio_read(void *file, void *buf, uint32_t n, int64_t at);
int fio_write(void *file, const void *buf, uint32_t n, int64_t at);
// Moves the file, which stands at position at, by offset from the start
// (whence 0), from at (1) or from the end (2), and sets *to to the
// position that results: 1 on success, 0 when the move fails.
int fio_seek(void *file, int64_t at, int32_t offset, int whence,
             int64_t *to);
// Copies whole chunks of length bytes (the last may be shorter), count
// bytes in all, from in at in_at to out at out_at, as far as the platform
// can without the caller's buffer. Returns the
// number of bytes copied, always a whole number of chunks: the chunks
// behind them are left to the caller, out holding exactly the chunks
// before them. *failure is set when the chunk behind them failed to be
// read from in or to be written to out; else the caller may move it
// itself.
enum { FIO_READ_FAILED = 1, FIO_WRITE_FAILED = 2 };
uint32_t fio_copy(void *in, int64_t in_at, void *out, int64_t out_at,
                  uint32_t count, uint32_t length, int *failure);
// Where the n bytes at position at already lie in the back end's own
// memory (a read-ahead), as a read of them would give them; valid until
// the next operation on the file. Null when they do not, or when a read of
// them would fail: the caller then reads them.
const void *fio_view(void *file, uint32_t n, int64_t at);
// The end-of-file indicator: set by a read that met the end, cleared by a
// seek.
int fio_eof(void *file);
// One line of at most size - 1 bytes at *at into buf, terminated, *at
// advanced past it; null at the end of the file or on a read error.
char *fio_gets(void *file, char *buf, int size, int64_t *at);
// 1 when name exists and is the file open in file.
int fio_same(void *file, const char *name);

// Test builds only (TARVELIN_FILE_FAULTS): every call that a back end makes
// to the platform's files asks first, naming the call and the descriptor
// (-1 for an open), and fails as that call would when the answer is 1.
// The product is built without it, and the test program defines it.
#ifdef TARVELIN_FILE_FAULTS
int file_fault(const char *call, int fd);
#define FILE_FAULT(call, fd) (file_fault(call, fd) != 0)
#else
#define FILE_FAULT(call, fd) false
#endif

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The platform's side of the file layer. One back end per platform, chosen
// at build time: fileio_posix.cpp (descriptors),
// fileio_win32.cpp (Windows handles) and fileio_stdio.cpp (the standard C
// streams, the portable one). The layer (layer.h) keeps the slot table,
// every file's position and end-of-file indicator, the gathered writes and
// which call each byte came from, the planned reads, the seeks and the line
// reads, and every message; a back end moves the bytes
// it is given at the position it is given and says how far that got.
// Internal to MYLIB.
#pragma once

#include <cstdint>

// The back end's open file for name, opened as the standard open mode says,
// for slot index slot; null when it cannot be opened. *seekable is set to 0
// for a file that cannot be positioned (pipe, FIFO, socket, terminal),
// *position to where the file stands (its end in append mode, else 0), and
// *length to the length at the open of a regular file opened for reading
// only, where the back end reads at any position it is given (else 0): the
// layer may then read ahead of its reads, inside that length. Mode "w"
// empties the file at the open. An open for writing never waits for a
// reader (a FIFO that no one reads cannot be opened).
void *fio_open(int slot, const char *name, const char *mode, int *seekable,
               int64_t *position, int64_t *length);
// Closes the file; 1 on success. The handle is void afterwards, whatever
// the result.
int fio_close(void *file);
// What a transfer says when it could not begin at its position, where the
// back end moves a file by a call of its own (the streams): the move was
// refused, or the file says it stands elsewhere than it was sent.
enum : int64_t {
    FIO_FAILED = -1,
    FIO_NOT_MOVED = -2,
    FIO_MISPLACED = -3,
};
// Reads up to n bytes (n > 0) at position at, the file's own position as
// the layer keeps it: how many came, fewer than n only where the file
// ends; FIO_FAILED when the read failed, or how the move to at failed.
int64_t fio_read(void *file, void *buf, uint32_t n, int64_t at);
// One piece of a gathered write.
struct fio_piece {
    const void *data;
    uint32_t n;
};
enum { FIO_MAX_PIECES = 1024 };
// Writes the count pieces (1 <= count <= FIO_MAX_PIECES) one behind the
// other from position at; returns how many bytes went, from the first on:
// all of them on success, fewer when the platform refused the rest, or how
// the move to at failed when none could go. A back end may reserve the
// space of the bytes that go past the file's end just before it writes
// them, and gives back at once a reservation that fails; no more than the
// one write is ever reserved past the end.
int64_t fio_writev(void *file, const fio_piece *pieces, int count,
                   int64_t at);
// Sets *size to the file's size now (0 for a file that is no regular one);
// 1 on success, 0 when the platform cannot say.
int fio_size(void *file, int64_t *size);
// Cuts the file back to size bytes; 1 on success, 0 where it cannot (a
// device).
int fio_truncate(void *file, int64_t size);
// 1 when name exists and is the file open in file.
int fio_same(void *file, const char *name);
// The same for the file open on descriptor fd (same_file.cpp), for the
// back ends that have descriptors.
int fd_same(int fd, const char *name);

// Test builds only (TARVELIN_FILE_FAULTS): every call that a back end makes
// to the platform's files asks first, naming the call and the descriptor
// (-1 for an open), and fails as that call would when the answer is 1. A
// gathered write that is told to fail at the end of the file writes the
// first half of its bytes first, as a file system that fills up part-way
// does; one over bytes the file holds writes none. The product is built
// without it, and the test program defines it (file_reading_ahead is the
// layer's).
// A gathered write asks with the place and length of what it would write,
// and so does a descriptor's read.
// The layer sets file_reading_ahead while it reads planned bytes ahead of
// the reads they stand for, which it makes one by one when that read
// fails.
#ifdef TARVELIN_FILE_FAULTS
extern int file_reading_ahead;
int file_fault(const char *call, int fd);
int file_fault_at(const char *call, int fd, int64_t at, int64_t n);
#define FILE_FAULT(call, fd) (file_fault(call, fd) != 0)
#define FILE_FAULT_AT(call, fd, at, n) (file_fault_at(call, fd, at, n) != 0)
#else
#define FILE_FAULT(call, fd) false
#define FILE_FAULT_AT(call, fd, at, n) false
#endif

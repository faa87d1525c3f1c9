// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The platform's side of the file layer: the back ends, and the one seam
// through which each of them reaches its platform. Internal to MYLIB (and
// to the tests that replace the platform's calls).
//
// A back end fills one table of the calls below, in a file of its own that
// owes nothing to the others: fileio_posix.cpp (descriptors),
// fileio_win32.cpp (Windows handles) and fileio_stdio.cpp (the standard C
// streams, the portable one). It moves the bytes it is given at the
// position it is given and says how far that got (layer.h, 12); the layer
// keeps the positions, the gathered writes, the planned reads, the line
// reads and every message.
#pragma once

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#endif

// One piece of a gathered write.
struct fio_piece {
    const void *data;
    uint32_t n;
};
enum { FIO_MAX_PIECES = 1024 };

// What a back end's seek says.
enum { FIO_AT = 0, FIO_NOT_MOVED = 1, FIO_MISPLACED = 2 };

// What an open file is and how it stands, to tell whether it changed
// between two moments: the same file (device and inode, or the system's
// own numbers for them), its size, and when its contents and its
// attributes last changed, to the nanosecond where the system keeps that.
struct fio_stamp {
    uint64_t device, inode;
    int64_t size, modified_ns, changed_ns;
    int regular;  // a regular file
};

// The tail of a name that a new file beside it takes: ".NAME.XXXXXX", with
// the X made of letters and digits from seed (a different seed for each
// try). Writes it into buf of size bytes at the name's directory part
// (all of name up to its last separator, seps the separators); returns 0
// when it does not fit.
int fio_temp_name(char *buf, size_t size, const char *name, const char *seps,
                  uint64_t seed);

struct fio_backend {
    // The back end's open file for name, opened as the standard open mode
    // says, for slot index slot; null when it cannot be opened. *seekable
    // is set to 0 for a file that cannot be positioned (pipe, FIFO, socket,
    // terminal), *position to where the file stands (its end in append
    // mode, else 0), and *length to the length at the open of a regular
    // file opened for reading only, where the back end reads at any
    // position it is given (else 0): the layer may then read ahead of its
    // reads, inside that length. An open for writing never waits for a
    // reader (a FIFO that no one reads cannot be opened).
    //
    // Mode "w" makes a new file that replaces the named one whole at the
    // close (layer.h, 5), where the name is a regular file or none and its
    // directory takes a new file: *replacing is then set to 1. The new file
    // lies in the same directory as the file the name leads to (through
    // its symbolic links), unnamed where the system can, and takes an old
    // file's permission bits (and owner, where it may). An existing file
    // that cannot be written cannot be opened, as before. Any other
    // output (a device, a FIFO, a directory that takes no new file) is
    // opened and emptied as it is, and *replacing is 0.
    void *(*open)(int slot, const char *name, const char *mode,
                  int *seekable, int64_t *position, int64_t *length,
                  int *replacing);
    // Closes the file; 1 on success. A replacing file then takes the name
    // it replaces; where that fails, it is removed and the name keeps what
    // it held. The file is void afterwards, whatever the result.
    int (*close)(void *file);
    // Closes the file with no write and no failure: a replacing file is
    // removed, and the name keeps what it held.
    void (*discard)(void *file);
    // Settles a seek to at, where the back end moves a file by a call of its
    // own (the streams): FIO_AT, or FIO_NOT_MOVED when the move was
    // refused, FIO_MISPLACED when the file says it stands elsewhere. A back
    // end that reads and writes at a position it is given answers FIO_AT.
    int (*seek)(void *file, int64_t at);
    // Reads up to n bytes (n > 0) at position at: how many came, fewer than
    // n only where the file ends; -1 when the read failed.
    int64_t (*read)(void *file, void *buf, uint32_t n, int64_t at);
    // Writes the count pieces (1 <= count <= FIO_MAX_PIECES) one behind the
    // other from position at; returns how many bytes went, from the first
    // on: all of them on success, fewer (0 too) when the platform refused
    // the rest. A back end may reserve the space of the bytes that go past
    // the end of a file the open made or emptied just before it writes
    // them; no more than the one write is ever reserved past the end.
    int64_t (*writev)(void *file, const fio_piece *pieces, int count,
                      int64_t at);
    // Sets *size to the file's size now (0 for a file that is no regular
    // one); 1 on success, 0 when the platform cannot say.
    int (*size)(void *file, int64_t *size);
    // Sets *stamp to what the file is and how it stands now; 1 on
    // success, 0 when the platform cannot say.
    int (*stamp)(void *file, fio_stamp *stamp);
    // 1 when name exists and is the file open in file: the same device and
    // inode, or, for a view of a file that shows it under other device
    // numbers (a FUSE mount, an overlay), a regular file with the same
    // inode number, size and modification time.
    int (*same)(void *file, const char *name);
};

// The same file by the test of fio_backend's same, from two stamps.
int fio_stamps_same(const fio_stamp *a, const fio_stamp *b);

#ifndef _WIN32
// A stamp from a file's POSIX state.
void fio_stamp_of(const struct stat *st, fio_stamp *stamp);
// The name that name leads to through the symbolic links of its last part
// (read by read_link), in buf of size bytes; name itself when it is no
// link, or a target grows beyond buf. A relative target lies in the
// link's directory.
const char *fio_follow_links(const char *name, char *buf, size_t size,
                             ssize_t (*read_link)(const char *, char *,
                                                  size_t));
#endif

// The back end in use: the platform's own, unless a test chose another.
// The platform is chosen in one place, by the files the build takes
// (CMakeLists.txt): each platform's file defines fio and mylib_start
// (mylib.h): fileio_posix.cpp, win32.cpp, wasi.cpp.
extern const fio_backend *fio;
#ifdef _WIN32
extern const fio_backend fio_win32;
#else
extern const fio_backend fio_posix;
#endif
extern const fio_backend fio_stdio;

#ifdef _WIN32
// win32.cpp: a UTF-8 name as UTF-16, for the system's calls that open a
// file, in a block for farmemfree; null when the name is not UTF-8 (it is
// then taken in the system's code page).
wchar_t *win32_wide_from_utf8(const char *text);
#endif

// ---------------------------------------------------------------- the seam
//
// Each back end calls its platform's files only through its table here,
// which holds the platform's own functions; a test replaces entries at run
// time to see the calls or to make them fail.

// The heap, from which memory.cpp takes and to which it gives back every
// block of the program.
struct mem_calls {
    void *(*realloc)(void *block, size_t size);
    void (*free)(void *block);
};
extern mem_calls mem_os;

#if !defined(_WIN32) && !defined(__wasi__)
struct posix_calls {
    int (*open)(const char *name, int flags, mode_t mode);
    int (*close)(int fd);
    // faccessat(AT_FDCWD, name, W_OK, AT_EACCESS): 0 when the program may
    // write name.
    int (*writable)(const char *name);
    ssize_t (*readlink)(const char *name, char *buf, size_t size);
    int (*linkat)(int from_dir, const char *from, int to_dir, const char *to,
                  int flags);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *name);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*get_flags)(int fd);             // fcntl F_GETFL
    int (*set_flags)(int fd, int flags);  // fcntl F_SETFL
    int (*fstat)(int fd, struct stat *st);
    int (*stat)(const char *name, struct stat *st);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*pread)(int fd, void *buf, size_t n, off_t at);
    ssize_t (*pwritev)(int fd, const struct iovec *v, int count, off_t at);
    ssize_t (*pwrite)(int fd, const void *buf, size_t n, off_t at);
    int (*fallocate)(int fd, int mode, off_t at, off_t n);
};
extern posix_calls posix_os;
#endif

struct stdio_calls {
    FILE *(*fopen)(const char *name, const char *mode);
    int (*fclose)(FILE *stream);
    size_t (*fread)(void *buf, size_t size, size_t n, FILE *stream);
    size_t (*fwrite)(const void *buf, size_t size, size_t n, FILE *stream);
    int (*fseek)(FILE *stream, long offset, int whence);
    long (*ftell)(FILE *stream);
    int (*rename)(const char *from, const char *to);
    int (*remove)(const char *name);
    // What the file open in stream is and how it stands; 1 on success.
    int (*stamp)(FILE *stream, fio_stamp *stamp);
    // The same for the file that name leads to; 0 when there is none.
    int (*stamp_name)(const char *name, fio_stamp *stamp);
    // The name that name leads to through the symbolic links of its last
    // part: buf, of size bytes, or name itself when it is no link.
    const char *(*target)(const char *name, char *buf, size_t size);
    // 0 when the program may write the existing file name.
    int (*writable)(const char *name);
};
extern stdio_calls stdio_os;

#ifdef __wasi__
// wasi.cpp's calls for the stream back end's table.
FILE *wasi_fopen(const char *name, const char *mode);
int wasi_stamp_name(const char *name, fio_stamp *stamp);
const char *wasi_target(const char *name, char *buf, size_t size);
int wasi_writable(const char *name);
#endif

// A test's record of the program's own writes, to place them among the
// platform's calls: each filewrite and each filecopy as it enters the
// layer, with the position where it begins. Null in the program.
struct file_watch {
    void (*write)(const char *name, int64_t at, uint32_t size,
                  uint32_t count);
    void (*copy)(const char *out_name, int64_t at, uint32_t count,
                 uint32_t length, const char *in_name, int64_t from);
};
extern const file_watch *file_watcher;

#ifdef _WIN32
struct win32_calls {
    HANDLE(WINAPI *CreateFileW)
    (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
     DWORD disposition, DWORD flags, HANDLE model);
    HANDLE(WINAPI *CreateFileA)
    (LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
     DWORD disposition, DWORD flags, HANDLE model);
    BOOL(WINAPI *CloseHandle)(HANDLE h);
    DWORD(WINAPI *GetFileType)(HANDLE h);
    BOOL(WINAPI *GetFileSizeEx)(HANDLE h, PLARGE_INTEGER size);
    BOOL(WINAPI *SetFilePointerEx)
    (HANDLE h, LARGE_INTEGER to, PLARGE_INTEGER now, DWORD how);
    BOOL(WINAPI *ReadFile)
    (HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED overlapped);
    BOOL(WINAPI *WriteFile)
    (HANDLE h, LPCVOID buf, DWORD n, LPDWORD went, LPOVERLAPPED overlapped);
    BOOL(WINAPI *GetFileInformationByHandle)
    (HANDLE h, LPBY_HANDLE_FILE_INFORMATION info);
    BOOL(WINAPI *MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
    BOOL(WINAPI *DeleteFileW)(LPCWSTR name);
};
extern win32_calls win32_os;
#endif

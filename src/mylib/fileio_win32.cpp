// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The Windows back end of the file layer: one handle per slot, opened from
// the UTF-8 name as UTF-16. Every read and write first sets the handle's
// pointer to the position the layer gives, so the layer's position is the
// only one that counts and a seek is arithmetic. (An OVERLAPPED offset
// would say the same in one call, but Wine, which runs the program in CI,
// then asks its server about a completion port on every call: two to three
// times the run's time on an IWAD.) Short transfers are continued until all
// the bytes moved or the system refuses. Nothing is buffered or mapped
// here: the layer gathers the writes and reads its input ahead as the
// writer plans, which it knows it may do from the length of a disk file
// that is only read. Nothing is reserved: under Wine a reservation
// (SetFileInformationByHandle with FileAllocationInfo) made freedoom2.wad
// with the defaults no faster.
//
// A file opened to be written anew ("w"), where its name is a disk file or
// none, is a new file ".NAME.XXXXXX" beside it, which takes the name at the
// close (MoveFileExW, replacing the old file): until then the name keeps
// what it held, and a failure or Ctrl-C removes the new file.
#include <windows.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include "fileio.h"
#include "mylib.h"

win32_calls win32_os = {
    CreateFileW,   CreateFileA,      CloseHandle,  GetFileType,
    GetFileSizeEx, SetFilePointerEx, ReadFile,     WriteFile,
    GetFileInformationByHandle, MoveFileExW, DeleteFileW,
};

struct win32_file {
    HANDLE handle;
    int disk;    // a file on a disk, with a size
    int append;  // every write goes to the end
    // A new file, named temp, that is to take the name target at the
    // close; both in UTF-16 blocks for farmemfree.
    wchar_t *target;
    wchar_t *volatile temp;
};

static win32_file files[MAX_FILE_SLOTS];

// One ReadFile or WriteFile moves at most this much.
static const DWORD TRANSFER = 1048576;

// Others may read, write and delete the file meanwhile, as with fopen.
static const DWORD SHARE_ALL =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW of the UTF-8 name; a name that is not UTF-8 is taken in the
// system's code page.
static HANDLE open_named(const char *name, DWORD access, DWORD disposition,
                         DWORD flags)
{
    wchar_t *wname = win32_wide_from_utf8(name);
    HANDLE h = wname ? win32_os.CreateFileW(wname, access, SHARE_ALL, nullptr,
                                            disposition, flags, nullptr)
                     : win32_os.CreateFileA(name, access, SHARE_ALL, nullptr,
                                            disposition, flags, nullptr);
    farmemfree(wname);
    return h;
}

// Points the handle at position at; in append mode at the end, whatever
// the file holds by now.
static int point_at(win32_file *w, int64_t at, int append)
{
    LARGE_INTEGER to;
    to.QuadPart = append ? 0 : at;
    return win32_os.SetFilePointerEx(w->handle, to, nullptr,
                                     append ? FILE_END : FILE_BEGIN) != 0;
}

// A different seed for each new name the process tries.
static uint64_t next_seed(void)
{
    static uint64_t tries;
    return (uint64_t)GetCurrentProcessId() << 40 ^ (uint64_t)GetTickCount64() ^
           (uint64_t)clock() << 20 ^ ++tries * 0x9e3779b97f4a7c15u;
}

// Removes the named new files, and ends the process by the signal as it
// would have ended without this handler.
static void remove_temps_and_end(int sig)
{
    for (win32_file &w : files)
        if (w.temp)
            (void)win32_os.DeleteFileW(w.temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void catch_stops(void)
{
    static int caught;
    if (caught)
        return;
    caught = 1;
    static const int stops[] = {SIGINT, SIGTERM, SIGBREAK};
    for (int sig : stops)
        (void)signal(sig, remove_temps_and_end);
}

// The name of the file that the open handle h stands for, its links
// followed, as UTF-8 in buf of size bytes; 0 when it cannot be had.
static int final_name(HANDLE h, char *buf, int size)
{
    wchar_t wide[MAX_PATH * 2];
    DWORD n = GetFinalPathNameByHandleW(h, wide, MAX_PATH * 2,
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= MAX_PATH * 2)
        return 0;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, buf, size, nullptr,
                               nullptr) > 0;
}

// The new file that replaces name (see the top), opened with access; null
// where name is to be opened as it is, INVALID_HANDLE_VALUE where an old
// file cannot be written.
static HANDLE open_replacing(win32_file *w, const char *name, DWORD access)
{
    // An old file must be one that may be written, as before; the new one
    // goes beside the file it is, through its symbolic links.
    char target[MAX_PATH * 6];
    const char *replaced = name;
    HANDLE old = open_named(name, GENERIC_WRITE, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL);
    if (old == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        if (why != ERROR_FILE_NOT_FOUND)
            return why == ERROR_ACCESS_DENIED ? INVALID_HANDLE_VALUE
                                              : nullptr;
    } else {
        DWORD type = win32_os.GetFileType(old);
        if (type == FILE_TYPE_DISK && final_name(old, target, sizeof target))
            replaced = target;
        win32_os.CloseHandle(old);
        if (type != FILE_TYPE_DISK)
            return nullptr;
    }
    // A name that is not UTF-8 (taken in the system's code page) is
    // written as it is: its new file could not be named as UTF-16.
    w->target = win32_wide_from_utf8(replaced);
    if (!w->target)
        return nullptr;
    char temp[MAX_PATH * 6];
    for (int tries = 0; tries < 100; tries++) {
        if (!fio_temp_name(temp, sizeof temp, replaced, "\\/:", next_seed()))
            break;
        w->temp = win32_wide_from_utf8(temp);
        HANDLE h = win32_os.CreateFileW(w->temp, access, SHARE_ALL, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            catch_stops();
            return h;
        }
        const DWORD why = GetLastError();
        farmemfree(w->temp);
        w->temp = nullptr;
        if (why != ERROR_FILE_EXISTS)
            break;
    }
    farmemfree(w->target);
    w->target = nullptr;
    return nullptr;
}

static void *win32_open(int slot, const char *name, const char *mode,
                        int *seekable, int64_t *position, int64_t *length,
                        int *replacing)
{
    // As the C run-time opens for fopen: "r" an existing file, "w" a new or
    // emptied one, "a" either, left as it is; "+" adds the other direction.
    int update = strchr(mode, '+') != nullptr;
    DWORD access, disposition;
    switch (mode[0]) {
    case 'r':
        access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
        disposition = OPEN_EXISTING;
        break;
    case 'w':
        access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
        disposition = CREATE_ALWAYS;
        break;
    case 'a':
        access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
        disposition = OPEN_ALWAYS;
        break;
    default:
        return nullptr;
    }
    win32_file *w = &files[slot];
    w->target = w->temp = nullptr;
    HANDLE h = nullptr;
    if (mode[0] == 'w') {
        h = open_replacing(w, name, access);
        if (h == INVALID_HANDLE_VALUE)
            return nullptr;
    }
    if (!h)
        h = open_named(name, access, disposition, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    w->handle = h;
    *replacing = w->temp != nullptr;
    w->append = mode[0] == 'a';
    // Pipes take no position. A character device is used like a file when
    // it takes one (NUL, as /dev/null elsewhere), not when it refuses (a
    // terminal).
    DWORD type = win32_os.GetFileType(h);
    w->disk = type == FILE_TYPE_DISK;
    LARGE_INTEGER zero, size;
    zero.QuadPart = 0;
    *seekable = w->disk ||
                (type == FILE_TYPE_CHAR &&
                 win32_os.SetFilePointerEx(h, zero, nullptr, FILE_CURRENT));
    int64_t known =
        w->disk && win32_os.GetFileSizeEx(h, &size) ? size.QuadPart : 0;
    *length = mode[0] == 'r' && !update ? known : 0;
    *position = w->append ? known : 0;
    return w;
}

// The new file's names given back; it is no new file any more.
static void forget_new_file(win32_file *w, int remove)
{
    wchar_t *temp = w->temp;
    w->temp = nullptr;
    if (remove && temp)
        (void)win32_os.DeleteFileW(temp);
    farmemfree(temp);
    farmemfree(w->target);
    w->target = nullptr;
}

static int win32_close(void *file)
{
    win32_file *w = (win32_file *)file;
    int ok = win32_os.CloseHandle(w->handle) != 0;
    w->handle = INVALID_HANDLE_VALUE;
    if (!w->temp)
        return ok;
    ok = ok && win32_os.MoveFileExW(w->temp, w->target,
                                    MOVEFILE_REPLACE_EXISTING |
                                        MOVEFILE_WRITE_THROUGH) != 0;
    forget_new_file(w, !ok);
    return ok;
}

static void win32_discard(void *file)
{
    win32_file *w = (win32_file *)file;
    (void)win32_os.CloseHandle(w->handle);
    w->handle = INVALID_HANDLE_VALUE;
    forget_new_file(w, 1);
}

// Reads and writes set the position themselves: a seek moves nothing.
static int win32_seek(void *, int64_t) { return FIO_AT; }

static int64_t win32_read(void *file, void *buf, uint32_t n, int64_t at)
{
    win32_file *w = (win32_file *)file;
    unsigned char *to = (unsigned char *)buf;
    int64_t done = 0;
    while (done < n) {
        uint32_t left = n - (uint32_t)done;
        DWORD got = 0;
        if (!point_at(w, at + done, 0) ||
            !win32_os.ReadFile(w->handle, to + done,
                               left < TRANSFER ? left : TRANSFER, &got,
                               nullptr))
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

static int64_t win32_writev(void *file, const fio_piece *pieces, int count,
                            int64_t at)
{
    win32_file *w = (win32_file *)file;
    int64_t done = 0;
    for (int i = 0; i < count; i++) {
        const unsigned char *data = (const unsigned char *)pieces[i].data;
        for (uint32_t left = pieces[i].n; left > 0;) {
            DWORD m = left < TRANSFER ? left : TRANSFER;
            DWORD went = 0;
            if (!point_at(w, at + done, w->append) ||
                !win32_os.WriteFile(w->handle, data, m, &went, nullptr) ||
                went == 0)
                return done;
            data += went;
            left -= went;
            done += went;
        }
    }
    return done;
}

static int win32_size(void *file, int64_t *size)
{
    win32_file *w = (win32_file *)file;
    LARGE_INTEGER got;
    *size = 0;
    if (!w->disk)
        return 1;
    if (!win32_os.GetFileSizeEx(w->handle, &got))
        return 0;
    *size = got.QuadPart;
    return 1;
}

static void stamp_of(const BY_HANDLE_FILE_INFORMATION &info, fio_stamp *stamp)
{
    stamp->device = info.dwVolumeSerialNumber;
    stamp->inode = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    stamp->size = (int64_t)((uint64_t)info.nFileSizeHigh << 32 |
                            info.nFileSizeLow);
    // In 100-nanosecond steps; Windows keeps no separate change time here.
    stamp->modified_ns =
        (int64_t)((uint64_t)info.ftLastWriteTime.dwHighDateTime << 32 |
                  info.ftLastWriteTime.dwLowDateTime) *
        100;
    stamp->changed_ns = stamp->modified_ns;
    stamp->regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

static int win32_stamp(void *file, fio_stamp *stamp)
{
    win32_file *w = (win32_file *)file;
    BY_HANDLE_FILE_INFORMATION info;
    if (!win32_os.GetFileInformationByHandle(w->handle, &info))
        return 0;
    stamp_of(info, stamp);
    stamp->regular = stamp->regular && w->disk;
    return 1;
}

static int win32_same(void *file, const char *name)
{
    // Windows has no inode numbers: the volume's serial number and the
    // file's index on it name a file, whichever link or spelling led to it.
    fio_stamp a, b;
    if (!win32_stamp(file, &a))
        return 0;
    // Opened for no access and sharing everything, so that no other opener
    // of the file is in the way; the flag lets a directory open too.
    HANDLE named = open_named(name, 0, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS);
    if (named == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int got = win32_os.GetFileInformationByHandle(named, &info) != 0;
    int disk = win32_os.GetFileType(named) == FILE_TYPE_DISK;
    win32_os.CloseHandle(named);
    if (!got)
        return 0;
    stamp_of(info, &b);
    b.regular = b.regular && disk;
    return fio_stamps_same(&a, &b);
}

const fio_backend fio_win32 = {
    win32_open,   win32_close, win32_discard, win32_seek,  win32_read,
    win32_writev, win32_size,  win32_stamp,   win32_same,
};

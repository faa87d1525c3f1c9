// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Windows pieces of the checked layer: the command line and file names in
// UTF-8. Built for Windows only, with the Windows file back end
// (fileio_win32.cpp), which opens the files.
//
// Windows hands a narrow program its arguments in the system's code page,
// which cannot hold most names; the same text arrives whole as UTF-16. So
// the program takes its arguments as UTF-16, carries every name as UTF-8 (as
// it does on other systems), and turns a name back into UTF-16 at the moment
// it opens the file. Console messages print the UTF-8 names as given.
#include "fileio.h"
#include "mylib.h"

#include <windows.h>

#include <cstdlib>

// The C run-time's own parse of the UTF-16 command line: the rules by which
// it makes the narrow argv, so that both agree on quotes and blanks.
struct crt_startupinfo {
    int newmode;
};
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                              int expand_wildcards, crt_startupinfo *info);

// UTF-16 text as UTF-8, in a block that lives as long as the program.
static char *utf8_from_wide(const wchar_t *text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return strdp("");
    char *utf8 = (char *)farmemalloc((uint32_t)n);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, n, nullptr, nullptr);
    return utf8;
}

wchar_t *win32_wide_from_utf8(const char *text)
{
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1,
                                nullptr, 0);
    if (n <= 0)
        return nullptr;
    wchar_t *wide = (wchar_t *)farmemalloc((uint32_t)n * sizeof(wchar_t));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, n);
    return wide;
}

static UINT console_code_page;

// Runs at exit, before the streams are flushed: what they still hold is
// UTF-8 too.
static void restore_console(void)
{
    fflush(stdout);
    fflush(stderr);
    SetConsoleOutputCP(console_code_page);
}

static int is_console(DWORD which)
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// The platform: Windows handles.
const fio_backend *fio = &fio_win32;

// Replaces argc and argv with the command line in UTF-8, whatever the
// system's code page, and has the console show UTF-8 while the program
// runs, so that messages print every name as given.
void mylib_start(int *argc, char ***argv)
{
    int wargc;
    wchar_t **wargv;
    wchar_t **wenv;
    crt_startupinfo info = {0};
    if (__wgetmainargs(&wargc, &wargv, &wenv, 0, &info) < 0 || wargc < 0)
        return;  // keep the narrow arguments
    char **args = (char **)farmemalloc(((uint32_t)wargc + 1) * sizeof(char *));
    for (int i = 0; i < wargc; i++)
        args[i] = utf8_from_wide(wargv[i]);
    args[wargc] = nullptr;
    *argc = wargc;
    *argv = args;

    // The console shows the program's bytes in its own code page; while the
    // program runs, that is UTF-8. Files and pipes get the bytes unchanged.
    if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
        console_code_page = GetConsoleOutputCP();
        if (console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
            atexit(restore_console);
    }
}

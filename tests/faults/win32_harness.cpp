// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The Windows program with each call of its back end to the system failing
// in turn, run under Wine in CI:
//
//   tarvelin_win32_faults REPORT tarvelin-arguments...
//
// makes one clean run of tarvelin with the arguments (the input and the
// output first, in the current folder), counting the calls it makes
// through the back end's table (win32_os, src/mylib/fileio.h), and then
// one run for each of them, in the same process (the layer's exit hook
// brings a fatal exit back here), with that call failing, over an old
// output. Every run must end with exit status 0, 1 or 2; one with 0 must
// have made the clean output, any other must have left the old output
// byte for byte; and no new file (".OUTPUT.XXXXXX") may stay beside it.
// REPORT gets a line for each run that broke a rule and a last line with
// the counts; the exit status is 0 when none broke one. The program's own
// console goes where the harness's does.
#include <windows.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "mylib/fileio.h"
#include "mylib/mylib.h"

static win32_calls real;
static long calls, failing;
static const char *failed_call;

// Notes a call; 1 when it is the one to fail, with the system's error.
static int fails(const char *name)
{
    if (++calls != failing)
        return 0;
    failed_call = name;
    SetLastError(ERROR_ACCESS_DENIED);
    return 1;
}

static HANDLE WINAPI f_CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model)
{
    if (fails("CreateFileW"))
        return INVALID_HANDLE_VALUE;
    return real.CreateFileW(name, access, share, security, disposition, flags,
                            model);
}

static HANDLE WINAPI f_CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model)
{
    if (fails("CreateFileA"))
        return INVALID_HANDLE_VALUE;
    return real.CreateFileA(name, access, share, security, disposition, flags,
                            model);
}

// A failed close closes all the same.
static BOOL WINAPI f_CloseHandle(HANDLE h)
{
    int failed = fails("CloseHandle");
    BOOL done = real.CloseHandle(h);
    return failed ? FALSE : done;
}

static DWORD WINAPI f_GetFileType(HANDLE h)
{
    if (fails("GetFileType"))
        return FILE_TYPE_UNKNOWN;
    return real.GetFileType(h);
}

static BOOL WINAPI f_GetFileSizeEx(HANDLE h, PLARGE_INTEGER size)
{
    return fails("GetFileSizeEx") ? FALSE : real.GetFileSizeEx(h, size);
}

static BOOL WINAPI f_SetFilePointerEx(HANDLE h, LARGE_INTEGER to,
                                      PLARGE_INTEGER now, DWORD how)
{
    return fails("SetFilePointerEx") ? FALSE
                                     : real.SetFilePointerEx(h, to, now, how);
}

static BOOL WINAPI f_ReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD got,
                              LPOVERLAPPED overlapped)
{
    return fails("ReadFile") ? FALSE : real.ReadFile(h, buf, n, got, overlapped);
}

static BOOL WINAPI f_WriteFile(HANDLE h, LPCVOID buf, DWORD n, LPDWORD went,
                               LPOVERLAPPED overlapped)
{
    if (fails("WriteFile")) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return real.WriteFile(h, buf, n, went, overlapped);
}

static BOOL WINAPI f_GetFileInformationByHandle(
    HANDLE h, LPBY_HANDLE_FILE_INFORMATION info)
{
    return fails("GetFileInformationByHandle")
               ? FALSE
               : real.GetFileInformationByHandle(h, info);
}

static BOOL WINAPI f_MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return fails("MoveFileExW") ? FALSE : real.MoveFileExW(from, to, flags);
}

static BOOL WINAPI f_DeleteFileW(LPCWSTR name)
{
    return fails("DeleteFileW") ? FALSE : real.DeleteFileW(name);
}

static std::string slurp(const char *name)
{
    std::string bytes;
    FILE *f = fopen(name, "rb");
    if (!f)
        return "(none)";
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    return bytes;
}

static void spill(const char *name, const std::string &bytes)
{
    FILE *f = fopen(name, "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        fclose(f) != 0) {
        perror(name);
        exit(64);
    }
}

// The new files left beside the output: ".OUTPUT.*".
static int left_beside(const char *output)
{
    std::string pattern = std::string(".") + output + ".*";
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    int n = 0;
    do
        n++;
    while (FindNextFileA(h, &found));
    FindClose(h);
    return n;
}

static jmp_buf run_ended;
static int exit_status;

[[noreturn]] static void back_here(int status)
{
    exit_status = status;
    longjmp(run_ended, 1);
}

// One run of tarvelin with args, failing the n-th call (none for 0).
static int run_once(std::vector<char *> &args, long n)
{
    calls = 0;
    failing = n;
    failed_call = nullptr;
    int status;
    if (setjmp(run_ended) != 0)
        status = exit_status;
    else
        status = tarvelin_main((int)args.size() - 1, args.data());
    fflush(stdout);
    fflush(stderr);
    mylib_give_back();
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: tarvelin_win32_faults REPORT IN OUT [args]\n");
        return 64;
    }
    FILE *report = fopen(argv[1], "w");
    if (!report) {
        perror(argv[1]);
        return 64;
    }
    real = win32_os;
    win32_os = {f_CreateFileW,    f_CreateFileA,  f_CloseHandle,
                f_GetFileType,    f_GetFileSizeEx, f_SetFilePointerEx,
                f_ReadFile,       f_WriteFile,    f_GetFileInformationByHandle,
                f_MoveFileExW,    f_DeleteFileW};
    set_exit_hook(back_here);
    std::vector<std::string> words = {"tarvelin"};
    for (int i = 2; i < argc; i++)
        words.push_back(argv[i]);
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(&w[0]);
    args.push_back(nullptr);
    const char *output = argv[3];
    const std::string old = "an old output, which a run that fails keeps";

    spill(output, old);
    if (run_once(args, 0) != 0) {
        fprintf(report, "the clean run failed\n");
        return 1;
    }
    const long clean_calls = calls;
    const std::string clean = slurp(output);
    int broken = 0, completed = 0;
    for (long n = 1; n <= clean_calls; n++) {
        spill(output, old);
        const int status = run_once(args, n);
        const std::string now = slurp(output);
        const char *what = failed_call ? failed_call : "(none)";
        const char *rule = nullptr;
        if (status != 0 && status != 1 && status != 2)
            rule = "exit status outside 0, 1 and 2";
        else if (status == 0 && now != clean)
            rule = "a completed run without the clean output";
        else if (status != 0 && now != old)
            rule = "a run that did not complete changed the output";
        else if (left_beside(output))
            rule = "a new file is left beside the output";
        completed += status == 0;
        if (rule) {
            broken++;
            fprintf(report, "call %ld (%s), exit status %d: %s\n", n, what,
                    status, rule);
        }
    }
    fprintf(report,
            "%ld calls, each failed in turn: %d runs completed, %ld ended "
            "otherwise, %d broke a rule\n",
            clean_calls, completed, clean_calls - completed, broken);
    fclose(report);
    remove(output);
    return broken ? 1 : 0;
}

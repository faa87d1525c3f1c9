// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The stream back end's calls of fread, fwrite, fseek and ftell, replaced in
// its table of the platform's calls (src/mylib/fileio.h): each notes the
// call while recording is on and passes it on; ftell's answer can be skewed
// on request. The layer's tests run over the back end that
// TARVELIN_LAYER_BACKEND names: "stdio" (the default) or "posix".
#include "calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mylib/fileio.h"

namespace {
bool recording = false;
bool skew_armed = false;
long skew = 0;
long bias_to_come = 0;
std::vector<std::string> record;
stdio_calls real;

void note(const std::string &call)
{
    if (recording)
        record.push_back(call);
}

std::string items(size_t size, size_t n)
{
    return std::to_string(size) + "x" + std::to_string(n);
}

size_t noted_fread(void *buf, size_t size, size_t n, FILE *f)
{
    note("fread " + items(size, n));
    return real.fread(buf, size, n, f);
}

size_t noted_fwrite(const void *buf, size_t size, size_t n, FILE *f)
{
    note("fwrite " + items(size, n));
    return real.fwrite(buf, size, n, f);
}

int noted_fseek(FILE *f, long offset, int whence)
{
    note("fseek " + std::to_string(offset) + " from " +
         std::to_string(whence));
    if (skew_armed) {
        skew_armed = false;
        skew = bias_to_come;
    }
    return real.fseek(f, offset, whence);
}

long noted_ftell(FILE *f)
{
    note("ftell");
    return real.ftell(f) + skew;
}

// Before the tests: the table's calls replaced, and the back end chosen.
struct setup {
    setup()
    {
        real = stdio_os;
        stdio_os.fread = noted_fread;
        stdio_os.fwrite = noted_fwrite;
        stdio_os.fseek = noted_fseek;
        stdio_os.ftell = noted_ftell;
        const char *backend = getenv("TARVELIN_LAYER_BACKEND");
        if (backend && strcmp(backend, "posix") == 0)
            fio = &fio_posix;
        else
            fio = &fio_stdio;
    }
} at_start;
}  // namespace

namespace calls {

void start()
{
    record.clear();
    recording = true;
}

std::vector<std::string> stop()
{
    recording = false;
    return record;
}

void skew_after_next_seek(long bias)
{
    skew_armed = true;
    skew = 0;
    bias_to_come = bias;
}

}  // namespace calls

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The wrappers that the link puts in front of fread, fwrite, fseek and
// ftell (-Wl,--wrap=...): each notes the call while recording is on and
// passes it on; ftell's answer can be skewed on request.
#include "calls.h"

#include <cstdio>

extern "C" {
size_t __real_fread(void *buf, size_t size, size_t n, FILE *f);
size_t __real_fwrite(const void *buf, size_t size, size_t n, FILE *f);
int __real_fseek(FILE *f, long offset, int whence);
long __real_ftell(FILE *f);
}

namespace {
bool recording = false;
bool skew_armed = false;
long skew = 0;
long bias_to_come = 0;
std::vector<std::string> record;

void note(const std::string &call)
{
    if (recording)
        record.push_back(call);
}

std::string items(size_t size, size_t n)
{
    return std::to_string(size) + "x" + std::to_string(n);
}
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

extern "C" {

size_t __wrap_fread(void *buf, size_t size, size_t n, FILE *f)
{
    note("fread " + items(size, n));
    return __real_fread(buf, size, n, f);
}

size_t __wrap_fwrite(const void *buf, size_t size, size_t n, FILE *f)
{
    note("fwrite " + items(size, n));
    return __real_fwrite(buf, size, n, f);
}

int __wrap_fseek(FILE *f, long offset, int whence)
{
    note("fseek " + std::to_string(offset) + " from " +
         std::to_string(whence));
    if (skew_armed) {
        skew_armed = false;
        skew = bias_to_come;
    }
    return __real_fseek(f, offset, whence);
}

long __wrap_ftell(FILE *f)
{
    note("ftell");
    return __real_ftell(f) + skew;
}

}  // extern "C"

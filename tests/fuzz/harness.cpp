// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Fuzz harness: one whole tarvelin run on one fuzz input.
//
//   tarvelin_fuzz INPUT [WORKDIR]
//
// INPUT holds the option word and the WAD image (corpus.h). The harness
// writes the image to WORKDIR/in.wad (WORKDIR defaults to the current
// directory), runs the rewrite into WORKDIR/out.wad with the decoded
// options, and aborts -- which a fuzzer records as a crash -- when the run
// breaks a promise that a sanitizer cannot see:
//   - it ends with an exit status other than 0, 1 or 2 (3 is an internal
//     check that hostile input must never reach);
//   - it changes its input file;
//   - it ends with 0 but leaves a WAD whose header, directory or entries
//     do not describe the file, or it does not give back every block.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.h"
#include "driver/driver.h"
#include "mylib/mylib.h"

using wadtest::bytes;

static bytes wad_bytes;  // the input image as written

static bytes slurp(const char *path)
{
    bytes b;
    FILE *f = fopen(path, "rb");
    if (!f)
        return b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

[[noreturn]] static void broken(const char *what)
{
    fprintf(stderr, "tarvelin_fuzz: %s\n", what);
    abort();
}

static int64_t le32(const bytes &b, size_t at)
{
    return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 |
                     (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24);
}

// A finished output: the header names a directory that ends the file, and
// every entry's data lies between the header and the directory.
static void check_output(const bytes &out)
{
    if (out.size() < 12)
        broken("output shorter than its header");
    if (out[1] != 'W' || out[2] != 'A' || out[3] != 'D' ||
        out[0] != wad_bytes[0])
        broken("output identification differs from the input's");
    int64_t count = le32(out, 4), dir = le32(out, 8);
    if (count < 0 || dir < 12 || dir + 16 * count != (int64_t)out.size())
        broken("output directory does not end the file");
    for (int64_t i = 0; i < count; i++) {
        size_t at = (size_t)(dir + 16 * i);
        int64_t offset = le32(out, at), size = le32(out, at + 4);
        if (offset < 12 || offset > dir ||
            (size > 0 && offset + size > dir))
            broken("output entry lies outside the data area");
    }
}

static void at_exit(int status, void *)
{
    if (status != 0 && status != 1 && status != 2)
        broken("exit status outside 0, 1 and 2");
    if (slurp("in.wad") != wad_bytes)
        broken("the input file changed");
    if (status == 0)
        check_output(slurp("out.wad"));
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: tarvelin_fuzz INPUT [WORKDIR]\n");
        return 64;
    }
    bytes input = slurp(argv[1]);
    if (argc == 3 && chdir(argv[2]) != 0) {
        perror(argv[2]);
        return 64;
    }
    size_t start;
    unsigned word = fuzzcorpus::decode(input, &start);
    wad_bytes.assign(input.begin() + (long)start, input.end());
    FILE *f = fopen("in.wad", "wb");
    if (!f || fwrite(wad_bytes.data(), 1, wad_bytes.size(), f) !=
                  wad_bytes.size() || fclose(f) != 0) {
        perror("in.wad");
        return 64;
    }
    remove("out.wad");

    std::vector<std::string> args = {"tarvelin", "in.wad", "out.wad"};
    for (const std::string &a : fuzzcorpus::arguments(word))
        args.push_back(a);
    std::vector<char *> av;
    for (std::string &a : args)
        av.push_back(&a[0]);
    av.push_back(nullptr);

    on_exit(at_exit, nullptr);
    uint32_t core = coreleft();
    int status = tarvelin_main((int)args.size(), av.data());
    if (coreleft() != core)
        broken("the run did not give back every block");
    return status;
}

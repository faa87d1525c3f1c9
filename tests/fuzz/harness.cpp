// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Fuzz harness: whole tarvelin runs on fuzz inputs, one after another in
// one process.
//
//   tarvelin_fuzz INPUT [WORKDIR]
//   tarvelin_fuzz - [WORKDIR]
//
// INPUT holds the option word and the WAD image (corpus.h); "-" takes the
// inputs from the fuzzer instead: in a build for afl-fuzz, run by it, one
// after another from its shared memory in the same process (persistent
// mode, behind a deferred fork server); else one input from standard
// input. For each input the harness writes the image to WORKDIR/in.wad
// (WORKDIR defaults to the current directory), empties WORKDIR/out.wad,
// runs the rewrite into it with the decoded options, and aborts -- which a fuzzer
// records as a crash -- when the run breaks a promise that a sanitizer
// cannot see:
//   - it ends with an exit status other than 0, 1 or 2 (3 is an internal
//     check that hostile input must never reach);
//   - it changes its input file;
//   - it ends with 0 but leaves a WAD whose header, directory or entries
//     do not describe the file, or it does not give back every block;
//   - after it, the layer's give-back leaves a block held or a file open
//     (the next run would not start where a process of its own starts).
// A fatal exit comes back to the harness through the layer's exit hook.
// The harness's exit status is the last run's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "driver/driver.h"
#include "mylib/mylib.h"

using wadtest::bytes;

#ifdef __AFL_FUZZ_TESTCASE_LEN
__AFL_FUZZ_INIT();
#endif

// Runs in one process before the fork server starts again.
enum { RUNS_PER_PROCESS = 10000 };

static bytes input;      // the fuzz input
static bytes wad_bytes;  // the input image as written
static bytes file_bytes; // a file as read back
// in.wad and out.wad, open in the harness from the first run on: each run's
// image is written over the last one's, the last output emptied, and both
// read back, through them, with few system calls. The program opens both
// by their names as it would without them.
static int in_fd = -1, out_fd = -1;
static size_t in_length = 0;  // what in.wad holds now

static void slurp_into(FILE *f, bytes *b)
{
    b->clear();
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b->insert(b->end(), buf, buf + n);
}

static bytes slurp(const char *path)
{
    bytes b;
    FILE *f = fopen(path, "rb");
    if (!f)
        return b;
    slurp_into(f, &b);
    fclose(f);
    return b;
}

// The regular file open on fd, from its start, into b, in one read when
// it holds at most expected bytes; a byte more is asked for, so that a
// file that grew reads longer. A read of a regular file comes back short
// only at its end.
static void read_back(int fd, size_t expected, bytes *b)
{
    b->resize(expected + 1);
    size_t done = 0;
    for (;;) {
        ssize_t got = pread(fd, b->data() + done, b->size() - done,
                            (off_t)done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
        if (done < b->size())
            break;
        b->resize(2 * done);
    }
    b->resize(done);
}

[[noreturn]] static void setup_failed(const char *what)
{
    perror(what);
    exit(64);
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

static jmp_buf run_ended;
static int exit_status;

// The layer's exit hook: back to the harness, after the run's end.
[[noreturn]] static void exit_to_harness(int status)
{
    exit_status = status;
    longjmp(run_ended, 1);
}

// The rewrite of in.wad into out.wad with args; returns its exit status.
static int run_tarvelin(std::vector<char *> &args)
{
    uint32_t core = coreleft();
    if (setjmp(run_ended) != 0)
        return exit_status;
    int status = tarvelin_main((int)args.size() - 1, args.data());
    if (coreleft() != core)
        broken("the run did not give back every block");
    return status;
}

// One whole run on the fuzz input of n bytes at data, with its checks;
// returns its exit status.
static int fuzz_one(const unsigned char *data, size_t n)
{
    input.assign(data, data + n);
    size_t start;
    unsigned word = fuzzcorpus::decode(input, &start);
    wad_bytes.assign(input.begin() + (long)start, input.end());
    if (in_fd < 0)
        in_fd = open("in.wad", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in_fd < 0 ||
        pwrite(in_fd, wad_bytes.data(), wad_bytes.size(), 0) !=
            (ssize_t)wad_bytes.size() ||
        (in_length > wad_bytes.size() &&
         ftruncate(in_fd, (off_t)wad_bytes.size()) != 0))
        setup_failed("in.wad");
    in_length = wad_bytes.size();
    // The output of the run before is emptied (not removed: a new file
    // each time costs the system more than the rest of the harness), so
    // that every run finds the same: an empty out.wad.
    if (out_fd < 0)
        out_fd = open("out.wad", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (out_fd < 0 || ftruncate(out_fd, 0) != 0)
        setup_failed("out.wad");

    std::vector<std::string> words = {"tarvelin", "in.wad", "out.wad"};
    for (const std::string &a : fuzzcorpus::arguments(word))
        words.push_back(a);
    std::vector<char *> args;
    for (std::string &a : words)
        args.push_back(&a[0]);
    args.push_back(nullptr);

    uint32_t core = coreleft();
    int status = run_tarvelin(args);
    // What the run printed goes out now, not into the next run's console.
    fflush(stdout);
    fflush(stderr);
    mylib_give_back();
    if (coreleft() != core)
        broken("a block is held after the give-back");
    for (file_slot *slot : fps)
        if (!first_time && slot)
            broken("a file is open after the give-back");

    if (status != 0 && status != 1 && status != 2)
        broken("exit status outside 0, 1 and 2");
    read_back(in_fd, wad_bytes.size(), &file_bytes);
    if (file_bytes != wad_bytes)
        broken("the input file changed");
    if (status == 0) {
        // An output is seldom longer than twice its input.
        read_back(out_fd, 2 * wad_bytes.size() + 4096, &file_bytes);
        check_output(file_bytes);
    }
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: tarvelin_fuzz INPUT|- [WORKDIR]\n");
        return 64;
    }
    const int from_fuzzer = strcmp(argv[1], "-") == 0;
    bytes file_input;
    if (!from_fuzzer)
        file_input = slurp(argv[1]);
    if (argc == 3 && chdir(argv[2]) != 0) {
        perror(argv[2]);
        return 64;
    }
    set_exit_hook(exit_to_harness);
    if (!from_fuzzer)
        return fuzz_one(file_input.data(), file_input.size());
#ifdef __AFL_FUZZ_TESTCASE_LEN
    __AFL_INIT();
    const unsigned char *buf = __AFL_FUZZ_TESTCASE_BUF;
    int status = 0;
    while (__AFL_LOOP(RUNS_PER_PROCESS))
        status = fuzz_one(buf, (size_t)__AFL_FUZZ_TESTCASE_LEN);
    return status;
#else
    slurp_into(stdin, &file_input);
    return fuzz_one(file_input.data(), file_input.size());
#endif
}

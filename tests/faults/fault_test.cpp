// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// I/O failure at every point: the whole program, over a file back end that
// fails the N-th call it makes to the platform, for every N of a clean run
// and one more; over the platform's own back end (descriptors) and over the
// standard C streams of the portable one, whose calls include seeks and
// position queries. A failed call ends the run with the layer's message for the
// operation it was made for (exit code 2), or with the refusal of a file
// that cannot be opened (exit code 1); never with a program error, never
// with success and other bytes than the clean run's. The console up to the
// failure is the clean run's, the output holds a beginning of the clean
// run's data behind the input's header, and the input is unchanged. A
// failed copy inside the kernel is no failure of the run: that copy is made
// through the program instead, and the run completes as a clean one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "wadtest.h"

#if !defined(TARVELIN_FAULTS) || !defined(TARVELIN_FAULTS_STDIO)
#error "TARVELIN_FAULTS and TARVELIN_FAULTS_STDIO must name the harnesses"
#endif

using namespace wadtest;

namespace {

struct call {
    std::string name, file;
};

std::vector<call> read_trace(const std::string &path)
{
    bytes b = read_file(path);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::vector<call> calls;
    call c;
    while (in >> c.name >> c.file)
        calls.push_back(c);
    return calls;
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bytes counting(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

// The message that a failed call of this kind on this file may end with:
// its own operation's, or for a write to a descriptor, that of the seek or
// the close that wrote out what the buffer held.
bool message_fits(const call &c, const std::string &err)
{
    const std::string io = "file IO error: ";
    if (!starts_with(err, io) || !ends_with(err, " " + c.file + "\n") ||
        std::count(err.begin(), err.end(), '\n') != 1)
        return false;
    const std::string what = err.substr(io.size());
    const bool reading = starts_with(what, "error reading ") &&
                         ends_with(what, "from file " + c.file + "\n");
    const bool writing = starts_with(what, "error writing ") &&
                         ends_with(what, "to file " + c.file + "\n");
    const bool closing = what == "error closing file " + c.file + "\n";
    if (c.name == "pread" || c.name == "fread")
        return reading;
    if (c.name == "pwrite")
        return writing ||
               what == "error fseeking to 0 in file " + c.file + "\n" ||
               closing;
    if (c.name == "fwrite")
        return writing;
    if (c.name == "fseek")
        return starts_with(what, "error fseeking to ") ||
               starts_with(what, "error incrementing current position ");
    if (c.name == "ftell")
        return starts_with(what, "fseek failed to set the pointer to ");
    if (c.name == "close" || c.name == "fclose")
        return closing;
    return false;
}

struct fault_case {
    const char *what;
    const char *harness;
    bytes input;
    std::vector<std::string> options;
    std::vector<std::string> calls;  // kinds the clean run must make
};

std::vector<fault_case> fault_cases()
{
    wad large;
    large.entries = {lump("DEMO1", counting(600000)), lump("DEMO2", counting(9)),
                     lump("DEMO3", counting(70000)),
                     lump("DEMO4", counting(1000000))};
    // Entries of several chunks and pieces each, copied through the
    // program.
    wad chunked;
    chunked.entries = {lump("DEMO1", counting(100000)),
                       lump("DEMO2", counting(70000))};
    const bytes sample = read_file(TARVELIN_SAMPLE);
    const std::vector<std::string> all = {"+rb", "+pb", "+pp", "v4"};
    return {
        {"descriptors: the sample with every rebuild and every message",
         TARVELIN_FAULTS, sample, all, {"open", "pread", "pwrite", "close"}},
        {"descriptors: entries large enough to be copied inside the kernel",
         TARVELIN_FAULTS, wad_image(large), {"v4"},
         {"open", "pread", "pwrite", "copy_file_range", "close"}},
        {"streams: the sample with every rebuild and every message",
         TARVELIN_FAULTS_STDIO, sample, all,
         {"fopen", "fread", "fwrite", "fseek", "ftell", "fclose"}},
        {"streams: entries of several chunks", TARVELIN_FAULTS_STDIO,
         wad_image(chunked),
         {"v4"}, {"fopen", "fread", "fwrite", "fseek", "ftell", "fclose"}},
    };
}

}  // namespace

class Faults : public testing::TestWithParam<size_t> {};

// Each case is a test of its own, so that they can run side by side.
TEST_P(Faults, EveryFailedFileCallEndsTheRunWithItsOwnMessage)
{
    const fault_case c = fault_cases()[GetParam()];
    {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.path("in.wad"), c.input);
        auto run_failing = [&](size_t n) {
            std::vector<std::string> args = {dir.path("trace"),
                                             std::to_string(n), "in.wad",
                                             "out.wad"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            unlink(dir.path("out.wad").c_str());
            return run_program(c.harness, args, dir.root);
        };

        // The clean run: the product's own result, and the list of calls.
        const run_result clean = run_failing(0);
        const std::vector<call> calls = read_trace(dir.path("trace"));
        const bytes clean_out = read_file(dir.path("out.wad"));
        std::vector<std::string> product_args = {"in.wad", "out.wad"};
        product_args.insert(product_args.end(), c.options.begin(),
                            c.options.end());
        const run_result product = run(product_args, dir.root);
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        EXPECT_EQ(clean.out, product.out);
        EXPECT_EQ(clean.err, "");
        EXPECT_EQ(clean_out, read_file(dir.path("out.wad")));
        for (const std::string &kind : c.calls)
            EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                    [&](const call &k) {
                                        return k.name == kind;
                                    }))
                << "the clean run makes no " << kind << " call";

        for (size_t n = 1; n <= calls.size() + 1; n++) {
            const bool past = n > calls.size();
            const call failed = past ? call{"none", "-"} : calls[n - 1];
            SCOPED_TRACE("call " + std::to_string(n) + ": " + failed.name +
                         " " + failed.file);
            const run_result r = run_failing(n);
            const bool has_out = file_exists(dir.path("out.wad"));
            const bytes out = has_out ? read_file(dir.path("out.wad")) : bytes();
            EXPECT_EQ(read_file(dir.path("in.wad")), c.input)
                << "the input changed";
            if (past || failed.name == "copy_file_range") {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out, clean.out);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(out, clean_out);
                continue;
            }
            EXPECT_TRUE(starts_with(clean.out, r.out))
                << "the console differs from the clean run's:\n" << r.out;
            if (failed.name == "open" || failed.name == "fopen") {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_TRUE(starts_with(r.err, "can't open ")) << r.err;
            } else {
                EXPECT_EQ(r.exit_code, 2);
                EXPECT_TRUE(message_fits(failed, r.err)) << r.err;
            }
            if (has_out && out.size() >= 12) {
                // Behind the header (the placeholder, or the final one when
                // only the close failed), a beginning of the clean data.
                const bool placeholder =
                    std::equal(out.begin(), out.begin() + 12, c.input.begin());
                const bool final_header =
                    std::equal(out.begin(), out.begin() + 12, clean_out.begin());
                EXPECT_TRUE(placeholder || final_header);
                EXPECT_LE(out.size(), clean_out.size());
                EXPECT_TRUE(std::equal(out.begin() + 12, out.end(),
                                       clean_out.begin() + 12))
                    << "the output is no beginning of the clean one";
            } else if (has_out) {
                EXPECT_TRUE(std::equal(out.begin(), out.end(), c.input.begin()))
                    << "a short output that is no beginning of the header";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, Faults,
                         testing::Range<size_t>(0, fault_cases().size()));

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Replays the fuzz seeds and every regression input through the fuzz
// harness, which aborts on a broken run; in the sanitizer build this is
// also a memory check of each of them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corpus.h"
#include "wadtest.h"

#ifndef TARVELIN_FUZZ_HARNESS
#error "TARVELIN_FUZZ_HARNESS must name the harness binary"
#endif

using namespace wadtest;

// Runs the harness on input inside dir; returns its exit code (-1 when it
// did not exit normally) and leaves its console output in dir/console.
static int run_harness(const temp_dir &dir, const bytes &input)
{
    write_file(dir.path("input"), input);
    pid_t pid = fork();
    if (pid == 0) {
        FILE *log = freopen(dir.path("console").c_str(), "w", stdout);
        if (!log || dup2(fileno(stdout), 2) < 0)
            _exit(126);
        std::string prog = TARVELIN_FUZZ_HARNESS, in = dir.path("input");
        execl(prog.c_str(), prog.c_str(), in.c_str(), dir.root.c_str(),
              (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FuzzReplay, SeedsAndRegressionsEndAsExpected)
{
    auto inputs = fuzzcorpus::seeds();
    for (const auto &r : fuzzcorpus::regressions())
        inputs.push_back(r);
    for (const auto &c : inputs) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        int code = run_harness(dir, c.input);
        bytes console = read_file(dir.path("console"));
        EXPECT_EQ(code, c.exit_code)
            << std::string(console.begin(), console.end());
    }
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The end-of-run free-memory check: a block that the run does not give back
// makes the run report the drop, and a run that frees everything is silent.
//
// The block is taken during the run, at its first write, through the file
// layer's record of the program's writes (src/mylib/fileio.h), and kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "driver/driver.h"
#include "mylib/fileio.h"
#include "mylib/mylib.h"
#include "wadtest.h"

using namespace wadtest;

static const uint32_t KEPT_BYTES = 40;
// Still reachable (a global of external linkage, which the compiler keeps),
// so a leak checker does not count the kept block.
void *kept_during_run;

static void take_a_block(const char *, int64_t, uint32_t, uint32_t)
{
    if (!kept_during_run)
        kept_during_run = memalloc(KEPT_BYTES);
}

static void no_copy(const char *, int64_t, uint32_t, uint32_t, const char *,
                    int64_t)
{
}

static const file_watch keeper = {take_a_block, no_copy};

// The child's side: "tarvelin in.wad out.wad" inside dir, with standard
// output going to out_file; ends with the run's exit code.
[[noreturn]] static void tarvelin_in(const temp_dir &dir,
                                     const std::string &out_file)
{
    if (chdir(dir.root.c_str()) != 0 ||
        !freopen(out_file.c_str(), "w", stdout))
        std::exit(100);
    char prog[] = "tarvelin";
    char in[] = "in.wad";
    char out[] = "out.wad";
    char *argv[] = {prog, in, out, nullptr};
    std::exit(tarvelin_main(3, argv));
}

// Runs tarvelin_main in a child and returns what it printed.
static std::string run_in_child(const temp_dir &dir)
{
    std::string out_file = dir.path("stdout");
    EXPECT_EXIT(tarvelin_in(dir, out_file), ::testing::ExitedWithCode(0),
                "^$");
    bytes printed = read_file(out_file);
    return std::string(printed.begin(), printed.end());
}

TEST(LeakDeathTest, AnUnfreedBlockIsReportedAtTheEnd)
{
    const std::string run_text = wadtest::banner() +
                                 "opened in.wad ok;\n"
                                 "opened out.wad ok;\n"
                                 "reading input directory (1 entries)...\n"
                                 "sorting input directory...\n"
                                 "writing output file data (1 entries)...\n"
                                 "writing output directory at 16...\n"
                                 "All done !\n";
    struct row {
        const char *name;
        bool keep;
    };
    const row rows[] = {
        {"a block taken during the run is kept", true},
        {"everything is freed", false},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        wad w;
        w.entries.resize(1);
        w.entries[0].name = "DEMO1";
        w.entries[0].data = text("ABCD");
        write_file(dir.path("in.wad"), wad_image(w));
        file_watcher = c.keep ? &keeper : nullptr;
        std::string printed = run_in_child(dir);
        file_watcher = nullptr;
        EXPECT_EQ(read_file(dir.path("out.wad")), wad_image(w));
        if (!c.keep) {
            EXPECT_EQ(printed, run_text);
            continue;
        }
        // The run's own lines, then one line with the two readings.
        EXPECT_EQ(printed.substr(0, run_text.size()), run_text);
        const std::string leak_line = printed.substr(
            std::min(run_text.size(), printed.size()));
        unsigned long start = 0, end = 0;
        ASSERT_EQ(sscanf(leak_line.c_str(),
                         "ERROR: MEMORY LEAKAGE BUG: coreleft dropped from "
                         "%lu to %lu bytes",
                         &start, &end),
                  2)
            << printed;
        EXPECT_EQ(leak_line,
                  "ERROR: MEMORY LEAKAGE BUG: coreleft dropped from " +
                      std::to_string(start) + " to " + std::to_string(end) +
                      " bytes\n");
        EXPECT_LT(end, start);
        EXPECT_EQ(start - end, KEPT_BYTES);
    }
}

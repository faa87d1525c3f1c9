// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The command line: usage screen, option and verbosity warnings.
#include <gtest/gtest.h>

#include "wadtest.h"

using namespace wadtest;

// Runs the program with varied command lines and compares exit code, console text and output bytes
// with expected values. Each row of the main table puts its extra arguments through the same small
// WAD. The expected console is then joined from the banner, the row's warnings and one of the
// prepared run texts, while the expected file depends only on whether alignment is on. The run
// texts and the output builder are tied to that one fixture, so a change to its entries means
// changing them too.
static const char usage_screen[] =
    "Usage: tarvelin infname.wad outfname.wad [{+|-}option]... vN\n"
    "\n"
    "    option  meaning                               default\n"
    "      rr    remove redundant entries                 ON\n"
    "      tw    truncate WAV resources                   ON\n"
    "      rb    rebuild blockmap resources               OFF\n"
    "      pb    pack blockmap resources                  OFF\n"
    "      ub    unpack blockmap resources                OFF\n"
    "      rp    rebuild picture resources                ON\n"
    "      pp    pack picture resources                   OFF\n"
    "      up    unpack picture resources                 OFF\n"
    "      al    align resources on a 4 byte boundary     ON\n"
    "      is    ingnore WAD syntax                       OFF\n"
    "\n"
    "vN sets verbosity level to N, where N is 0..4 (default = 3)\n";

TEST(CommandLine, FewerThanTwoFilesShowsTheUsageScreen)
{
    // Neither no argument nor a single file name is enough to start a run. The trace prints the
    // argument count, 0 or 1, to tell the two cases apart.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {}, {"in.wad"}}) {
        SCOPED_TRACE(args.size());
        run_result r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        // Although the exit code is 1, the usage text belongs on standard output, and standard
        // error stays empty.
        EXPECT_EQ(r.out, banner() + usage_screen);
        EXPECT_EQ(r.err, "");
    }
}

// Two entries of one name and a third: the later DEMO1 replaces the earlier
// (a level-3 change, with level-4 detail around it), and with alignment on
// the three bytes of DEMO1 are followed by one byte of fill before ENDOOM.
static wad switch_fixture()
{
    wad w;
    w.entries = {{"DEMO1", text("ABCDE"), {}, {}},
                 {"DEMO1", text("XYZ"), {}, {}},
                 {"ENDOOM", text("123"), {}, {}}};
    return w;
}

// What the run on switch_fixture() prints after the banner and the warnings,
// by the verbosity in force.
static const char run_at_2[] =
    "opened in.wad ok;\n"
    "opened out.wad ok;\n"
    "reading input directory (3 entries)...\n"
    "sorting input directory...\n"
    "writing output file data (2 entries)...\n"
    "writing output directory at 19...\n"
    "All done !\n";
// Level 3 adds just the duplicate line to the level 2 text. The directory offset is the 12-byte
// header, 3 bytes of DEMO1, 1 of fill and 3 of ENDOOM: 12 + 3 + 1 + 3 = 19. The directory itself
// gets no fill before it.
static const char run_at_3[] =
    "opened in.wad ok;\n"
    "opened out.wad ok;\n"
    "reading input directory (3 entries)...\n"
    "sorting input directory...\n"
    "duplicate entry: DEMO1\n"
    "writing output file data (2 entries)...\n"
    "writing output directory at 19...\n"
    "All done !\n";
// DEMO1 is reported as added twice because the replacement goes through the same message. The
// entry count of the writing line is still 2.
static const char run_at_4[] =
    "opened in.wad ok;\n"
    "opened out.wad ok;\n"
    "reading input directory (3 entries)...\n"
    "sorting input directory...\n"
    "added entry DEMO1 to lumps\n"
    "duplicate entry: DEMO1\n"
    "replacing entry 0 (DEMO1)\n"
    "added entry DEMO1 to lumps\n"
    "added entry ENDOOM to lumps\n"
    "writing output file data (2 entries)...\n"
    "copying entry DEMO1 without modifications\n"
    "copying entry ENDOOM without modifications\n"
    "writing output directory at 19...\n"
    "All done !\n";
static const char silent[] = "";
// Without the fill byte the directory starts at 12 + 3 + 3 = 18, the one difference from the level
// 3 text above.
static const char run_at_3_unaligned[] =
    "opened in.wad ok;\n"
    "opened out.wad ok;\n"
    "reading input directory (3 entries)...\n"
    "sorting input directory...\n"
    "duplicate entry: DEMO1\n"
    "writing output file data (2 entries)...\n"
    "writing output directory at 18...\n"
    "All done !\n";

// The output of switch_fixture(): DEMO1 "XYZ" and ENDOOM "123", with the
// alignment fill between them when al is on.
static bytes switch_output(bool aligned)
{
    wad w;
    entry demo{"DEMO1", text("XYZ"), {}, {}};
    if (aligned) {
        // The fill byte is part of the image but not of the entry, so the directory size is set to
        // 3 by hand while the data holds 4 bytes.
        demo.data.push_back(0);
        demo.size = 3;
    }
    w.entries = {demo, {"ENDOOM", text("123"), {}, {}}};
    return wad_image(w);
}

TEST(CommandLine, SwitchesAndVerbosityAfterTheFileNames)
{
    struct row {
        const char *name;
        std::vector<std::string> args;
        // Expected between the banner and the first "opened" line, since the arguments are handled
        // before a file is opened.
        const char *warnings;
        const char *run_text;
        bool aligned;
    };
    // Option names are case-sensitive, yet the verbosity letter is not: +RR is refused and V2
    // works. A level acts from its own argument onwards, so v0 hides the warning for a later +RR,
    // and v-1 hides even the one about itself. An argument without a number leaves the level as it
    // was: v2 then vx still runs at 2.
    const row rows[] = {
        {"two arguments keep every default", {}, "", run_at_3, true},
        {"+RR differs in case", {"+RR"},
         "WARNING: invalid option: RR\n", run_at_3, true},
        {"+r is too short", {"+r"}, "WARNING: invalid option: r\n", run_at_3,
         true},
        {"+rrr is too long", {"+rrr"}, "WARNING: invalid option: rrr\n",
         run_at_3, true},
        {"-v2 is an option name", {"-v2"}, "WARNING: invalid option: v2\n",
         run_at_3, true},
        {"v alone converts nothing", {"v"},
         "WARNING: invalid verbosity argument: \n", run_at_3, true},
        {"vx converts nothing and keeps v2", {"v2", "vx"},
         "WARNING: invalid verbosity argument: x\n", run_at_2,
         true},
        {"v2x ignores the trailing letter", {"v2x"}, "", run_at_2, true},
        {"V2 in capitals", {"V2"}, "", run_at_2, true},
        {"v4 shows every entry", {"v4"}, "", run_at_4, true},
        {"v9 warns and then shows everything", {"v9"},
         "WARNING: invalid verbosity level: 9\n", run_at_4, true},
        {"v-1 silences its own warning and the run", {"v-1"}, "", silent,
         true},
        {"v0 shows only the banner", {"v0"}, "", silent, true},
        {"v1 keeps warnings only", {"v1", "+RR"},
         "WARNING: invalid option: RR\n", silent, true},
        {"a warning after v0 is filtered", {"v0", "+RR"}, "", silent, true},
        {"the last verbosity decides", {"v4", "v2"}, "", run_at_2, true},
        {"a third file name", {"in2.wad"},
         "WARNING: invalid argument: in2.wad\n", run_at_3, true},
        {"+al then -al leaves alignment off", {"+al", "-al"}, "",
         run_at_3_unaligned, false},
        {"-al then +al leaves alignment on", {"-al", "+al"}, "", run_at_3,
         true},
        {"warnings come in argument order", {"+xx", "q", "+al", "V"},
         "WARNING: invalid option: xx\n"
         "WARNING: invalid argument: q\n"
         "WARNING: invalid verbosity argument: \n",
         run_at_3, true},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps one row's output from being taken for the next one's.
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, switch_fixture(), c.args, &out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, banner() + c.warnings + c.run_text);
        EXPECT_EQ(r.err, "");
        // Verbosity and refused options must not alter the file, so the alignment flag alone
        // selects the expected bytes.
        EXPECT_EQ(out, switch_output(c.aligned));
    }
}

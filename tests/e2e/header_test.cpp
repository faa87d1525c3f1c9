// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The run's first steps: opening the two files, the header check, the
// directory read, and the refusals that protect the input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "wadtest.h"

using namespace wadtest;

// What UsageError adds behind its message.
static const char hint[] =
    " !\n\nFor a brief explanation of syntax, run tarvelin with no arguments.\n";

// One four-byte entry: no fill, no change, so the output equals the input.
static wad plain_wad(const std::string &id = "PWAD")
{
    // The image is 32 bytes long: a 12-byte header, four data bytes at 12, and one 16-byte
    // directory record at 16. The offsets in the expected messages below rest on this layout.
    wad w;
    w.id = id;
    w.entries = {{"DEMO1", text("ABCD"), {}, {}}};
    return w;
}

// Takes its argument by value, so the caller's image stays whole. n has to be below the current
// size, since resize would otherwise lengthen the data.
static bytes truncated(bytes b, size_t n)
{
    b.resize(n);
    return b;
}

// Writes image to dir/in.wad (and old_output to dir/out.wad when given),
// runs tarvelin there and checks that the input is left unchanged.
static run_result run_image(const temp_dir &dir, const bytes &image,
                            const std::vector<std::string> &args,
                            const std::optional<bytes> &old_output)
{
    write_file(dir.path("in.wad"), image);
    // An unset old_output means that no out.wad exists before the run, which is a different case
    // from an empty one.
    if (old_output)
        write_file(dir.path("out.wad"), *old_output);
    // Running inside the scratch directory lets the rows use bare names, and these come back
    // unchanged in the messages.
    run_result r = run(args, dir.root);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to hand back its result.
    EXPECT_EQ(read_file(dir.path("in.wad")), image) << "the input changed";
    return r;
}

TEST(Header, RunsThatEndBeforeTheDirectoryIsSorted)
{
    // This is not a WAD, so it can't be mistaken for something the run wrote. Finding it again
    // afterwards shows that the old file survived.
    const bytes old_output = text("an older output file");
    const bytes plain = wad_image(plain_wad());
    wad no_entries = plain_wad();
    no_entries.entry_count = 0;
    wad dir_past_end = plain_wad();
    dir_past_end.entry_count = 3;
    // Offset 100 lies beyond the 32-byte image, so the directory read fails on its first byte.
    dir_past_end.dir_offset = 100;
    wad dir_cut_short = plain_wad();  // directory at 16, one record of three
    // Three records from 16 would end at 64, but the file ends at 32 after the first one. A
    // partial read has to count as a failure too.
    dir_cut_short.entry_count = 3;
    wad negative = plain_wad();
    negative.entry_count = -1;
    wad too_many = plain_wad();
    // 2^28 records of 16 bytes take 2^32 bytes, one more than an unsigned 32-bit size can hold.
    // The run is expected to refuse the count before it opens the output.
    too_many.entry_count = 1 << 28;

    // How far the console got tells which step stopped the run: opened_in means the output was not
    // yet reported open, opened_both that the directory read had begun.
    const std::string opened_in = banner() + "opened in.wad ok;\n";
    const std::string opened_both = opened_in + "opened out.wad ok;\n";
    const std::vector<std::string> in_out = {"in.wad", "out.wad"};

    struct row {
        const char *name;
        bytes input;
        std::vector<std::string> args;
        std::optional<bytes> old_output;  // out.wad before the run
        int exit_code;
        std::string out;
        std::string err;
        std::optional<bytes> output;  // out.wad after the run; none: absent
    };
    // Rows with exit code 1 are refusals whose message ends in the hint; rows with exit code 2 are
    // read or memory errors without it. The count of 0 passes the header check and fails later,
    // when the directory is allocated, so there out.wad has been opened and must still keep its
    // old content.
    const row rows[] = {
        {"input cannot be opened", plain, {"missing.wad", "out.wad"},
         std::nullopt, 1, banner(),
         std::string("can't open missing.wad") + hint, std::nullopt},
        {"an option before the file names is a file name", plain,
         {"+rr", "in.wad", "out.wad"}, std::nullopt, 1,
         banner() + "WARNING: invalid argument: out.wad\n",
         std::string("can't open +rr") + hint, std::nullopt},
        {"PACK is not a WAD", wad_image(plain_wad("PACK")), in_out,
         std::nullopt, 1, opened_in,
         std::string("in.wad is not a WAD file") + hint, std::nullopt},
        {"pwad in lower case is not a WAD", wad_image(plain_wad("pwad")),
         in_out, std::nullopt, 1, opened_in,
         std::string("in.wad is not a WAD file") + hint, std::nullopt},
        {"not a WAD leaves an existing output alone",
         wad_image(plain_wad("PWAd")), in_out, old_output, 1, opened_in,
         std::string("in.wad is not a WAD file") + hint, old_output},
        {"an empty file", bytes(), in_out, std::nullopt, 2, opened_in,
         "file IO error: error reading 12 1-byte entries at 0 from file "
         "in.wad\n",
         std::nullopt},
        {"eleven bytes", truncated(plain, 11), in_out, std::nullopt, 2,
         opened_in,
         "file IO error: error reading 12 1-byte entries at 0 from file "
         "in.wad\n",
         std::nullopt},
        {"a negative entry count", wad_image(negative), in_out, old_output,
         1, opened_in,
         std::string("in.wad has an invalid directory entry count") + hint,
         old_output},
        {"an entry count of 2^28", wad_image(too_many), in_out, old_output,
         1, opened_in,
         std::string("in.wad has an invalid directory entry count") + hint,
         old_output},
        {"output cannot be opened", plain, {"in.wad", "nodir/out.wad"},
         std::nullopt, 1, opened_in,
         std::string("can't open nodir/out.wad") + hint, std::nullopt},
        {"output names a directory", plain, {"in.wad", "."}, std::nullopt, 1,
         opened_in, std::string("can't open .") + hint, std::nullopt},
        {"an entry count of 0", wad_image(no_entries), in_out, old_output, 2,
         opened_both + "reading input directory (0 entries)...\n",
         "out of memory: error farallocating 0 bytes\n", old_output},
        {"a directory past the end of the file", wad_image(dir_past_end),
         in_out, std::nullopt, 2,
         opened_both + "reading input directory (3 entries)...\n",
         "file IO error: error reading 3 16-byte entries at 100 from file "
         "in.wad\n",
         std::nullopt},
        {"a directory cut short by the end of the file",
         wad_image(dir_cut_short), in_out, std::nullopt, 2,
         opened_both + "reading input directory (3 entries)...\n",
         "file IO error: error reading 3 16-byte entries at 16 from file "
         "in.wad\n",
         std::nullopt},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row, so that the file count below sees nothing from an
        // earlier run.
        temp_dir dir;
        run_result r = run_image(dir, c.input, c.args, c.old_output);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.output)
            EXPECT_EQ(read_file(dir.path("out.wad")), *c.output);
        else
            EXPECT_FALSE(file_exists(dir.path("out.wad")));
        // in.wad is always there, and out.wad adds one when it is expected. This also catches
        // leftovers under other names, such as a temporary file, which the check on out.wad would
        // miss.
        EXPECT_EQ(names_in(dir.root).size(), c.output ? 2u : 1u)
            << "a new file is left";
    }
}

TEST(Header, InputAndOutputThatAreOneFileAreRefused)
{
    struct row {
        const char *name;
        std::vector<std::string> args;
    };
    // The first name is the input, the second the output. Comparing the names as text would catch
    // just the first row; the others need the files themselves to be compared.
    const row rows[] = {
        {"the same name", {"in.wad", "in.wad"}},
        {"the same file spelt differently", {"in.wad", "./in.wad"}},
        {"a hard link", {"in.wad", "hard.wad"}},
        {"a symbolic link as the output", {"in.wad", "soft.wad"}},
        {"a symbolic link as the input", {"soft.wad", "in.wad"}},
    };
    const bytes input = wad_image(plain_wad());
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.path("in.wad"), input);
        // Both links are made for each row, whether or not it uses them. ASSERT stops here if one
        // can't be made, as the row would then test a missing file instead.
        ASSERT_EQ(link(dir.path("in.wad").c_str(),
                       dir.path("hard.wad").c_str()),
                  0);
        ASSERT_EQ(symlink("in.wad", dir.path("soft.wad").c_str()), 0);
        run_result r = run(c.args, dir.root);
        EXPECT_EQ(r.exit_code, 1);
        // The output is not reported as opened, so the refusal has to come before that message.
        EXPECT_EQ(r.out, banner() + "opened " + c.args[0] + " ok;\n");
        EXPECT_EQ(r.err, c.args[0] + " and " + c.args[1] +
                             " are the same file" + hint);
        EXPECT_EQ(read_file(dir.path("in.wad")), input);
    }
}

// The two files are opened by the names given, from the working directory,
// and messages print those names: names that go up or down a directory,
// absolute names, names with blanks and letters outside ASCII, and a
// relative symbolic link in another directory (followed from its own
// directory). Another name for the input is refused whatever its form.
// "@/" stands for the scratch directory; the program runs in @/work.
TEST(Header, FilesAreOpenedByTheNamesGiven)
{
    struct row {
        const char *in;
        const char *out;
        const char *written;  // where the output lands, or null: refused
    };
    const row rows[] = {
        {"../up.wad", "sub/out.wad", "work/sub/out.wad"},
        {"sub/in.wad", "../out.wad", "out.wad"},
        {"@/up.wad", "out.wad", "work/out.wad"},
        {"in.wad", "@/work/sub/out.wad", "work/sub/out.wad"},
        {"./sub/../in.wad", "sub/./out.wad", "work/sub/out.wad"},
        {"my map \xc3\xab.wad", "sub/tidy map \xc3\xab.wad",
         "work/sub/tidy map \xc3\xab.wad"},
        {"sub/link.wad", "out.wad", "work/out.wad"},
        {"../up.wad", "@/up.wad", nullptr},
        {"@/work/in.wad", "sub/../in.wad", nullptr},
        {"in.wad", "sub/link.wad", nullptr},
        {"sub/link.wad", "../work/in.wad", nullptr},
    };
    const bytes input = wad_image(plain_wad());
    temp_dir direct;
    bytes want;
    // A run with the usual names supplies the expected output bytes and the console text that the
    // successful rows share.
    run_result plain = run_wad(direct, plain_wad(), {}, &want);
    const std::string opened_both = "opened in.wad ok;\nopened out.wad ok;\n";
    // The prefix has to be there before it is cut off by length; otherwise rest would start at the
    // wrong place and each successful row would fail for a misleading reason.
    ASSERT_EQ(plain.out.find(banner() + opened_both), 0u);
    const std::string rest = plain.out.substr((banner() + opened_both).size());
    for (const row &c : rows) {
        SCOPED_TRACE(std::string(c.in) + " " + c.out);
        temp_dir dir;
        ASSERT_EQ(mkdir(dir.path("work").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.path("work/sub").c_str(), 0700), 0);
        for (const char *name : {"up.wad", "work/in.wad", "work/sub/in.wad",
                                 "work/my map \xc3\xab.wad"})
            write_file(dir.path(name), input);
        // From work/sub the target leads to work/in.wad. Resolved from the working directory
        // instead, it would name an in.wad beside work, which doesn't exist.
        ASSERT_EQ(symlink("../in.wad", dir.path("work/sub/link.wad").c_str()),
                  0);
        std::vector<std::string> args = {c.in, c.out};
        for (std::string &a : args) {
            // Dropping just the "@" keeps the slash, so "@/up.wad" becomes the scratch path
            // followed by "/up.wad". The loop works by reference, so args then holds the names as
            // the program prints them.
            if (a.compare(0, 2, "@/") == 0)
                a = dir.root + a.substr(1);
        }
        run_result r = run(args, dir.path("work"));
        if (c.written) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, banner() + "opened " + args[0] + " ok;\nopened " +
                                 args[1] + " ok;\n" + rest);
            EXPECT_EQ(r.err, "");
            // written is relative to the scratch directory, not to work: "../out.wad" given from
            // work lands in out.wad.
            EXPECT_EQ(read_file(dir.path(c.written)), want);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, banner() + "opened " + args[0] + " ok;\n");
            EXPECT_EQ(r.err, args[0] + " and " + args[1] +
                                 " are the same file" + hint);
        }
        for (const char *name : {"up.wad", "work/in.wad", "work/sub/in.wad"})
            EXPECT_EQ(read_file(dir.path(name)), input) << name << " changed";
    }
}

TEST(Header, TheFirstIdentificationByteIsKeptAsRead)
{
    // The NUL case needs its explicit length, because a string built from the bare literal would
    // stop at the first byte and be empty.
    const std::string ids[] = {"PWAD", "IWAD", "XWAD", std::string("\0WAD", 4),
                               "\xffWAD"};
    for (const std::string &id : ids) {
        // PrintToString escapes the NUL and 0xff bytes, which would garble the trace if printed
        // raw.
        SCOPED_TRACE(testing::PrintToString(id));
        temp_dir dir;
        bytes out;
        run_result r = run_wad(dir, plain_wad(id), {}, &out);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, banner() +
                             "opened in.wad ok;\n"
                             "opened out.wad ok;\n"
                             "reading input directory (1 entries)...\n"
                             "sorting input directory...\n"
                             "writing output file data (1 entries)...\n"
                             "writing output directory at 16...\n"
                             "All done !\n");
        EXPECT_EQ(r.err, "");
        // Comparing the whole image checks that the first byte is carried over and not replaced by
        // "P", and that nothing else moved.
        EXPECT_EQ(out, wad_image(plain_wad(id)));
    }
}

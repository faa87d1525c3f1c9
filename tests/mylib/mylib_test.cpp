// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The checked memory and file layer on its own: how it splits transfers and
// seeks into standard calls, its limits and fatal reports, its slot table
// and its free-memory count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "calls.h"
#include "mylib/layer.h"
#include "wadtest.h"

using namespace wadtest;

namespace {

// The calls of a trace that move data or the position.
std::vector<std::string> without_position_queries(
    const std::vector<std::string> &trace)
{
    std::vector<std::string> kept;
    for (const std::string &c : trace)
        if (c != "ftell")
            kept.push_back(c);
    return kept;
}

// name as a regular expression that matches exactly name.
std::string literal(const std::string &name)
{
    std::string re;
    for (char ch : name) {
        if (strchr(".[]{}()\\*+?^$|", ch))
            re += '\\';
        re += ch;
    }
    return re;
}

bytes pattern(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

// An operation that must end the run with a file failure (exit status 2)
// and the message that err, a regular expression, matches.
struct failure_row {
    const char *name;
    std::function<void()> op;
    std::string err;
};

template <size_t N>
void expect_file_failures(const failure_row (&rows)[N])
{
    for (const failure_row &c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                c.op();
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), c.err);
    }
}

const char program_error[] =
    "^\a\\*\\*\\* PROGRAM ERROR \\*\\*\\* in file MYLIB line [0-9]+\n$";

}  // namespace

// A block that a dying child still holds stays reachable from here (a global
// of external linkage, which the compiler keeps), so that a leak checker has
// nothing to say at the child's exit.
void *kept_block;

// ------------------------------------------------------------- transfers

TEST(Mylib, TransfersAreSplitIntoPiecesOf32768Bytes)
{
    struct row {
        const char *name;
        uint32_t size, count;
        std::vector<std::string> pieces;  // items of each standard call
    };
    const row rows[] = {
        {"32767 bytes: one remainder call", 1, 32767, {"32767x1"}},
        {"32768 bytes: one full piece, no remainder", 1, 32768, {"32768x1"}},
        {"32769 bytes: a full piece and one byte", 1, 32769,
         {"32768x1", "1x1"}},
        {"16-byte entries making 32768 bytes", 16, 2048, {"32768x1"}},
        {"one 32769-byte entry", 32769, 1, {"32768x1", "1x1"}},
        {"three 30000-byte entries", 30000, 3,
         {"32768x1", "32768x1", "24464x1"}},
        {"12 bytes", 12, 1, {"12x1"}},
        {"count 0", 16, 0, {}},
        {"size 0", 0, 5, {}},
    };
    temp_dir dir;
    const bytes source = pattern(100000);
    write_file(dir.path("source"), source);
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        const size_t total = (size_t)c.size * c.count;
        const bool untouched = total == 0;

        file_slot *in = fileopen(dir.path("source").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        bytes got(total + 1, 0xEE);
        calls::start();
        EXPECT_EQ(fileread(got.data(), c.size, c.count, in), c.count);
        std::vector<std::string> trace = calls::stop();
        fileclose(in);
        // Each piece is read as bytes, so that a read that meets the end
        // says how many of them came.
        std::vector<std::string> expected;
        for (const std::string &p : c.pieces)
            expected.push_back("fread 1x" + p.substr(0, p.find('x')));
        EXPECT_EQ(without_position_queries(trace), expected);
        if (untouched) {
            EXPECT_EQ(trace, std::vector<std::string>());
        }
        EXPECT_TRUE(std::equal(source.begin(), source.begin() + (long)total,
                               got.begin()));
        EXPECT_EQ(got[total], 0xEE) << "read past the request";

        std::string sink = dir.path("sink");
        file_slot *out = fileopen(sink.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The write is gathered and goes out at the close, each piece as
        // bytes, so that a short write says how many of them went.
        calls::start();
        EXPECT_EQ(filewrite(source.data(), c.size, c.count, out), c.count);
        fileclose(out);
        trace = calls::stop();
        expected.clear();
        for (const std::string &p : c.pieces)
            expected.push_back("fwrite 1x" + p.substr(0, p.find('x')));
        EXPECT_EQ(without_position_queries(trace), expected);
        if (untouched) {
            EXPECT_EQ(trace, std::vector<std::string>());
        }
        EXPECT_EQ(read_file(sink),
                  bytes(source.begin(), source.begin() + (long)total));
    }
}

// A seek sends the stream to the new position at once, only when it stands
// elsewhere, and asks where it landed; a seek from the end asks the stream
// for its end first. The transfer behind it finds the stream in place.
TEST(Mylib, SeeksIssueOnlyTheStandardSeeksThatMoveThePosition)
{
    struct row {
        const char *name;
        uint32_t at;  // position before the seek
        int32_t offset;
        int whence;
        std::vector<std::string> seek;  // the calls of the seek
        std::vector<std::string> read;  // of a byte's read behind it
        int32_t position;
    };
    const std::vector<std::string> none;
    const row rows[] = {
        {"from the start to where the stream stands", 40, 40, 0, none,
         {"fread 1x1"}, 40},
        {"from the start to 0 at 0", 0, 0, 0, none, {"fread 1x1"}, 0},
        {"from the start elsewhere", 40, 10, 0, {"fseek 10 from 0", "ftell"},
         {"fread 1x1"}, 10},
        {"by 0 from the current position", 40, 0, 1, none, {"fread 1x1"},
         40},
        {"forward from the current position", 40, 5, 1,
         {"fseek 45 from 0", "ftell"}, {"fread 1x1"}, 45},
        {"back from the current position", 40, -15, 1,
         {"fseek 25 from 0", "ftell"}, {"fread 1x1"}, 25},
        {"from the end", 40, -10, 2,
         {"fseek 0 from 2", "ftell", "fseek 90 from 0", "ftell"},
         {"fread 1x1"}, 90},
        {"to the end from the end", 0, 0, 2, {"fseek 0 from 2", "ftell"},
         none, 100},
    };
    temp_dir dir;
    const bytes data = pattern(100);
    write_file(dir.path("file"), data);
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        file_slot *f = fileopen(dir.path("file").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        bytes skip(c.at);
        fileread(skip.data(), 1, c.at, f);
        calls::start();
        fileseek(f, c.offset, c.whence);
        EXPECT_EQ(calls::stop(), c.seek);
        EXPECT_EQ(filetell(f), c.position);
        if (c.position < 100) {
            uint8_t byte = 0;
            calls::start();
            fileread(&byte, 1, 1, f);
            EXPECT_EQ(calls::stop(), c.read);
            EXPECT_EQ(byte, data[(size_t)c.position]);
        }
        fileclose(f);
    }
}

// ------------------------------------------------------------- heap

TEST(MylibDeathTest, AllocationLimits)
{
    struct row {
        const char *name;
        std::function<void()> op;
        int exit_code;
        const char *err;  // a regular expression
    };
    const row rows[] = {
        {"memalloc 65535", [] { memfree(memalloc(65535)); }, 0, "^$"},
        {"memalloc 65536", [] { memalloc(65536); }, 2,
         "^out of memory: will not attempt to allocate 65536 bytes\n$"},
        {"memalloc prints a large size in full",
         [] { memalloc(0xFFFFFFFFu); }, 2,
         "^out of memory: will not attempt to allocate 4294967295 bytes\n$"},
        {"memrealloc 65535",
         [] { memfree(memrealloc(memalloc(10), 65535)); }, 0, "^$"},
        {"memrealloc 65536", [] {
             kept_block = memalloc(10);
             memrealloc(kept_block, 65536);
         }, 2,
         "^out of memory: will not attempt to reallocate to 65536 bytes\n$"},
        {"memrealloc of null allocates",
         [] { memfree(memrealloc(nullptr, 100)); }, 0, "^$"},
        {"farmemalloc has no limit", [] { farmemfree(farmemalloc(65536)); },
         0, "^$"},
        {"farmemrealloc has no limit",
         [] { farmemfree(farmemrealloc(nullptr, 200000)); }, 0, "^$"},
        {"memalloc 0", [] { memalloc(0); }, 2,
         "^out of memory: error allocating 0 bytes\n$"},
        {"memrealloc to 0", [] {
             kept_block = memalloc(10);
             memrealloc(kept_block, 0);
         }, 2,
         "^out of memory: error reallocating to 0 bytes\n$"},
        {"farmemalloc 0", [] { farmemalloc(0); }, 2,
         "^out of memory: error farallocating 0 bytes\n$"},
        {"farmemrealloc of null to 0", [] { farmemrealloc(nullptr, 0); }, 2,
         "^out of memory: error farreallocating to 0 bytes\n$"},
        {"freeing null", [] { memfree(nullptr); farmemfree(nullptr); }, 0,
         "^$"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                c.op();
                std::exit(0);
            },
            ::testing::ExitedWithCode(c.exit_code), c.err);
    }
}

TEST(Mylib, CoreleftFallsByExactlyTheBytesHeld)
{
    struct row {
        const char *name;
        std::function<void *()> hold;
        std::function<void(void *)> release;
        uint32_t drop;
    };
    const row rows[] = {
        {"memalloc", [] { return memalloc(100); }, memfree, 100},
        {"farmemalloc", [] { return farmemalloc(100000); }, farmemfree,
         100000},
        {"memrealloc grown", [] { return memrealloc(memalloc(40), 400); },
         memfree, 400},
        {"farmemrealloc shrunk",
         [] { return farmemrealloc(farmemalloc(200000), 10); }, farmemfree,
         10},
        {"strdp", [] { return (void *)strdp("abc"); }, memfree, 4},
        {"strdp of the empty string", [] { return (void *)strdp(""); },
         memfree, 1},
        {"nothing held", [] { return (void *)nullptr; }, memfree, 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        uint32_t before = coreleft();
        void *block = c.hold();
        EXPECT_EQ(before - coreleft(), c.drop);
        c.release(block);
        EXPECT_EQ(coreleft(), before);
    }
}

// ------------------------------------------------------------- bytes

TEST(Mylib, ByteCopiesAndComparisons)
{
    char *empty = strdp("");
    EXPECT_EQ(empty[0], '\0');
    memfree(empty);

    struct row {
        const char *name;
        std::string a, b;
        uint32_t count;
        int differ;
    };
    const row rows[] = {
        {"count 0", "abc", "xyz", 0, 0},
        {"equal", "abcd", "abcd", 4, 0},
        {"last byte differs", "abcd", "abcX", 4, 1},
        {"first byte differs", "abcd", "Xbcd", 4, 1},
        {"difference beyond count", "abcd", "abcX", 3, 0},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mymemcmp(c.a.data(), c.b.data(), c.count), c.differ);
        std::string dest = c.b;
        EXPECT_EQ(mymemcpy(&dest[0], c.a.data(), c.count),
                  (void *)(&dest[0] + c.count));
        EXPECT_EQ(dest, c.a.substr(0, c.count) + c.b.substr(c.count));
    }
}

// ------------------------------------------------------------- slots

TEST(Mylib, SlotTable)
{
    temp_dir dir;
    write_file(dir.path("lines"), text("ab\ncd"));

    // A file that cannot be opened: null, nothing printed, table as it was.
    file_slot *table_before[MAX_FILE_SLOTS];
    memcpy(table_before, fps, sizeof fps);
    uint32_t core_before = coreleft();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(fileopen(dir.path("missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(memcmp(table_before, fps, sizeof fps), 0);
    EXPECT_EQ(coreleft(), core_before);

    // Line reads: a line, the unterminated rest, then null at the end.
    file_slot *f = fileopen(dir.path("lines").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char line[16];
    EXPECT_STREQ(filegets(line, sizeof line, f), "ab\n");
    EXPECT_STREQ(filegets(line, sizeof line, f), "cd");
    EXPECT_EQ(filegets(line, sizeof line, f), nullptr);
    EXPECT_NE(fileeof(f), 0);
    // Every seek clears the end of file: one that stays where the file
    // stands, from here or from the start, and one that moves.
    struct seek_case {
        int32_t offset;
        int whence;
        const char *next;  // the line read then, null at the end
    };
    const seek_case seeks[] = {
        {0, SEEK_CUR, nullptr}, {5, SEEK_SET, nullptr}, {3, SEEK_SET, "cd"}};
    for (const seek_case &s : seeks) {
        SCOPED_TRACE(testing::Message() << s.offset << " " << s.whence);
        ASSERT_EQ(fileseek(f, 5, SEEK_SET), 0);
        EXPECT_EQ(filegets(line, sizeof line, f), nullptr);
        ASSERT_NE(fileeof(f), 0);
        EXPECT_EQ(fileseek(f, s.offset, s.whence), 0);
        EXPECT_EQ(fileeof(f), 0);
        if (s.next) {
            EXPECT_STREQ(filegets(line, sizeof line, f), s.next);
        }
    }

    // Closing null does nothing; closing the handle frees the slot.
    fileclose(nullptr);
    fileclose(f);
    EXPECT_EQ(coreleft(), core_before);

    // file_shutdown closes every open slot, and the next operation starts a
    // fresh table whose first slot is index 0.
    for (int i = 0; i < 3; i++)
        ASSERT_NE(fileopen(dir.path("lines").c_str(), "rb"), nullptr);
    file_shutdown();
    for (int i = 0; i < MAX_FILE_SLOTS; i++)
        EXPECT_EQ(fps[i], nullptr) << "slot " << i;
    EXPECT_EQ(first_time, 1);
    EXPECT_EQ(coreleft(), core_before);
    f = fileopen(dir.path("lines").c_str(), "rb");
    EXPECT_EQ(first_time, 0);
    EXPECT_EQ(fps[0], f);
    fileclose(f);
}

// The give-back after a run that a fatal exit ended, with an input read
// ahead, an output whose write is still gathered and a block held: the
// output gets its write as at the end of a process, and then nothing is
// held, open or remembered. The next input is opened in the slot record of
// the last one (the heap gives the freed record back first); its read must
// not take the bytes read ahead of the last one.
TEST(Mylib, GiveBackLeavesNothingForTheNextRun)
{
    temp_dir dir;
    const bytes first = pattern(100), second(100, 0x5A);
    write_file(dir.path("first"), first);
    write_file(dir.path("second"), second);
    const uint32_t core = coreleft();

    file_slot *out = fileopen(dir.path("out").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    filewrite(first.data(), 10, 1, out);
    // An output that is written as it is, in a directory that takes no new
    // file (made immutable, where the file system and the privileges allow
    // it): what is gathered for it goes out at the give-back, as at the end
    // of a process.
    ASSERT_EQ(mkdir(dir.path("fixed").c_str(), 0755), 0);
    write_file(dir.path("fixed/old"), pattern(50));
    const bool fixed = std::system(("chattr +i '" + dir.path("fixed") +
                                    "' 2>/dev/null").c_str()) == 0;
    // Made changeable again however the test ends.
    struct changeable_at_end {
        std::string at;
        ~changeable_at_end()
        {
            (void)std::system(("chattr -i '" + at + "' 2>/dev/null").c_str());
        }
    } changeable{dir.path("fixed")};
    file_slot *as_it_is = nullptr;
    if (fixed) {
        as_it_is = fileopen(dir.path("fixed/old").c_str(), "wb");
        ASSERT_NE(as_it_is, nullptr);
        filewrite(second.data(), 7, 1, as_it_is);
    }
    file_slot *in = fileopen(dir.path("first").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(fileplan(in, 0, 100), 1);
    unsigned char buf[100];
    fileread(buf, 50, 1, in);
    void *block = farmemalloc(1000);
    ASSERT_NE(block, nullptr);
    mylib_give_back();

    EXPECT_EQ(coreleft(), core);
    for (file_slot *f : fps)
        EXPECT_TRUE(first_time || f == nullptr);
    // The run did not close its output: the new file is gone, and no
    // output was made.
    EXPECT_EQ(names_in(dir.root),
              (std::vector<std::string>{"first", "fixed", "second"}));
    if (fixed) {
        EXPECT_EQ(read_file(dir.path("fixed/old")),
                  bytes(second.begin(), second.begin() + 7));
        EXPECT_EQ(names_in(dir.path("fixed")), std::vector<std::string>{"old"});
    }
    in = fileopen(dir.path("second").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fileplan(in, 0, 100), 1);
    fileread(buf, 50, 1, in);
    EXPECT_EQ(bytes(buf, buf + 50), bytes(second.begin(), second.begin() + 50));
    fileclose(in);
    EXPECT_EQ(coreleft(), core);
}

// Opening with "w" makes a new file that replaces the old one at the
// close; whatever the mode, the writes past a file's end, large and small,
// leave no space reserved past it once they went out, the close aside.
TEST(Mylib, WritesPastTheEndLeaveNoSpaceReservedPastIt)
{
    temp_dir dir;
    const bytes big = pattern(3 << 20);
    for (const char *mode : {"r+b", "ab", "wb"}) {
        SCOPED_TRACE(mode);
        const std::string name = dir.path("file");
        write_file(name, pattern(100));
        file_slot *f = fileopen(name.c_str(), mode);
        ASSERT_NE(f, nullptr);
        fileseek(f, 0, 2);
        filewrite(big.data(), 1, (uint32_t)big.size(), f);
        filewrite("xy", 2, 1, f);
        fileseek(f, 0, 0);  // what was gathered goes out
        if (mode[0] == 'w')
            EXPECT_EQ(read_file(name), pattern(100)) << "replaced before the close";
        else
            EXPECT_FALSE(space_past_end(name));
        fileclose(f);
        EXPECT_FALSE(space_past_end(name));
        EXPECT_EQ(read_file(name).size(),
                  (mode[0] == 'w' ? 0u : 100u) + big.size() + 2);
    }
}

TEST(MylibDeathTest, FileFailures)
{
    temp_dir dir;
    const std::string small = dir.path("small");  // 100 bytes
    const std::string large = dir.path("large");  // 40000 bytes
    write_file(small, pattern(100));
    write_file(large, pattern(40000));
    for (int i = 0; i < 11; i++)
        write_file(dir.path("f" + std::to_string(i)), bytes());

    const failure_row rows[] = {
        {"a read that meets the end in its only piece",
         [&] {
             file_slot *f = fileopen(small.c_str(), "rb");
             fileseek(f, 40, 0);
             bytes buf(80);
             fileread(buf.data(), 16, 5, f);
         },
         "^file IO error: error reading 5 16-byte entries at 40 from file " +
             literal(small) + "\n$"},
        {"a read that meets the end in its remainder",
         [&] {
             file_slot *f = fileopen(large.c_str(), "rb");
             fileseek(f, 10, 0);
             bytes buf(40000);
             fileread(buf.data(), 1, 40000, f);
         },
         "^file IO error: error reading 40000 1-byte entries at 10 from "
         "file " +
             literal(large) + "\n$"},
        {"a read that meets the end in its first full piece",
         [&] {
             file_slot *f = fileopen(small.c_str(), "rb");
             bytes buf(65536);
             fileread(buf.data(), 32768, 2, f);
         },
         "^file IO error: error reading 2 32768-byte entries at 0 from "
         "file " +
             literal(small) + "\n$"},
        // Writes are gathered: a write that the device refuses fails when
        // the gathered bytes go out, at the close here, with its own
        // message; one too large to be gathered, in the write.
        {"a write that fails, at the close",
         [] {
             file_slot *f = fileopen("/dev/full", "wb");
             bytes buf(32768);
             filewrite(buf.data(), 32768, 1, f);
             fileclose(f);
         },
         "^file IO error: error writing 1 32768-byte entries at 0 to file "
         "/dev/full\n$"},
        {"a write larger than the gathered bytes may be, in the write",
         [] {
             file_slot *f = fileopen("/dev/full", "wb");
             bytes buf(2000000);
             filewrite(buf.data(), 1000000, 2, f);
             std::exit(0);
         },
         "^file IO error: error writing 2 1000000-byte entries at 0 to file "
         "/dev/full\n$"},
        {"the eleventh open file",
         [&] {
             for (int i = 0; i < 11; i++)
                 fileopen(dir.path("f" + std::to_string(i)).c_str(), "rb");
         },
         "^file IO error: no available FILE slots to open " +
             literal(dir.path("f10")) + "\n$"},
        {"a seek from the start to before it",
         [&] { fileseek(fileopen(small.c_str(), "rb"), -1, 0); },
         "^file IO error: error fseeking to -1 in file " + literal(small) +
             "\n$"},
        {"a seek from the current position to before the start",
         [&] {
             file_slot *f = fileopen(small.c_str(), "rb");
             fileseek(f, 40, 0);
             fileseek(f, -1000, 1);
         },
         "^file IO error: error incrementing current position 40 by -1000 "
         "in file " +
             literal(small) + "\n$"},
        {"a seek from the end to before the start",
         [&] { fileseek(fileopen(small.c_str(), "rb"), -1000, 2); },
         "^file IO error: error fseeking -1000 from end of file " +
             literal(small) + "\n$"},
    };
    expect_file_failures(rows);
    EXPECT_EQ(read_file(small), pattern(100));
    EXPECT_EQ(read_file(large), pattern(40000));
}

// Small writes that a device refuses: gathered, they go out together
// when the file is closed, positioned or read, or when another operation
// fails, and the run ends with the message of the first of them, whatever
// the operation that sent them.
TEST(MylibDeathTest, GatheredWritesThatFailNameTheFirst)
{
    temp_dir dir;
    const std::string small = dir.path("small");  // 100 bytes
    write_file(small, pattern(100));
    const failure_row rows[] = {
        {"two small writes that fail, at the close",
         [] {
             file_slot *f = fileopen("/dev/full", "wb");
             filewrite("0123456789", 1, 10, f);
             filewrite("abcdef", 3, 2, f);
             fileclose(f);
         },
         "^file IO error: error writing 10 1-byte entries at 0 to file "
         "/dev/full\n$"},
        {"a write that fails, at a seek of the file",
         [] {
             file_slot *f = fileopen("/dev/full", "wb");
             filewrite("0123456789", 5, 2, f);
             fileseek(f, 0, 0);
         },
         "^file IO error: error writing 2 5-byte entries at 0 to file "
         "/dev/full\n$"},
        {"a write that fails, at a read of the file",
         [] {
             file_slot *f = fileopen("/dev/full", "w+b");
             filewrite("0123456789", 2, 5, f);
             char buf[4];
             fileread(buf, 1, 4, f);
         },
         "^file IO error: error writing 5 2-byte entries at 0 to file "
         "/dev/full\n$"},
        {"a write that fails, then a failed read of another file",
         [&] {
             file_slot *f = fileopen("/dev/full", "wb");
             filewrite("0123456789", 10, 1, f);
             file_slot *in = fileopen(small.c_str(), "rb");
             bytes buf(200);
             fileread(buf.data(), 200, 1, in);
         },
         "^file IO error: error writing 1 10-byte entries at 0 to file "
         "/dev/full\n$"},
    };
    expect_file_failures(rows);

    // A file system that refuses every byte from a position on (a limit
    // on the size of the files written): the message names the write that
    // the position falls into, and the name keeps the old file, or none.
    const std::string source = dir.path("source"), out = dir.path("out"),
                      second_out = dir.path("second");
    const bytes whole = pattern(100000);
    write_file(source, whole);
    auto limited = [](long limit) {
        struct rlimit r;
        r.rlim_cur = r.rlim_max = (rlim_t)limit;
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &r);
    };
    struct limit_row {
        const char *name;
        std::function<void()> op;
        std::string err;
    };
    // (The limits leave room for the message, which the death test
    // keeps in a file too.)
    const bytes data = pattern(6000);
    auto three_writes = [&](long limit) {
        file_slot *f = fileopen(out.c_str(), "wb");
        limited(limit);
        filewrite(data.data(), 1, 1000, f);
        filewrite(data.data() + 1000, 2, 1000, f);
        filewrite(data.data() + 3000, 3000, 1, f);
        fileclose(f);
    };
    const limit_row limit_rows[] = {
        {"three writes, the limit inside the second",
         [&] { three_writes(2500); },
         "^file IO error: error writing 1000 2-byte entries at 1000 to file " +
             literal(out) + "\n$"},
        {"three writes, the limit at the end of the second",
         [&] { three_writes(3000); },
         "^file IO error: error writing 1 3000-byte entries at 3000 to file " +
             literal(out) + "\n$"},
        {"chunks of a copy, the limit inside the second",
         [&] {
             file_slot *in = fileopen(source.c_str(), "rb");
             file_slot *f = fileopen(out.c_str(), "wb");
             limited(60000);
             bytes buf(49152);
             filecopy(in, f, 100000, buf.data(), 49152);
             fileclose(in);
             fileclose(f);
         },
         "^file IO error: error writing 1 49152-byte entries at 49152 to "
         "file " +
             literal(out) + "\n$"},
        // Two files that both refuse, the second file's call made first:
        // that call is named, though the other file's refusal is seen on
        // the way to its message.
        {"two files, the second one's call made first",
         [&] {
             file_slot *a = fileopen(out.c_str(), "wb");
             file_slot *b = fileopen(second_out.c_str(), "wb");
             limited(200);
             filewrite(data.data(), 3, 100, b);
             filewrite(data.data(), 1, 300, a);
             fileseek(b, 0, 0);
         },
         "^file IO error: error writing 100 3-byte entries at 0 to file " +
             literal(second_out) + "\n$"},
        {"two files, the first one's call made first",
         [&] {
             file_slot *a = fileopen(out.c_str(), "wb");
             file_slot *b = fileopen(second_out.c_str(), "wb");
             limited(200);
             filewrite(data.data(), 1, 300, a);
             filewrite(data.data(), 3, 100, b);
             fileseek(b, 0, 0);
         },
         "^file IO error: error writing 300 1-byte entries at 0 to file " +
             literal(out) + "\n$"},
    };
    const bytes old = pattern(7777);
    for (const limit_row &c : limit_rows) {
        for (int with_old : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (with_old ? ", over an old file" : ""));
            unlink(out.c_str());
            if (with_old)
                write_file(out, old);
            EXPECT_EXIT(
                {
                    c.op();
                    std::exit(0);
                },
                ::testing::ExitedWithCode(2), c.err);
            EXPECT_EQ(file_exists(out), with_old == 1);
            if (with_old) {
                EXPECT_EQ(read_file(out), old);
            }
            EXPECT_EQ(names_in(dir.root).size(), (size_t)(2 + with_old))
                << "a new file is left";
        }
    }
    EXPECT_EQ(read_file(source), whole);
}

// A stream that says it stands elsewhere than it was sent, at the seek that
// sent it there. Only the stream back end asks its files where they stand.
TEST(MylibDeathTest, MisplacedSeeksEndTheRun)
{
    temp_dir dir;
    const std::string small = dir.path("small");
    const std::string written = dir.path("written");
    write_file(small, pattern(100));
    const failure_row rows[] = {
        {"a seek from the current position that the stream misplaces",
         [&] {
             file_slot *f = fileopen(small.c_str(), "rb");
             fileseek(f, 40, 0);
             calls::skew_after_next_seek(1);
             fileseek(f, -15, 1);
             bytes buf(1);
             fileread(buf.data(), 1, 1, f);
         },
         "^file IO error: fseek failed to set the pointer to 25 in file " +
             literal(small) + "\n$"},
        {"a seek from the start that the stream misplaces",
         [&] {
             file_slot *f = fileopen(small.c_str(), "rb");
             calls::skew_after_next_seek(-1);
             fileseek(f, 40, 0);
             bytes buf(1);
             fileread(buf.data(), 1, 1, f);
         },
         "^file IO error: fseek failed to set the pointer to 40 in file " +
             literal(small) + "\n$"},
        {"a seek back to the start of a written file that the stream "
         "misplaces",
         [&] {
             file_slot *f = fileopen(written.c_str(), "wb");
             filewrite("0123456789", 1, 10, f);
             calls::skew_after_next_seek(1);
             fileseek(f, 0, 0);
             filewrite("ab", 1, 2, f);
             fileclose(f);
         },
         "^file IO error: fseek failed to set the pointer to 0 in file " +
             literal(written) + "\n$"},
    };
    expect_file_failures(rows);
    EXPECT_EQ(read_file(small), pattern(100));
    // The run failed: no file was made.
    EXPECT_FALSE(file_exists(written));
}

TEST(MylibDeathTest, InternalChecks)
{
    temp_dir dir;
    const std::string name = dir.path("file");
    write_file(name, pattern(10));
    struct row {
        const char *name;
        std::function<void()> op;
    };
    const row rows[] = {
        {"closing a handle twice",
         [&] {
             file_slot *f = fileopen(name.c_str(), "rb");
             fileclose(f);
             fileclose(f);
         }},
        {"closing a record that was never opened",
         [] {
             file_slot stray = {};
             stray.file = stdin;
             fileclose(&stray);
         }},
        {"seeking with whence 3",
         [&] { fileseek(fileopen(name.c_str(), "rb"), 0, 3); }},
        {"reading through null",
         [] {
             char buf[4];
             fileread(buf, 1, 4, nullptr);
         }},
        {"writing through null", [] { filewrite("x", 1, 1, nullptr); }},
        {"seeking through null", [] { fileseek(nullptr, 0, 0); }},
        {"position of null", [] { filetell(nullptr); }},
        {"end of file of null", [] { fileeof(nullptr); }},
        {"a line read of size 0",
         [&] {
             char buf[4];
             filegets(buf, 0, fileopen(name.c_str(), "rb"));
         }},
        {"a line read into null",
         [&] { filegets(nullptr, 4, fileopen(name.c_str(), "rb")); }},
        {"a line read through null",
         [] {
             char buf[4];
             filegets(buf, 4, nullptr);
         }},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                c.op();
                std::exit(0);
            },
            ::testing::ExitedWithCode(3), program_error);
    }
}

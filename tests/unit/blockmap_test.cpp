// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The BLOCKMAP rebuilder and its structural check.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "output/output.h"
#include "wadimage.h"

using namespace wadtest;

namespace {

// The four ways the options can combine, as bits so that one expected
// result can stand for several of them.
enum : unsigned {
    DEFAULT = 1,
    PACK = 2,    // +pb
    UNPACK = 4,  // +ub
    BOTH = 8,    // +ub +pb
    ALL = 15,
};

struct mode {
    unsigned bit;
    const char *name;
    bool pb, ub;
};

const mode modes[] = {{DEFAULT, "default", false, false},
                      {PACK, "+pb", true, false},
                      {UNPACK, "+ub", false, true},
                      {BOTH, "+ub +pb", true, true}};

const mode &plus_ub = modes[2];

const uint16_t END = 0xFFFF;

struct rebuilt {
    bytes data;         // the first "returned length" bytes of the output
    uint32_t capacity;  // the output buffer's length at the end
    std::string messages;
};

class BlockmapRebuild : public testing::Test {
  protected:
    void SetUp() override
    {
        saved_pb = options[OPT_PB].on;
        saved_ub = options[OPT_UB].on;
        saved_verbosity = verbosity;
        verbosity = 4;
    }
    void TearDown() override
    {
        options[OPT_PB].on = saved_pb;
        options[OPT_UB].on = saved_ub;
        verbosity = saved_verbosity;
    }

    // Runs the rebuilder the way the entry writer does: input and output
    // are limited blocks of the entry's size. The capacity is read off the
    // heap's free memory, which falls by exactly what the output grew.
    // A run that is to end the process captures nothing: the capture's
    // file would be left behind by the dying child.
    static rebuilt rebuild(const bytes &image, const mode &m,
                           bool capture = true)
    {
        options[OPT_PB].on = m.pb;
        options[OPT_UB].on = m.ub;
        uint32_t size = (uint32_t)image.size();
        auto *in = (unsigned char *)memalloc(size);
        mymemcpy(in, image.data(), size);
        auto *out = (unsigned char *)memalloc(size);
        uint32_t before = coreleft();
        if (capture)
            testing::internal::CaptureStdout();
        uint16_t length = process_blockmap(in, &out, (uint16_t)size);
        rebuilt r;
        if (capture)
            r.messages = testing::internal::GetCapturedStdout();
        r.capacity = size + (before - coreleft());
        r.data.assign(out, out + length);
        memfree(in);
        memfree(out);
        return r;
    }

    unsigned char saved_pb = 0, saved_ub = 0;
    int16_t saved_verbosity = 0;
};

using BlockmapRebuildDeathTest = BlockmapRebuild;

// Every BLOCKMAP here has the origin (-128, 1024), which must come out
// unchanged.
bytes with_origin(bytes b)
{
    b[0] = 0x80;
    b[1] = 0xFF;
    b[2] = 0x00;
    b[3] = 0x04;
    return b;
}

bytes bm(uint16_t columns, uint16_t rows, const std::vector<uint16_t> &offsets,
         const std::vector<uint16_t> &words)
{
    return with_origin(blockmap_raw(columns, rows, offsets, words));
}

// Lists laid out one after another, in block order: the shape of every
// rebuilt BLOCKMAP.
bytes laid_out(uint16_t columns, uint16_t rows,
               const std::vector<std::vector<uint16_t>> &lists)
{
    return with_origin(blockmap(columns, rows, lists));
}

std::vector<uint16_t> list_of_199()
{
    std::vector<uint16_t> list;
    for (uint16_t w = 0; w < 199; w++)
        list.push_back(w);
    return list;
}

// blocks x 1 blocks that all point at one list of 199 words and its 0xFFFF
// (400 bytes), padded with unreachable bytes to size.
bytes one_list_for_all(uint16_t blocks, size_t size)
{
    std::vector<uint16_t> list = list_of_199();
    list.push_back(END);
    bytes b = bm(blocks, 1,
                 std::vector<uint16_t>(blocks, (uint16_t)(4 + blocks)), list);
    b.resize(size, 0xEE);
    return b;
}

}  // namespace

TEST_F(BlockmapRebuild, ModesShareCopyOrPackLists)
{
    // Twelve blocks (4 x 3): 3 and 9 share one input offset; 6, 7, 10 and 11
    // repeat earlier lists at offsets of their own; 2 is block 0's list with
    // one more word, 5 is it with one fewer, 8 is block 4's list reversed.
    // Lists start at word 4 + 12 = 16.
    // clang-format off
    const bytes mixed =
        bm(4, 3, {16, 19, 20, 24, 26, 29, 31, 34, 35, 24, 38, 40},
           {1, 2, END,     // 16: block 0
            END,           // 19: block 1
            1, 2, 3, END,  // 20: block 2
            5, END,        // 24: blocks 3 and 9
            7, 8, END,     // 26: block 4
            1, END,        // 29: block 5
            7, 8, END,     // 31: block 6
            END,           // 34: block 7
            8, 7, END,     // 35: block 8
            5, END,        // 38: block 10
            1, 2, END});   // 40: block 11
    // clang-format on
    // Block 0 points behind block 1's list, over a list that no block
    // points to, and after the last list come two stray words and a byte.
    bytes stray = bm(2, 1, {11, 6}, {1, END, 2, 3, END, 4, 5, END, 9, 9});
    stray.push_back(0x42);

    struct row {
        const char *name;
        bytes input;
        unsigned modes;
        bytes output;
        unsigned growth_steps;  // of 1024 bytes each
        std::string messages;
    };
    const row rows[] = {
        {"no columns: the header alone", bm(0, 5, {}, {1, 2, END}), ALL,
         bm(0, 5, {}, {}), 0, ""},
        {"no rows: the header alone", bm(5, 0, {}, {1, 2, END}), ALL,
         bm(5, 0, {}, {}), 0, ""},

        {"equal lists", mixed, DEFAULT, mixed, 0, ""},
        {"equal lists", mixed, PACK,
         bm(4, 3, {16, 19, 20, 24, 26, 29, 26, 19, 31, 24, 24, 16},
            {1, 2, END, END, 1, 2, 3, END, 5, END, 7, 8, END, 1, END, 8, 7,
             END}),
         0,
         "block 6 is identical to block 4\n"
         "block 7 is identical to block 1\n"
         "block 10 is identical to block 3\n"
         "block 11 is identical to block 0\n"},
        {"equal lists", mixed, UNPACK | BOTH,
         laid_out(4, 3,
                  {{1, 2},
                   {},
                   {1, 2, 3},
                   {5},
                   {7, 8},
                   {1},
                   {7, 8},
                   {},
                   {8, 7},
                   {5},
                   {5},
                   {1, 2}}),
         1, ""},

        {"unreachable words", stray, ALL, laid_out(2, 1, {{4, 5}, {1}}), 0,
         ""},
    };
    for (const row &r : rows) {
        ASSERT_EQ(blockmap_fits(r.input.data(), (uint32_t)r.input.size()), 1)
            << r.name;
        for (const mode &m : modes) {
            if (!(r.modes & m.bit))
                continue;
            SCOPED_TRACE(std::string(r.name) + ", " + m.name);
            rebuilt got = rebuild(r.input, m);
            EXPECT_EQ(got.data, r.output);
            EXPECT_EQ(got.capacity, r.input.size() + 1024 * r.growth_steps);
            EXPECT_EQ(got.messages, r.messages);
        }
    }
}

// Pack mode's look-up table tells lists apart by a hash, and only lists
// whose probe chains meet reach the comparison. With 500 distinct lists in
// a table of 2048 slots many chains meet, so every way that two lists can
// differ (a later word, the length, the last word) is decided by the
// comparison somewhere in this BLOCKMAP. The last 100 blocks repeat earlier
// lists at offsets of their own.
TEST_F(BlockmapRebuild, PackingTellsNearMissListsApart)
{
    std::vector<std::vector<uint16_t>> distinct;
    // These differ only in the high bits of a word. The hash multiplies
    // word by word, so its low bits, which pick the slot in a table of up
    // to 2048, come out equal: many such lists share a home slot and are
    // compared for certain.
    for (uint16_t x = 0; x < 200; x++)  // the same first two words
        distinct.push_back({1, 2, (uint16_t)(x * 64)});
    for (uint16_t n = 1; n <= 100; n++)  // only the length differs
        distinct.push_back(std::vector<uint16_t>(n, 5));
    for (uint16_t y = 0; y < 200; y++)  // only the last of four words
        distinct.push_back({9, 9, 9, (uint16_t)(y * 64 + 1)});
    ASSERT_EQ(distinct.size(), 500u);

    std::vector<std::vector<uint16_t>> lists = distinct;
    std::vector<size_t> copy_of;
    std::string messages;
    for (size_t b = 0; b < distinct.size(); b++)
        copy_of.push_back(b);
    for (size_t i = 0; i < 100; i++) {
        size_t k = i * 7 % 500;
        lists.push_back(distinct[k]);
        copy_of.push_back(k);
        messages += "block " + std::to_string(500 + i) +
                    " is identical to "
                    "block " +
                    std::to_string(k) + "\n";
    }
    const bytes input = laid_out(30, 20, lists);

    std::vector<uint16_t> starts, words;
    for (const auto &l : distinct) {
        starts.push_back((uint16_t)(4 + 600 + words.size()));
        words.insert(words.end(), l.begin(), l.end());
        words.push_back(END);
    }
    std::vector<uint16_t> offsets;
    for (size_t k : copy_of)
        offsets.push_back(starts[k]);
    const bytes packed = bm(30, 20, offsets, words);

    for (const mode &m : modes) {
        SCOPED_TRACE(m.name);
        rebuilt got = rebuild(input, m);
        if (m.bit == PACK) {
            EXPECT_EQ(got.data, packed);
            EXPECT_EQ(got.messages, messages);
        } else {
            EXPECT_EQ(got.data, input);
            EXPECT_EQ(got.messages, "");
        }
    }
}

// The look-up tables live from one BLOCKMAP to the next. A BLOCKMAP whose
// offsets and lists meet those of the one before must be rebuilt as if it
// came first: block 3 of the first is D at word 14; in the second, blocks 1
// and 3 share that offset, and block 4 holds D at an offset of its own.
TEST_F(BlockmapRebuild, EachBlockmapStartsAfresh)
{
    const bytes first =
        bm(4, 1, {8, 10, 12, 14}, {1, END, 3, END, 5, END, 4, 4, END});
    const bytes second = bm(5, 1, {9, 14, 11, 14, 17},
                            {6, END, 8, END, 0xEEEE, 4, 4, END, 4, 4, END});
    struct row {
        const mode &m;
        bytes output;
        std::string messages;
    };
    const row rows[] = {
        {modes[0],
         bm(5, 1, {9, 11, 14, 11, 16}, {6, END, 4, 4, END, 8, END, 4, 4, END}),
         ""},
        {modes[1], bm(5, 1, {9, 11, 14, 11, 11}, {6, END, 4, 4, END, 8, END}),
         "block 4 is identical to block 1\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.m.name);
        rebuild(first, r.m);
        rebuilt got = rebuild(second, r.m);
        EXPECT_EQ(got.data, r.output);
        EXPECT_EQ(got.messages, r.messages);
    }
}

// With +ub, 163 blocks sharing one 400-byte list come out as 8 + 326 +
// 163 * 400 = 65534 bytes. The output grows from the input size in steps
// of 1024, so whether it gets there depends on the input size: from 1022
// or 1023 bytes, 63 steps end at 65534 or 65535.
TEST_F(BlockmapRebuild, UnpackingGrowsUpTo65535Bytes)
{
    const bytes expected = laid_out(
        163, 1, std::vector<std::vector<uint16_t>>(163, list_of_199()));
    ASSERT_EQ(expected.size(), 65534u);
    for (size_t size : {1022, 1023}) {
        SCOPED_TRACE(size);
        bytes input = one_list_for_all(163, size);
        rebuilt got = rebuild(input, plus_ub);
        EXPECT_EQ(got.data, expected);
        EXPECT_EQ(got.capacity, size + 63 * 1024);
        EXPECT_EQ(got.messages, "");
    }
}

// One byte less of input, or one block more, and the next step would reach
// 65536 bytes or more: the program ends there.
TEST_F(BlockmapRebuildDeathTest, UnpackingPast65535BytesEndsTheRun)
{
    struct row {
        const char *name;
        uint16_t blocks;
        size_t size;
        const char *message;
    };
    const row rows[] = {
        // 1021 + 63 * 1024 = 65533 holds one byte too few.
        {"65534 bytes from 1021", 163, 1021,
         "^out of memory: will not attempt to reallocate to 66557 bytes\n$"},
        // 734 + 63 * 1024 = 65246.
        {"65534 bytes from 734", 163, 734,
         "^out of memory: will not attempt to reallocate to 66270 bytes\n$"},
        // 8 + 328 + 164 * 400 = 65936 bytes are past 1023 + 63 * 1024.
        {"65936 bytes from 1023", 164, 1023,
         "^out of memory: will not attempt to reallocate to 66559 bytes\n$"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const bytes input = one_list_for_all(r.blocks, r.size);
        ASSERT_EQ(blockmap_fits(input.data(), (uint32_t)input.size()), 1);
        EXPECT_EXIT(rebuild(input, plus_ub, false), testing::ExitedWithCode(2),
                    r.message);
    }
}

TEST(BlockmapFits, AcceptsOnlyListsThatEndInsideTheEntry)
{
    struct row {
        const char *name;
        bytes image;
        int fits;
    };
    auto with_byte = [](bytes b, uint8_t extra) {
        b.push_back(extra);
        return b;
    };
    // Blocks 0 to 2 point at word 0, an x origin of 0xFFFF, which makes a
    // list of its own; block 3's offset would be bytes 14 and 15.
    bytes short_table = blockmap_raw(2, 2, {0, 0, 0}, {});
    short_table[0] = short_table[1] = 0xFF;
    const row rows[] = {
        {"header alone, no blocks", bm(0, 0, {}, {}), 1},
        {"shorter than the header", bytes(7, 0), 0},
        {"block table past the end", short_table, 0},
        {"offset at the end", bm(1, 1, {5}, {}), 0},
        {"offset past the end", bm(1, 1, {6}, {END}), 0},
        {"offset far past the end", bm(1, 1, {0xFFFF}, {END}), 0},
        {"0xFFFF as the last word", bm(1, 1, {5}, {END}), 1},
        {"offset at the last word", bm(1, 1, {6}, {7, END}), 1},
        {"list without 0xFFFF", bm(1, 1, {5}, {1, 2, 3}), 0},
        {"0xFFFF across two words", bm(1, 1, {5}, {0xFF00, 0x00FF}), 0},
        {"odd size: a stray byte behind the list",
         with_byte(bm(1, 1, {5}, {END}), 0), 1},
        {"odd size: 0xFFFF cut in half", with_byte(bm(1, 1, {5}, {1}), 0xFF),
         0},
        {"odd size: offset at the half word",
         with_byte(bm(1, 1, {6}, {END}), 0xFF), 0},
        {"a later block broken", bm(3, 1, {7, 7, 9}, {1, END, 2}), 0},
        {"every block sound", bm(3, 1, {7, 7, 9}, {1, END, END}), 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // In a block of exactly its size, as the entry writer holds it.
        uint32_t size = (uint32_t)r.image.size();
        auto *image = (unsigned char *)memalloc(size);
        mymemcpy(image, r.image.data(), size);
        EXPECT_EQ(blockmap_fits(image, size), r.fits);
        memfree(image);
    }
}

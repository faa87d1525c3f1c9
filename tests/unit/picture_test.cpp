// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The picture rebuilder and its structural check.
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
    PACK = 2,    // +pp
    UNPACK = 4,  // +up
    BOTH = 8,    // +up +pp
    ALL = 15,
};

struct mode {
    unsigned bit;
    const char *name;
    bool pp, up;
};

const mode modes[] = {{DEFAULT, "default", false, false},
                      {PACK, "+pp", true, false},
                      {UNPACK, "+up", false, true},
                      {BOTH, "+up +pp", true, true}};

struct rebuilt {
    bytes data;         // the first "returned length" bytes of the output
    uint32_t capacity;  // the output buffer's length at the end
    std::string messages;
};

class PictureRebuild : public testing::Test {
  protected:
    void SetUp() override
    {
        saved_pp = options[OPT_PP].on;
        saved_up = options[OPT_UP].on;
        saved_verbosity = verbosity;
        verbosity = 4;
    }
    void TearDown() override
    {
        options[OPT_PP].on = saved_pp;
        options[OPT_UP].on = saved_up;
        verbosity = saved_verbosity;
    }

    // Runs the rebuilder the way the entry writer does: input and output
    // are far blocks of the entry's size. The capacity is read off the
    // heap's free memory, which falls by exactly what the output grew.
    static rebuilt rebuild(const bytes &image, const mode &m)
    {
        options[OPT_PP].on = m.pp;
        options[OPT_UP].on = m.up;
        uint32_t size = (uint32_t)image.size();
        auto *in = (unsigned char *)farmemalloc(size);
        mymemcpy(in, image.data(), size);
        auto *out = (unsigned char *)farmemalloc(size);
        uint32_t before = coreleft();
        testing::internal::CaptureStdout();
        int32_t length = process_picture(in, &out, (int32_t)size);
        rebuilt r;
        r.messages = testing::internal::GetCapturedStdout();
        r.capacity = size + (before - coreleft());
        r.data.assign(out, out + length);
        farmemfree(in);
        farmemfree(out);
        return r;
    }

    unsigned char saved_pp = 0, saved_up = 0;
    int16_t saved_verbosity = 0;
};

bytes cat(std::initializer_list<bytes> parts)
{
    bytes b;
    for (const bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// n pixel values counting up from first, wrapping at 256.
bytes pixels(unsigned n, unsigned first)
{
    bytes b;
    for (unsigned i = 0; i < n; i++)
        b.push_back((uint8_t)(first + i));
    return b;
}

// All pictures here carry the same non-trivial header, which must come out
// unchanged.
bytes pic(int16_t width, const std::vector<uint32_t> &offsets,
          const bytes &data)
{
    return picture_raw(width, 16, -2, 5, offsets, data);
}

// Columns laid out one after another, in column order: the shape of every
// rebuilt picture.
bytes laid_out(const std::vector<column> &columns)
{
    return picture((int16_t)columns.size(), 16, -2, 5, columns);
}

bytes col(const column &c)
{
    return column_bytes(c);
}

// A family of columns around A; sizes in bytes. The pixel value 255
// inside A must not be taken for the end of the column, and it stands
// where the end of A_short would be if the length bytes went unchecked.
const column B = {{0, {4}}};                          // 6
const column A = {{0, {1, 255, 3}}};                  // 8
const column A_pads = {{0, {1, 255, 3}, 7, 8}};       // 8, only pads differ
const column A_top = {{1, {1, 255, 3}}};              // 8, top delta differs
const column A_short = {{0, {}}};                     // 5, length differs
const column A_pixel = {{0, {1, 255, 4}}};            // 8, last pixel differs
const column A_more = {{0, {1, 255, 3}}, {9, {1}}};   // 13, a second post
const column A_other = {{0, {1, 255, 3}}, {9, {2}}};  // 13, second differs

}  // namespace

TEST_F(PictureRebuild, ModesShareCopyOrPackColumns)
{
    // Eleven columns: 2 and 3 share one input offset; 5, 7 and 10 repeat
    // earlier columns at offsets of their own; the rest each differ from
    // every earlier column. Column data starts at 8 + 4 * 11 = 52.
    const bytes mixed = pic(
        11, {52, 58, 71, 71, 79, 87, 95, 100, 108, 116, 129},
        cat({col(B), col(A_more), col(A), col(A_top), col(A_pads),
             col(A_short), col(A), col(A_pixel), col(A_other), col(A_more)}));
    // Posts of the two longest lengths, in a column of its own and in one
    // of two posts; column 2 repeats column 0.
    const column longest = {{0, pixels(255, 0)}};  // 260
    const column two_long = {{3, pixels(254, 100)},
                             {200, pixels(255, 50)}};  // 518
    // All forty columns point at one column of two posts (159 bytes).
    const column shared = {{0, pixels(100, 7)}, {120, pixels(50, 9)}};
    const bytes forty = pic(40, std::vector<uint32_t>(40, 168), col(shared));

    struct row {
        const char *name;
        bytes input;
        unsigned modes;
        bytes output;
        // Steps of 1024 bytes. Every post start, the closing 255 included,
        // must leave room for two bytes: an output whose last 255 falls on
        // the buffer's last byte has grown by one step on the way.
        unsigned growth_steps;
        std::string messages;
    };
    const row rows[] = {
        {"width 0: the header alone", pic(0, {}, {1, 2, 3}), ALL,
         pic(0, {}, {}), 0, ""},
        {"columns of the byte 255 alone", laid_out({column{}, column{}}),
         DEFAULT | UNPACK | BOTH, laid_out({column{}, column{}}), 1, ""},
        {"columns of the byte 255 alone", laid_out({column{}, column{}}), PACK,
         pic(2, {16, 16}, {255}), 0, "block 1 is identical to block 0\n"},

        // Columns 0 and 2 share A, column 1 is B.
        {"shared input offset", pic(3, {20, 28, 20}, cat({col(A), col(B)})),
         DEFAULT | PACK, pic(3, {20, 28, 20}, cat({col(A), col(B)})), 1, ""},
        {"shared input offset", pic(3, {20, 28, 20}, cat({col(A), col(B)})),
         UNPACK | BOTH, laid_out({A, B, A}), 1, ""},

        {"equal contents", mixed, DEFAULT, mixed, 1, ""},
        {"equal contents", mixed, PACK,
         pic(11, {52, 58, 71, 71, 79, 71, 87, 71, 92, 100, 58},
             cat({col(B), col(A_more), col(A), col(A_top), col(A_short),
                  col(A_pixel), col(A_other)})),
         0,
         "block 5 is identical to block 2\n"
         "block 7 is identical to block 2\n"
         "block 10 is identical to block 1\n"},
        {"equal contents", mixed, UNPACK | BOTH,
         laid_out({B, A_more, A, A, A_top, A_pads, A_short, A, A_pixel,
                   A_other, A_more}),
         1, ""},

        {"posts of 255 and 254 bytes", laid_out({longest, two_long, longest}),
         DEFAULT | UNPACK | BOTH, laid_out({longest, two_long, longest}), 1,
         ""},
        {"posts of 255 and 254 bytes", laid_out({longest, two_long, longest}),
         PACK, pic(3, {20, 280, 20}, cat({col(longest), col(two_long)})), 0,
         "block 2 is identical to block 0\n"},

        // Column 1 is A at 16, then comes a column nothing points to, then
        // column 0 (B at 30), then three stray bytes.
        {"unreachable bytes",
         pic(2, {30, 16}, cat({col(A), col({{0, {6}}}), col(B), {1, 2, 3}})),
         ALL, laid_out({B, A}), 0, ""},

        // 8 + 160 + 159 = 327 bytes in; 168 + 40 * 159 = 6528 out, which
        // takes seven steps.
        {"one shared copy", forty, DEFAULT | PACK, forty, 1, ""},
        {"one shared copy", forty, UNPACK | BOTH,
         laid_out(std::vector<column>(40, shared)), 7, ""},
    };
    for (const row &r : rows) {
        ASSERT_EQ(picture_fits(r.input.data(), (uint32_t)r.input.size()), 1)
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

// The look-up table of pack mode tells columns apart by a hash, and only
// columns whose probe chains meet reach the comparison. With 260 distinct
// columns in a table of 2048 slots many chains meet, so every way that two
// columns can differ (a top delta, the last pixel, a length, a second post)
// is decided by the comparison somewhere in this picture. The last 60
// columns repeat earlier ones at offsets of their own.
TEST_F(PictureRebuild, PackingTellsNearMissColumnsApart)
{
    std::vector<column> distinct;
    for (uint8_t t = 0; t < 80; t++)  // only the top delta differs
        distinct.push_back({{t, {7, 8, 9}}});
    for (uint8_t v = 0; v < 80; v++)  // only the last of ten pixels
        distinct.push_back({{3, {1, 2, 3, 4, 5, 6, 7, 8, 9, v}}});
    // Only the length differs; pixels and pads are all 255, so a length
    // that went unchecked would meet a 255 where the shorter column ends.
    // They come longest first: a shorter column checked against a longer
    // one meets 255 where its own end is.
    for (unsigned n = 50; n >= 1; n--)
        distinct.push_back({{0, bytes(n, 255), 255, 255}});
    for (uint8_t s = 0; s < 50; s++)  // only the second post's top delta
        distinct.push_back({{0, {1}}, {(uint8_t)(10 + s), {2}}});
    ASSERT_EQ(distinct.size(), 260u);

    std::vector<column> columns = distinct;
    std::vector<size_t> copy_of;  // the column whose copy each one uses
    std::string messages;
    for (size_t c = 0; c < distinct.size(); c++)
        copy_of.push_back(c);
    for (size_t i = 0; i < 60; i++) {
        size_t k = i * 37 % 260;
        columns.push_back(distinct[k]);
        copy_of.push_back(k);
        messages += "block " + std::to_string(260 + i) +
                    " is identical to "
                    "block " +
                    std::to_string(k) + "\n";
    }
    const bytes input = laid_out(columns);

    // Packed: the distinct columns laid out in order, the repeats pointing
    // at their copies.
    std::vector<uint32_t> starts;
    bytes data;
    for (const column &c : distinct) {
        starts.push_back(8 + 4 * 320 + (uint32_t)data.size());
        bytes b = col(c);
        data.insert(data.end(), b.begin(), b.end());
    }
    std::vector<uint32_t> offsets;
    for (size_t k : copy_of)
        offsets.push_back(starts[k]);
    const bytes packed = pic(320, offsets, data);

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

// The look-up tables live from one picture to the next. A picture whose
// offsets and contents meet those of the picture before must be rebuilt as
// if it came first: column 3 of the first picture is D; in the second,
// columns 1 and 3 share D's offset, and column 4 holds D at an offset of
// its own. In both, a column's offset falls below the one before it
// (column 2's), so that each picture looks its offsets up in the table.
TEST_F(PictureRebuild, EachPictureStartsAfresh)
{
    const column D = {{0, {4, 4}}};
    const column E = {{1, {5}}};
    const column F = {{2, {6}}};
    // Columns start at 8 + 4 * 5 = 28 in both pictures, which are of one
    // width, so that both look offsets up in tables of one size; both put
    // D at 50.
    const bytes first =
        pic(5, {28, 36, 28, 50, 36},
            cat({col(A), col(B), col(A_pixel), col(D)}));
    const bytes second =
        pic(5, {28, 50, 34, 50, 57},
            cat({col(E), col(F), bytes(10, 0xEE), col(D), col(D)}));
    ASSERT_EQ(read32(first, 20), 50u);
    ASSERT_EQ(read32(second, 12), 50u);
    ASSERT_EQ(picture_fits(first.data(), (uint32_t)first.size()), 1);
    ASSERT_EQ(picture_fits(second.data(), (uint32_t)second.size()), 1);

    struct row {
        const mode &m;
        bytes output;
        std::string messages;
    };
    const row rows[] = {
        {modes[0],
         pic(5, {28, 34, 41, 34, 47}, cat({col(E), col(D), col(F), col(D)})),
         ""},
        {modes[1], pic(5, {28, 34, 41, 34, 34}, cat({col(E), col(D), col(F)})),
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

TEST(PictureFits, AcceptsOnlyColumnsThatEndInsideTheEntry)
{
    const bytes a = col(A);  // 0 3 0 1 255 3 0 255
    struct row {
        const char *name;
        bytes image;
        int fits;
    };
    const row rows[] = {
        {"header alone", pic(0, {}, {}), 1},
        {"shorter than the header", bytes(7, 0), 0},
        // Column 0 is sound; column 1's offset would be bytes 12 to 15.
        {"column table past the end", pic(2, {12}, {255, 255}), 0},
        {"offset at the end", pic(1, {12}, {}), 0},
        {"offset past the end", pic(1, {14}, {255, 255}), 0},
        {"offset far past the end", pic(1, {0xFFFFFFFF}, {255}), 0},
        {"255 as the last byte", pic(1, {12}, {255}), 1},
        {"offset at the last byte", pic(1, {13}, {0xAA, 255}), 1},
        {"255 right behind the last post", pic(1, {12}, a), 1},
        {"no 255 behind the last post",
         pic(1, {12}, bytes(a.begin(), a.end() - 1)), 0},
        {"last post runs off the end",
         pic(1, {12}, bytes(a.begin(), a.end() - 2)), 0},
        {"length byte missing", pic(1, {12}, {0}), 0},
        {"length reaches past the end", pic(1, {12}, {0, 255, 0, 1, 2, 255}),
         0},
        {"pixel 255 is no end", pic(1, {12}, {0, 1, 0, 255, 0}), 0},
        {"second post runs off the end",
         pic(1, {12}, cat({bytes(a.begin(), a.end() - 1), {9, 2, 0, 1}})), 0},
        {"a later column broken", pic(3, {20, 20, 28}, a), 0},
        {"every column sound", pic(3, {20, 20, 27}, a), 1},
        // Far from the entry's end the walk takes two posts a round
        // without bounds; a walk past either end byte would run through
        // the bytes behind to the end.
        {"the end byte second in a round, far from the end",
         pic(1, {12}, cat({a, bytes(600, 0xFE)})), 1},
        {"the end byte first in a round, far from the end",
         pic(1, {12},
             cat({bytes(a.begin(), a.end() - 1), col(B), bytes(600, 0xFE)})),
         1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // In a block of exactly its size, as the entry writer holds it.
        uint32_t size = (uint32_t)r.image.size();
        auto *image = (unsigned char *)farmemalloc(size);
        mymemcpy(image, r.image.data(), size);
        EXPECT_EQ(picture_fits(image, size), r.fits);
        farmemfree(image);
    }
}

// The entry writer asks rebuild_picture, which answers -1 instead of
// writing a picture that the rebuild gives back byte for byte. In every
// mode it must answer so exactly when process_picture's output is the
// input, leave the output buffer as it was then, and otherwise give
// process_picture's bytes and messages with the same growth of the buffer.
// The rows break the picture's sameness in each way at a later column, so
// that the bytes kept so far are written out first: packed, unpacked, out
// of order, behind a gap, and a byte left behind.
TEST_F(PictureRebuild, RebuildGivesBackOnlyWhatComesBackAsItIs)
{
    struct row {
        const char *name;
        bytes input;
        unsigned same;  // the modes in which the picture comes back as it is
    };
    const row rows[] = {
        {"width 0, the header alone", pic(0, {}, {}), ALL},
        {"width 0 with bytes behind the header", pic(0, {}, {1}), 0},
        {"columns laid out in order", laid_out({A, B, A_more}), ALL},
        {"a later column equal to an earlier one", laid_out({A, B, A_more, B}),
         DEFAULT | UNPACK | BOTH},
        {"a later column equal but for its pads", laid_out({A_pads, B, A}),
         DEFAULT | UNPACK | BOTH},
        {"a later column sharing an earlier one's offset",
         pic(4, {24, 32, 38, 24}, cat({col(A), col(B), col(A_more)})),
         DEFAULT | PACK},
        {"columns sharing the first one's offset, the last one first",
         pic(3, {20, 20, 28}, cat({col(A), col(B)})), DEFAULT | PACK},
        {"a column pointing inside an earlier one",
         pic(2, {16, 17}, cat({col(A), col(B)})), 0},
        {"a gap before the first column", pic(1, {13}, cat({{0}, col(A)})),
         0},
        {"columns laid out out of order",
         pic(3, {20, 34, 28}, cat({col(A), col(B), col(A_more)})), 0},
        {"a gap before a later column",
         pic(3, {20, 28, 35}, cat({col(A), col(B), {0}, col(A_more)})), 0},
        {"a byte behind the last column",
         pic(2, {16, 24}, cat({col(A), col(B), {0}})), 0},
    };
    for (const row &r : rows) {
        const uint32_t size = (uint32_t)r.input.size();
        ASSERT_EQ(picture_fits(r.input.data(), size), 1) << r.name;
        for (const mode &m : modes) {
            SCOPED_TRACE(std::string(r.name) + ", " + m.name);
            const rebuilt full = rebuild(r.input, m);
            EXPECT_EQ(full.data == r.input, (r.same & m.bit) != 0);

            auto *in = (unsigned char *)farmemalloc(size);
            mymemcpy(in, r.input.data(), size);
            auto *out = (unsigned char *)farmemalloc(size);
            unsigned char *given = out;
            const uint32_t before = coreleft();
            testing::internal::CaptureStdout();
            const int32_t length = rebuild_picture(in, &out, (int32_t)size);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), full.messages);
            if (r.same & m.bit) {
                EXPECT_EQ(length, -1);
                EXPECT_EQ(out, given);
                EXPECT_EQ(coreleft(), before);
            } else {
                ASSERT_GE(length, 0);
                EXPECT_EQ(bytes(out, out + length), full.data);
                EXPECT_EQ(size + (before - coreleft()), full.capacity);
            }
            // Shared by offset, the writer gives it no block: one is taken
            // only where the picture does not come back as it is, and then
            // grows as the given one did.
            if (m.bit == DEFAULT) {
                unsigned char *none = nullptr;
                const uint32_t free_before = coreleft();
                testing::internal::CaptureStdout();
                const int32_t got = rebuild_picture(in, &none, (int32_t)size);
                EXPECT_EQ(testing::internal::GetCapturedStdout(),
                          full.messages);
                EXPECT_EQ(got, length);
                if (r.same & m.bit) {
                    EXPECT_EQ(none, nullptr);
                    EXPECT_EQ(coreleft(), free_before);
                } else {
                    ASSERT_NE(none, nullptr);
                    EXPECT_EQ(bytes(none, none + got), full.data);
                    EXPECT_EQ(free_before - coreleft(), full.capacity);
                }
                farmemfree(none);
            }
            farmemfree(in);
            farmemfree(out);
        }
    }
    // Without a block, a picture that does not fit is found so, wherever
    // its columns stop fitting, and no block is taken: cut short, a post
    // that runs past the end, a column table past the end, and a column
    // that does not fit behind one that lands elsewhere.
    bytes cut = laid_out({A, B});
    cut.pop_back();
    bytes long_post = laid_out({A});
    long_post[8 + 4 + 1] = 200;
    const bytes short_table = {2, 0, 16, 0, 0, 0, 0, 0, 16, 0, 0, 0};
    bytes late = pic(3, {28, 20, 36}, cat({col(A), col(B), col(A_more)}));
    late.pop_back();
    options[OPT_PP].on = 0;
    options[OPT_UP].on = 0;
    for (const bytes &broken : {cut, long_post, short_table, late}) {
        const uint32_t size = (uint32_t)broken.size();
        EXPECT_EQ(picture_fits(broken.data(), size), 0);
        auto *in = (unsigned char *)farmemalloc(size);
        mymemcpy(in, broken.data(), size);
        unsigned char *none = nullptr;
        const uint32_t free_before = coreleft();
        EXPECT_EQ(rebuild_picture(in, &none, (int32_t)size), -2);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(coreleft(), free_before);
        farmemfree(in);
    }
}

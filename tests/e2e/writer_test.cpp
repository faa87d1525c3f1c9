// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The entry data writer: alignment, the copy buffer, the picture, BLOCKMAP
// and sound branches, unchanged copies, and the failures that end a run
// while data is being written.
#include <gtest/gtest.h>

#include "wadtest.h"

using namespace wadtest;

namespace {

// One entry of an expected output: its directory offset and its bytes.
struct placed {
    // Goes into an 8-byte directory field, so a name of more than eight characters would be cut by
    // output_image.
    std::string name;
    // Given by the test case and not derived here. Offsets have to rise from entry to entry,
    // because output_image takes the end of the last entry as the end of the data.
    int32_t offset;
    bytes data;
};

// The whole output file for entries placed as given: header, the data at
// the stated offsets with zero bytes in every gap, and the directory right
// behind the last entry's data.
bytes output_image(const std::vector<placed> &entries)
{
    // The header takes 12 bytes, so with no entries the directory follows it directly at 12.
    // Otherwise it begins where the last entry's data ends, with no rounding up: 5 bytes at offset
    // 18 put it at 23.
    uint32_t dir = 12;
    if (!entries.empty())
        dir = (uint32_t)(entries.back().offset +
                         (int32_t)entries.back().data.size());
    bytes out = text("PWAD");
    add32(out, (uint32_t)entries.size());
    add32(out, dir);
    // Growing the image to the directory's offset first fills every gap with zeros. The copies
    // below then only overwrite, so an entry that reached past dir would write outside the vector.
    out.resize(dir, 0);
    for (const placed &p : entries)
        std::copy(p.data.begin(), p.data.end(), out.begin() + p.offset);
    for (const placed &p : entries) {
        add32(out, (uint32_t)p.offset);
        add32(out, (uint32_t)p.data.size());
        // Works on a copy of the name, padded with NUL to eight bytes. Together with the offset
        // and size that makes a directory record of 16 bytes, the size that the failure tests
        // further down count on.
        std::string field = p.name;
        field.resize(8, '\0');
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

// Reports the first differing byte rather than two dumps of kilobytes.
testing::AssertionResult same_bytes(const bytes &got, const bytes &want)
{
    if (got == want)
        return testing::AssertionSuccess();
    // If one sequence is a prefix of the other, the loop stops at the shorter length. The offset
    // reported is then the first byte that just one of them has.
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    return testing::AssertionFailure()
           << "output of " << got.size() << " bytes, expected " << want.size()
           << "; first difference at offset " << i;
}

// Appends n bytes that no column or list points to. They are 0xEE and not zero, so a leftover tail
// in the output can't pass for the zero bytes of an alignment gap. The argument is taken by value,
// which leaves the caller's constant as it was.
bytes tail(bytes b, size_t n)
{
    b.insert(b.end(), n, 0xEE);
    return b;
}

// Test data in which a misplaced or repeated piece shows. i * 7 alone would repeat every 256
// bytes; adding i / 251 breaks that. Byte 0 is 0, byte 256 is 1, and byte 49152, the first of a
// second copied piece, is 195.
bytes counting(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

// The first n bytes of b. n must not exceed b.size(), since the end iterator is formed without a
// check.
bytes head(const bytes &b, size_t n)
{
    return bytes(b.begin(), b.begin() + n);
}

// A picture of two columns, 31 bytes; 4 unreachable bytes behind it make
// the input 35 bytes, and rebuilding leaves them out.
const bytes small_pic = picture(2, 3, 0, 0, {{{0, {1, 2, 3}}}, {{1, {4, 5}}}});
// The 31 bytes are 8 of header, 8 for two column offsets, 8 for the first column and 7 for the
// second. This constant is built from small_pic, so it has to stay below it: globals of one source
// file are initialised from top to bottom.
const bytes small_pic_in = tail(small_pic, 4);

// Three columns: 0 and 2 share one offset, 1 repeats 0's contents at an
// offset of its own; 4 unreachable bytes at the end (36 bytes).
const bytes col_a = column_bytes({{0, {9}}});
// A three-column picture whose data is col_a repeated copies times. The data begins at 8 + 3 * 4 =
// 20 and col_a is 6 bytes long, so the repeats stand at 20, 26 and 32 and offsets must hold three
// of those values below the end. The size is 20 + 6 * copies, that is 26, 32 or 38 bytes.
bytes shared_pic_with(const std::vector<uint32_t> &offsets, int copies)
{
    bytes data;
    for (int i = 0; i < copies; i++)
        data.insert(data.end(), col_a.begin(), col_a.end());
    return picture_raw(3, 2, 0, 0, offsets, data);
}
// Sharing only by offset keeps two copies of the column, packing needs one and unpacking three.
// One input therefore gives a different length in each mode.
const bytes shared_pic_in = tail(shared_pic_with({20, 26, 20}, 2), 4);

// Four blocks: 0 and 2 share one list, 1 repeats 0's list at an offset of
// its own, 3 has a list of its own; one unreachable word at the end (34
// bytes).
const bytes shared_bm_in = [] {
    // Block offsets count 16-bit words from the start of the entry. Four header words and four
    // offsets put the first list at word 8, the repeat at 11 and the list of block 3 at 14, ending
    // at 16.
    bytes b = blockmap_raw(2, 2, {8, 11, 8, 14},
                           {1, 2, 0xFFFF, 1, 2, 0xFFFF, 3, 0xFFFF});
    // Lands at word 16, behind the terminator of the last list, so no block reaches it and a
    // rebuild drops it: 34 bytes become 32.
    add16(b, 0x1234);
    return b;
}();

// A picture of width columns of one pixel each (one column when width is
// negative).
bytes bounded_pic(int16_t width, int16_t height, int16_t left, int16_t top)
{
    // The column count follows the width even when it is over the limit, so a picture 321 wide
    // really has 321 sound columns and the header bound alone can reject it. A negative width
    // needs the separate branch because the cast to size_t would turn it into a huge count.
    std::vector<column> columns(width > 0 ? (size_t)width : 1,
                                column{{0, {7}}});
    return picture(width, height, left, top, columns);
}

// One column whose posts add up to the given column length (posts of at
// most 255 pixels, then the closing 255).
bytes one_column_pic(size_t column_length)
{
    // Each post costs 4 bytes besides its pixels, and the closing 255 is taken off at the start.
    // For a length of 985, left starts at 984 and the posts get 255, 255, 255 and 203 pixels: 3 *
    // 259 + 207 = 984.
    column c;
    size_t left = column_length - 1;
    for (uint8_t top = 0; left > 0; top++) {
        // left is unsigned, so a rest of 1 to 3 bytes would wrap in left - 4 and the loop would
        // not end at zero. The lengths used here, 985 and 988, leave last posts of 203 and 206
        // pixels.
        size_t n = left - 4 > 255 ? 255 : left - 4;
        // top serves as row offset, loop counter and part of the pixel value, so the posts of a
        // column differ from each other.
        c.push_back({top, bytes(n, (uint8_t)(0x40 + top))});
        left -= n + 4;
    }
    return picture(1, 100, 0, 0, {c});
}

// A picture of 300 columns laid out in order, each a post of 220 pixels of
// its own, 68,708 bytes: longer than one piece of a copy, and given back
// as it is by every rebuild.
bytes long_laid_out_pic()
{
    // A column takes 4 + 220 + 1 = 225 bytes, so the total is 8 + 300 * 4 + 300 * 225 = 68708. No
    // two columns are equal, otherwise packing would merge them and the picture would not come
    // back unchanged.
    std::vector<column> columns;
    for (unsigned c = 0; c < 300; c++) {
        bytes pixels(220);
        for (unsigned i = 0; i < pixels.size(); i++)
            pixels[i] = (uint8_t)(c + i);
        // The pixel values are cut to 8 bits, so columns 0 and 256 would be the same without this
        // line. With it they begin with 0 and 1, while columns below 256 still differ from each
        // other in their second pixel.
        pixels[0] = (uint8_t)(c >> 8);  // column 256 is not column 0
        columns.push_back({{0, pixels}});
    }
    return picture(300, 100, 0, 0, columns);
}

// One run of the program with everything it must produce. check_cases uses output twice: for the
// bytes of the file and for the entry count and directory position in the printed summary.
struct writer_case {
    // Only the pointer is kept, so it has to be a string literal or other text that outlives the
    // case.
    const char *what;
    std::vector<entry> input;
    std::vector<std::string> args;  // v4 is added
    std::vector<placed> output;
    std::string sorting;  // the classifier's lines at v4
    std::string writing;  // the data writer's lines at v4
};

// Runs each case in a directory of its own and compares the exit code, both output streams and the
// whole file. The checks are EXPECTs, so a failing case does not keep the later ones from running;
// the trace tells which case a failure belongs to.
void check_cases(const std::vector<writer_case> &cases)
{
    for (const writer_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        wad w;
        w.entries = c.input;
        std::vector<std::string> args = c.args;
        // Goes behind the options of the case. The expected text holds the per-entry lines of this
        // level, so another level here would make every case fail.
        args.push_back("v4");
        bytes out;
        run_result r = run_wad(dir, w, args, &out);
        // Built before the output is looked at, because the expected summary needs the directory
        // offset too. It is read from byte 8 of this expected header and not from the file the
        // program wrote, so a wrong offset there can't confirm itself.
        bytes want = output_image(c.output);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out,
                  completed_run(c.input.size(), c.sorting, c.output.size(),
                                c.writing, (long)read32(want, 8)));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(same_bytes(out, want));
    }
}

}  // namespace

// Alignment applies to the start of an entry, empty ones included. F_END is empty at 28, so the
// directory also begins at 28, behind the three zero bytes. With -al the data ends at 23 and the
// directory stands there, unaligned.
TEST(DataWriter, AlignsEveryEntryOnFourBytesUnlessAlIsOff)
{
    const std::vector<entry> input = {
        lump("DEMO1", text("ABCDEF")), lump("F_START", bytes()),
        lump("FLOOR0_1", text("xyzzy")), lump("F_END", bytes())};
    const std::string sorting = "added entry DEMO1 to lumps\n"
                                "added entry F_START to flats\n"
                                "added entry FLOOR0_1 to flats\n"
                                "added entry F_END to flats\n";
    // The same lines are expected with and without -al: gaps are not reported, so only the offsets
    // and the file's bytes tell the two runs apart.
    const std::string writing =
        "copying entry DEMO1 without modifications\n"
        "copying entry F_START without modifications\n"
        "copying entry FLOOR0_1 without modifications\n"
        "copying entry F_END without modifications\n";
    check_cases({
        // DEMO1 ends at 18: the empty F_START gets two zero bytes before
        // it, F_END after the 5 bytes of FLOOR0_1 gets three.
        {"aligned",
         input,
         {},
         {{"DEMO1", 12, text("ABCDEF")},
          {"F_START", 20, {}},
          {"FLOOR0_1", 20, text("xyzzy")},
          {"F_END", 28, {}}},
         sorting,
         writing},
        {"-al leaves no gaps",
         input,
         {"-al"},
         {{"DEMO1", 12, text("ABCDEF")},
          {"F_START", 18, {}},
          {"FLOOR0_1", 18, text("xyzzy")},
          {"F_END", 23, {}}},
         sorting,
         writing},
    });
}

// Up to 65532 bytes an entry is copied in one piece; from 65533 on it goes in pieces of 49152 with
// the remainder last. The sizes sit on both sides of that change, and the third divides evenly, so
// that no remainder is left.
TEST(DataWriter, CopiesEntriesAcrossTheCopyBufferBoundaries)
{
    std::vector<writer_case> cases;
    for (size_t size : {65532u, 65533u, 98304u}) {
        // ENDOOM shows that the write position is right after a split copy. Its offset is the end
        // of DEMO1 rounded up to a multiple of four: 65544, 65548 and 98316 for the three sizes.
        cases.push_back(
            {"",
             {lump("DEMO1", counting(size)), lump("ENDOOM", text("E"))},
             {},
             {{"DEMO1", 12, counting(size)},
              {"ENDOOM", (int32_t)((12 + size + 3) / 4 * 4), text("E")}},
             "added entry DEMO1 to lumps\n"
             "added entry ENDOOM to lumps\n",
             "copying entry DEMO1 without modifications\n"
             "copying entry ENDOOM without modifications\n"});
    }
    // The names are set by index and so depend on the order of the sizes in the loop above. A size
    // added or moved there needs its line here.
    cases[0].what = "65532 bytes, one piece";
    cases[1].what = "65533 bytes, 49152 and 16381";
    cases[2].what = "98304 bytes, two pieces of 49152";
    check_cases(cases);
}

// Width may go up to 320, height up to 200 and both offsets from -1000 to 1000. Each rejected case
// breaks one bound by a single step, or has a negative width, and keeps the other fields valid, so
// the failing field is known.
TEST(PictureBranch, HeaderBoundsAreInclusive)
{
    struct bound {
        const char *what;
        int16_t width, height, left, top;
        bool valid;
    };
    // Height has just an upper bound among these cases: -5 is accepted and rebuilt, while a width
    // of -1 is refused.
    const bound bounds[] = {
        {"320 wide, 200 high", 320, 200, -1000, 1000, true},
        {"offsets at the other ends", 1, 1, 1000, -1000, true},
        {"negative height", 2, -5, 0, 0, true},
        {"321 wide", 321, 1, 0, 0, false},
        {"201 high", 1, 201, 0, 0, false},
        {"left offset 1001", 1, 1, 1001, 0, false},
        {"top offset -1001", 1, 1, 0, -1001, false},
        {"left offset -1001", 1, 1, -1001, 0, false},
        {"top offset 1001", 1, 1, 0, 1001, false},
        {"negative width", -1, 1, 0, 0, false},
    };
    std::vector<writer_case> cases;
    for (const bound &b : bounds) {
        bytes pic = bounded_pic(b.width, b.height, b.left, b.top);
        // The four extra bytes make the verdict visible in the file: an accepted picture loses
        // them and a refused one keeps them. Four bytes also always change the length rounded to a
        // multiple of four, which the length message depends on.
        bytes in = tail(pic, 4);
        std::string writing = "processing picture TITLEPIC\n";
        // The message gives exact lengths, not rounded ones. A width of 1 makes a picture of 8 + 4
        // + 6 = 18 bytes, so it reads from 22 to 18.
        if (b.valid)
            writing += "length of picture TITLEPIC changed from " +
                       std::to_string(in.size()) + " to " +
                       std::to_string(pic.size()) + "\n";
        else
            writing += "WARNING: picture TITLEPIC has an invalid header -- "
                       "not processed\n";
        cases.push_back({b.what,
                         {lump("TITLEPIC", in)},
                         {},
                         {{"TITLEPIC", 12, b.valid ? pic : in}},
                         "added entry TITLEPIC to lumps\n",
                         writing});
    }
    check_cases(cases);
}

// The length message of a picture compares lengths rounded up to four. 1000 and 997 both give 1000
// and nothing is printed; 1001 gives 1004 against 1000 and is reported, although just one byte
// went away.
TEST(PictureBranch, ShortBrokenAndResizedPictures)
{
    // The argument is the column length alone; 8 bytes of header and one 4-byte offset come on
    // top, so 985 makes 997 and 988 makes 1000.
    const bytes pic997 = one_column_pic(985);
    const bytes pic1000 = one_column_pic(988);
    // The case names and messages below state these sizes, so the test stops here if the helper
    // yields others.
    ASSERT_EQ(pic997.size(), 997u);
    ASSERT_EQ(pic1000.size(), 1000u);
    // The entry is 8 + 4 + 1 = 13 bytes long, so offset 500 lies far outside it.
    const bytes past_end = picture_raw(1, 1, 0, 0, {500}, {255});
    // The column begins at 12 and its post announces 5 pixels, but the entry ends after two of
    // them, at 17. The offset itself is valid, so the error is found only by following the post.
    const bytes runs_off = picture_raw(1, 1, 0, 0, {12}, {0, 5, 0, 1, 2});
    // Ten columns need a table up to byte 48, yet the entry is 13 bytes long. The one offset given
    // is the place where data would begin behind a complete table.
    const bytes short_table = picture_raw(10, 1, 0, 0, {48}, {255});
    const std::string added = "added entry STBAR to lumps\n";
    const std::string invalid =
        "processing picture STBAR\n"
        "WARNING: picture STBAR has an invalid header -- not processed\n";
    // A refused picture, too short or with an invalid header, is copied byte for byte and the run
    // still ends with exit code 0.
    check_cases({
        {"7 bytes",
         {lump("STBAR", text("1234567"))},
         {},
         {{"STBAR", 12, text("1234567")}},
         added,
         "processing picture STBAR\n"
         "WARNING: picture STBAR is too short -- not processed\n"},
        {"1000 to 997 rounds to the same length: no message",
         {lump("STBAR", tail(pic997, 3))},
         {},
         {{"STBAR", 12, pic997}},
         added,
         "processing picture STBAR\n"},
        {"1001 to 1000 is reported",
         {lump("STBAR", tail(pic1000, 1))},
         {},
         {{"STBAR", 12, pic1000}},
         added,
         "processing picture STBAR\n"
         "length of picture STBAR changed from 1001 to 1000\n"},
        {"a column offset past the end",
         {lump("STBAR", past_end)},
         {},
         {{"STBAR", 12, past_end}},
         added,
         invalid},
        {"a column that runs off the end",
         {lump("STBAR", runs_off)},
         {},
         {{"STBAR", 12, runs_off}},
         added,
         invalid},
        {"a column table longer than the entry",
         {lump("STBAR", short_table)},
         {},
         {{"STBAR", 12, short_table}},
         added,
         invalid},
    });
}

// A picture that a rebuild gives back byte for byte, in every mode of the
// rebuild, is written as it came in: a short one and one longer than a
// piece of a copy.
TEST(PictureBranch, PicturesThatComeBackAsTheyAreInEveryMode)
{
    // All its columns differ and are stored in column order without gaps. Sharing, packing and
    // unpacking thus arrive at the same layout, which is what this test needs from its input.
    const bytes long_pic = long_laid_out_pic();
    ASSERT_EQ(long_pic.size(), 68708u);
    const bytes short_pic = one_column_pic(988);
    struct mode {
        const char *short_name, *long_name;
        std::vector<std::string> args;
    };
    // The last mode gives both options at once. As the pictures have nothing to share, the result
    // has to be the same whichever of the two prevails.
    const mode modes[] = {
        {"1000 bytes, defaults", "68708 bytes, defaults", {}},
        {"1000 bytes, +pp", "68708 bytes, +pp", {"+pp"}},
        {"1000 bytes, +up", "68708 bytes, +up", {"+up"}},
        {"1000 bytes, +up +pp", "68708 bytes, +up +pp", {"+up", "+pp"}},
    };
    std::vector<writer_case> cases;
    // Four modes with two pictures make eight cases. The loop runs over pointers so that the
    // address tells which of the two names fits.
    for (const mode &m : modes)
        for (const bytes *pic : {&short_pic, &long_pic})
            cases.push_back({pic == &long_pic ? m.long_name : m.short_name,
                             {lump("STBAR", *pic)},
                             m.args,
                             {{"STBAR", 12, *pic}},
                             "added entry STBAR to lumps\n",
                             "processing picture STBAR\n"});
    check_cases(cases);
}

// Between FONTA_S and FONTA_E an entry is a picture by its place, whatever its name. Z has the
// same data as X but stands behind the range and keeps its 35 bytes. FONTB_S neither ends the
// range nor counts as a marker: it is tried as a picture, found too short at 0 bytes, and Y after
// it is still rebuilt.
TEST(PictureBranch, FontRangesInTheLumpsSection)
{
    check_cases({
        {"X and Y between FONTA_S and FONTA_E",
         {lump("FONTA_S", bytes()), lump("X", small_pic_in),
          lump("Y", small_pic_in), lump("FONTA_E", bytes()),
          lump("Z", small_pic_in)},
         {},
         {{"FONTA_S", 12, {}},
          {"X", 12, small_pic},
          {"Y", 44, small_pic},
          {"FONTA_E", 76, {}},
          {"Z", 76, small_pic_in}},
         "added entry FONTA_S to lumps\n"
         "added entry X to lumps\n"
         "added entry Y to lumps\n"
         "added entry FONTA_E to lumps\n"
         "added entry Z to lumps\n",
         "copying entry FONTA_S without modifications\n"
         "processing picture X\n"
         "length of picture X changed from 35 to 31\n"
         "processing picture Y\n"
         "length of picture Y changed from 35 to 31\n"
         "copying entry FONTA_E without modifications\n"
         "copying entry Z without modifications\n"},
        {"FONTB_S inside the range is an empty picture",
         {lump("FONTA_S", bytes()), lump("X", small_pic_in),
          lump("FONTB_S", bytes()), lump("Y", small_pic_in),
          lump("FONTA_E", bytes()), lump("Z", small_pic_in)},
         {},
         {{"FONTA_S", 12, {}},
          {"X", 12, small_pic},
          {"FONTB_S", 44, {}},
          {"Y", 44, small_pic},
          {"FONTA_E", 76, {}},
          {"Z", 76, small_pic_in}},
         "added entry FONTA_S to lumps\n"
         "added entry X to lumps\n"
         "added entry FONTB_S to lumps\n"
         "added entry Y to lumps\n"
         "added entry FONTA_E to lumps\n"
         "added entry Z to lumps\n",
         "copying entry FONTA_S without modifications\n"
         "processing picture X\n"
         "length of picture X changed from 35 to 31\n"
         "processing picture FONTB_S\n"
         "WARNING: picture FONTB_S is too short -- not processed\n"
         "processing picture Y\n"
         "length of picture Y changed from 35 to 31\n"
         "copying entry FONTA_E without modifications\n"
         "copying entry Z without modifications\n"},
    });
}

// Inner markers such as SS_START and P1_END are copied like the outer ones. The expected text is
// compared letter for letter, so "enrty" in the sprite lines has to match what the program prints.
// Rebuilding shows in the offsets too: S_START keeps 35 bytes and ends at 47, so the next entry is
// at 48, while TROOA1 shrinks to 31 and ends at 79, giving 80.
TEST(PictureBranch, SpritesAndPatchesExceptTheirMarkers)
{
    // S_START carries picture data of its own, which a marker keeps; the
    // PLAYPAL inside the block is a picture by its place, and too short.
    check_cases({
        {"markers copied, the rest rebuilt",
         {lump("S_START", small_pic_in), lump("SS_START", bytes()),
          lump("TROOA1", small_pic_in), lump("SS_END", bytes()),
          lump("PLAYPAL", text("RGBRGB")), lump("S_END", bytes()),
          lump("P_START", bytes()), lump("P1_START", bytes()),
          lump("WALL00_1", small_pic_in), lump("P1_END", bytes()),
          lump("P_END", bytes())},
         {},
         {{"S_START", 12, small_pic_in},
          {"SS_START", 48, {}},
          {"TROOA1", 48, small_pic},
          {"SS_END", 80, {}},
          {"PLAYPAL", 80, text("RGBRGB")},
          {"S_END", 88, {}},
          {"P_START", 88, {}},
          {"P1_START", 88, {}},
          {"WALL00_1", 88, small_pic},
          {"P1_END", 120, {}},
          {"P_END", 120, {}}},
         "added enrty S_START to sprites\n"
         "added enrty SS_START to sprites\n"
         "added enrty TROOA1 to sprites\n"
         "added enrty SS_END to sprites\n"
         "added enrty PLAYPAL to sprites\n"
         "added enrty S_END to sprites\n"
         "added entry P_START to patches\n"
         "added entry P1_START to patches\n"
         "added entry WALL00_1 to patches\n"
         "added entry P1_END to patches\n"
         "added entry P_END to patches\n",
         "copying entry S_START without modifications\n"
         "copying entry SS_START without modifications\n"
         "processing picture TROOA1\n"
         "length of picture TROOA1 changed from 35 to 31\n"
         "copying entry SS_END without modifications\n"
         "processing picture PLAYPAL\n"
         "WARNING: picture PLAYPAL is too short -- not processed\n"
         "copying entry S_END without modifications\n"
         "copying entry P_START without modifications\n"
         "copying entry P1_START without modifications\n"
         "processing picture WALL00_1\n"
         "length of picture WALL00_1 changed from 35 to 31\n"
         "copying entry P1_END without modifications\n"
         "copying entry P_END without modifications\n"},
    });
}

TEST(BlockmapBranch, HeaderBoundMapNamesAndCase)
{
    // Five columns by two rows: the header and offset table take 28 bytes.
    // Every block points at word 0, the x origin, which holds 0xFFFF: an
    // empty list, so only the size decides. 28 bytes fail the bound; one
    // byte more passes it, and the rebuild writes the list out once behind
    // the table.
    bytes table_only = blockmap_raw(5, 2, std::vector<uint16_t>(10, 0), {});
    // The origin is overwritten after the blockmap is built. Both bytes are 0xFF, so the word
    // reads 0xFFFF in either byte order and serves as the terminator of an empty list.
    table_only[0] = table_only[1] = 0xFF;
    ASSERT_EQ(table_only.size(), 28u);
    const bytes one_more = tail(table_only, 1);
    // The expected result keeps the 8 header bytes, odd origin included. The list goes behind 4
    // header words and 10 offsets, so every block gets offset 14, and the total is 8 + 20 + 2 = 30
    // bytes, one more than the input.
    bytes rebuilt = head(one_more, 8);
    for (int b = 0; b < 10; b++)
        add16(rebuilt, 14);
    add16(rebuilt, 0xFFFF);
    // 4 header words, 2 offsets, and lists of 3 and 2 words with their terminators: 11 words or 22
    // bytes.
    const bytes e1m1_bm = blockmap(1, 2, {{1, 2}, {3}});
    // A BLOCKMAP's length message goes by exact lengths, unlike a picture's: 24 to 22 and 29 to 30
    // are reported although each pair rounds to the same multiple of four. The messages also name
    // the map marker that came last, so the second BLOCKMAP must be reported as from E1M2.
    check_cases({
        {"28 bytes for a table of 10 blocks",
         {lump("E1M1", bytes()), lump("BLOCKMAP", table_only)},
         {"+rb"},
         {{"E1M1", 12, {}}, {"BLOCKMAP", 12, table_only}},
         "added entry E1M1 to maps\n"
         "added entry BLOCKMAP to maps\n",
         "copying entry E1M1 without modifications\n"
         "processing blockmap from E1M1\n"
         "WARNING: blockmap from E1M1 has an invalid header -- not "
         "processed\n"},
        {"29 bytes, under the second map",
         {lump("E1M1", bytes()), lump("THINGS", text("T1")),
          lump("BLOCKMAP", tail(e1m1_bm, 2)), lump("E1M2", bytes()),
          lump("THINGS", text("T2")), lump("BLOCKMAP", one_more)},
         {"+rb"},
         {{"E1M1", 12, {}},
          {"THINGS", 12, text("T1")},
          {"BLOCKMAP", 16, e1m1_bm},
          {"E1M2", 40, {}},
          {"THINGS", 40, text("T2")},
          {"BLOCKMAP", 44, rebuilt}},
         "added entry E1M1 to maps\n"
         "added entry THINGS to maps\n"
         "added entry BLOCKMAP to maps\n"
         "added entry E1M2 to maps\n"
         "added entry THINGS to maps\n"
         "added entry BLOCKMAP to maps\n",
         "copying entry E1M1 without modifications\n"
         "copying entry THINGS without modifications\n"
         "processing blockmap from E1M1\n"
         "length of blockmap from E1M1 changed from 24 to 22\n"
         "copying entry E1M2 without modifications\n"
         "copying entry THINGS without modifications\n"
         "processing blockmap from E1M2\n"
         "length of blockmap from E1M2 changed from 29 to 30\n"},
        {"a lower-case blockmap is an ordinary lump",
         {lump("E1M1", bytes()), lump("blockmap", shared_bm_in)},
         {"+rb"},
         {{"E1M1", 12, {}}, {"blockmap", 12, shared_bm_in}},
         "added entry E1M1 to maps\n"
         "added entry blockmap to lumps\n",
         "copying entry E1M1 without modifications\n"
         "copying entry blockmap without modifications\n"},
    });
}

// The rebuilders keep look-up tables from one entry to the next. Here the
// second BLOCKMAP and the second picture put their shared lists and
// columns at the offsets where the first ones had lists and columns of
// their own, and repeat them elsewhere; each must come out as if it were
// the only one of the run.
TEST(DataWriter, EachPictureAndBlockmapIsRebuiltAfresh)
{
    const uint16_t END = 0xFFFF;
    // Lists begin at word 8, behind 4 header words and 4 offsets. The lists are all different and
    // already in block order, so this map comes out unchanged in both runs.
    const bytes bm1 = blockmap_raw(4, 1, {8, 10, 12, 14},
                                   {1, END, 3, END, 5, END, 4, 4, END});
    // The filler word 0xEEEE pushes the shared list 4, 4 to word 14, where the first map has a
    // list with the same contents. A position remembered for word 14 from the first map would give
    // blocks 1 and 3 a wrong offset here.
    const bytes bm2 =
        blockmap_raw(5, 1, {9, 14, 11, 14, 17},
                     {6, END, 8, END, 0xEEEE, 4, 4, END, 4, 4, END});
    // Joins the parts in order without padding, so the column offsets in the picture tables can be
    // added up from the lengths of the parts.
    auto cat = [](std::initializer_list<bytes> parts) {
        bytes b;
        for (const bytes &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // A and C are alike up to a pixel of value 255 and differ only after it. A comparison that
    // took that pixel for the end of the column would merge them under +pp, and PIC1 would not
    // come out unchanged.
    const bytes A = column_bytes({{0, {1, 255, 3}}});
    const bytes B = column_bytes({{0, {4}}});
    const bytes C = column_bytes({{0, {1, 255, 4}}});
    const bytes D = column_bytes({{0, {4, 4}}});
    const bytes E = column_bytes({{1, {5}}});
    const bytes F = column_bytes({{2, {6}}});
    // Column data from 24 in the first picture and from 28 in the second;
    // D stands at 46 in both.
    const bytes pic1 =
        picture_raw(4, 8, 0, 0, {24, 32, 38, 46}, cat({A, B, C, D}));
    // E and F fill 28 to 40, and the six filler bytes bring D to 46. The second D at 53 has the
    // same contents at another offset, so it is merged only when packing.
    const bytes pic2 = picture_raw(5, 8, 0, 0, {28, 46, 34, 46, 53},
                                   cat({E, F, bytes(6, 0xEE), D, D}));
    // The two blockmaps come first and then the two pictures, so each rebuilder handles two
    // entries in a row within one run.
    const std::vector<entry> input = {
        lump("E1M1"),          lump("BLOCKMAP", bm1), lump("E1M2"),
        lump("BLOCKMAP", bm2), lump("P_START"),       lump("PIC1", pic1),
        lump("PIC2", pic2),    lump("P_END")};
    const std::string sorting = "added entry E1M1 to maps\n"
                                "added entry BLOCKMAP to maps\n"
                                "added entry E1M2 to maps\n"
                                "added entry BLOCKMAP to maps\n"
                                "added entry P_START to patches\n"
                                "added entry PIC1 to patches\n"
                                "added entry PIC2 to patches\n"
                                "added entry P_END to patches\n";
    // The output entries in order, each on the next 4-byte boundary.
    auto placed_run =
        [](const std::vector<std::pair<std::string, bytes>> &es) {
            // Rounds up before placing each entry, not after, so the end of the last one stays
            // exact for output_image. In the first case the 34 bytes of bm1 at 12 end at 46 and
            // E1M2 goes to 48; the 38 bytes that follow end at 86, and P_START goes to 88.
            std::vector<placed> v;
            int32_t at = 12;
            for (const auto &e : es) {
                at = (at + 3) / 4 * 4;
                v.push_back({e.first, at, e.second});
                at += (int32_t)e.second.size();
            }
            return v;
        };
    // Lists are written in the order in which blocks first use them: block 0 at word 9, block 1 at
    // 11, block 2 at 14. Block 3 had the same input offset as block 1 and shares 11. Block 4 had
    // another offset and gets its own copy at 16, for 19 words or 38 bytes.
    const bytes shared_bm2 = blockmap_raw(
        5, 1, {9, 11, 14, 11, 16}, {6, END, 4, 4, END, 8, END, 4, 4, END});
    // With +pb the contents decide, so block 4 also points to 11 and its copy falls away: 16 words
    // or 32 bytes.
    const bytes packed_bm2 =
        blockmap_raw(5, 1, {9, 11, 14, 11, 11}, {6, END, 4, 4, END, 8, END});
    // The same pattern in bytes: E at 28, D at 34, F at 41 and the separate D of column 4 at 47,
    // ending at 54.
    const bytes shared_pic2 =
        picture_raw(5, 8, 0, 0, {28, 34, 41, 34, 47}, cat({E, D, F, D}));
    // Column 4 now uses the D at 34, and the picture ends behind F at 47.
    const bytes packed_pic2 =
        picture_raw(5, 8, 0, 0, {28, 34, 41, 34, 34}, cat({E, D, F}));
    // Both runs take the same input. The first entry of each kind gets no length message, since
    // packing finds nothing to merge in it. The "block 4" line for PIC2 refers to a column: both
    // rebuilders use the same wording.
    check_cases({
        {"shared by offset",
         input,
         {"+rb"},
         placed_run({{"E1M1", {}},
                     {"BLOCKMAP", bm1},
                     {"E1M2", {}},
                     {"BLOCKMAP", shared_bm2},
                     {"P_START", {}},
                     {"PIC1", pic1},
                     {"PIC2", shared_pic2},
                     {"P_END", {}}}),
         sorting,
         "copying entry E1M1 without modifications\n"
         "processing blockmap from E1M1\n"
         "copying entry E1M2 without modifications\n"
         "processing blockmap from E1M2\n"
         "length of blockmap from E1M2 changed from 40 to 38\n"
         "copying entry P_START without modifications\n"
         "processing picture PIC1\n"
         "processing picture PIC2\n"
         "length of picture PIC2 changed from 60 to 54\n"
         "copying entry P_END without modifications\n"},
        {"packed",
         input,
         {"+rb", "+pb", "+pp"},
         placed_run({{"E1M1", {}},
                     {"BLOCKMAP", bm1},
                     {"E1M2", {}},
                     {"BLOCKMAP", packed_bm2},
                     {"P_START", {}},
                     {"PIC1", pic1},
                     {"PIC2", packed_pic2},
                     {"P_END", {}}}),
         sorting,
         "copying entry E1M1 without modifications\n"
         "processing blockmap from E1M1\n"
         "copying entry E1M2 without modifications\n"
         "processing blockmap from E1M2\n"
         "block 4 is identical to block 1\n"
         "length of blockmap from E1M2 changed from 40 to 32\n"
         "copying entry P_START without modifications\n"
         "processing picture PIC1\n"
         "processing picture PIC2\n"
         "block 4 is identical to block 1\n"
         "length of picture PIC2 changed from 60 to 47\n"
         "copying entry P_END without modifications\n"},
    });
}

TEST(SoundBranch, TruncatesToTheDeclaredLength)
{
    // Two samples more than the 1000 that the headers declare, so cuts of one byte and of two
    // bytes can be made from the same data.
    const bytes samples = counting(1002);
    const bytes declared = sound(3, 1000, head(samples, 1000));
    const bytes longer = sound(3, 1000, samples);
    const bytes shorter = sound(3, 1000, head(samples, 892));
    const bytes format2 = sound(2, 1000, samples);
    // The entry really holds 108 bytes. Adding the 8 header bytes to 0xFFFFFFFF in 32 bits would
    // give 7 and cut the sound to nearly nothing; it has to be copied whole.
    const bytes huge = sound(3, 0xFFFFFFFFu, head(samples, 100));
    const std::string added = "added entry DSPISTOL to sounds\n";
    // The length to keep is 8 header bytes plus the declared count, here 1008. A longer entry is
    // cut to that and a shorter one stays as it is, without a message. The first header field has
    // to be 3: with 2 the same surplus bytes are kept. -tw turns the branch off, so even the
    // "processing" line gives way to the one for plain copies.
    check_cases({
        {"1008 bytes as declared",
         {lump("DSPISTOL", declared)},
         {},
         {{"DSPISTOL", 12, declared}},
         added,
         "processing WAV sound DSPISTOL\n"},
        {"1009 bytes cut to 1008",
         {lump("DSPISTOL", head(longer, 1009))},
         {},
         {{"DSPISTOL", 12, declared}},
         added,
         "processing WAV sound DSPISTOL\n"
         "sound entry DSPISTOL truncated\n"},
        {"1010 bytes cut to 1008",
         {lump("DSPISTOL", longer)},
         {},
         {{"DSPISTOL", 12, declared}},
         added,
         "processing WAV sound DSPISTOL\n"
         "sound entry DSPISTOL truncated\n"},
        {"900 bytes copied whole",
         {lump("DSPISTOL", shorter)},
         {},
         {{"DSPISTOL", 12, shorter}},
         added,
         "processing WAV sound DSPISTOL\n"},
        {"a declared count near 2^32 does not wrap round",
         {lump("DSPISTOL", huge)},
         {},
         {{"DSPISTOL", 12, huge}},
         added,
         "processing WAV sound DSPISTOL\n"},
        {"format 2",
         {lump("DSPISTOL", format2)},
         {},
         {{"DSPISTOL", 12, format2}},
         added,
         "processing WAV sound DSPISTOL\n"
         "WARNING: sound DSPISTOL has an invalid header -- not processed\n"},
        {"7 bytes",
         {lump("DSPISTOL", head(declared, 7))},
         {},
         {{"DSPISTOL", 12, head(declared, 7)}},
         added,
         "processing WAV sound DSPISTOL\n"
         "WARNING: WAV sound DSPISTOL is too short -- not processed\n"},
        {"DP sounds are never cut",
         {lump("DPPISTOL", longer)},
         {},
         {{"DPPISTOL", 12, longer}},
         "added entry DPPISTOL to sounds\n",
         "copying entry DPPISTOL without modifications\n"},
        {"-tw",
         {lump("DSPISTOL", longer)},
         {"-tw"},
         {{"DSPISTOL", 12, longer}},
         added,
         "copying entry DSPISTOL without modifications\n"},
    });
}

TEST(DataWriter, RebuildOptionsOffCopyWhateverThePackingOptionsSay)
{
    // Column 1 keeps its own copy because its input offset differs, although its contents are
    // those of column 0. That leaves two copies and 32 bytes.
    const bytes pic_default = shared_pic_with({20, 26, 20}, 2);
    // Packing compares contents, so one copy is left for all three columns: 26 bytes.
    const bytes pic_packed = shared_pic_with({20, 20, 20}, 1);
    // Unpacking gives each column a copy of its own, which undoes even the sharing in the input.
    // At 38 bytes the result is longer than the 36 bytes that came in.
    const bytes pic_unpacked = shared_pic_with({20, 26, 32}, 3);
    const bytes bm_default = blockmap_raw(
        2, 2, {8, 11, 8, 14}, {1, 2, 0xFFFF, 1, 2, 0xFFFF, 3, 0xFFFF});
    // Blocks 0, 1 and 2 share the list at word 8 and block 3 follows at 11: 13 words or 26 bytes.
    const bytes bm_packed =
        blockmap_raw(2, 2, {8, 8, 8, 11}, {1, 2, 0xFFFF, 3, 0xFFFF});
    // Four separate lists of 3, 3, 3 and 2 words behind 8 words of header and offsets: 19 words or
    // 38 bytes.
    const bytes bm_unpacked = blockmap(2, 2, {{1, 2}, {1, 2}, {1, 2}, {3}});
    const std::string pic_added = "added entry TITLEPIC to lumps\n";
    const std::string pic_copied =
        "copying entry TITLEPIC without modifications\n";
    const std::string bm_added = "added entry E1M1 to maps\n"
                                 "added entry BLOCKMAP to maps\n";
    const std::string e1m1_copied =
        "copying entry E1M1 without modifications\n";
    // Builds a case from the one TITLEPIC input, so the cases differ in just their options, the
    // expected bytes and the lines of the data writer.
    auto pic_case = [&](const char *what, std::vector<std::string> args,
                        const bytes &want, const std::string &writing) {
        return writer_case{what,      {lump("TITLEPIC", shared_pic_in)},
                           args,      {{"TITLEPIC", 12, want}},
                           pic_added, writing};
    };
    // The E1M1 marker in front makes the entry a map's BLOCKMAP and gives the messages their map
    // name. Its copy line is put before the given text.
    auto bm_case = [&](const char *what, std::vector<std::string> args,
                       const bytes &want, const std::string &writing) {
        return writer_case{
            what,     {lump("E1M1", bytes()), lump("BLOCKMAP", shared_bm_in)},
            args,     {{"E1M1", 12, {}}, {"BLOCKMAP", 12, want}},
            bm_added, e1m1_copied + writing};
    };
    // Pictures are rebuilt unless -rp is given, blockmaps only with +rb. The packing options alone
    // do not start a rebuild: +pb without +rb leaves a plain copy. In the last case -rb follows
    // +rb and the later option wins.
    check_cases({
        pic_case("pictures rebuilt by default", {}, pic_default,
                 "processing picture TITLEPIC\n"
                 "length of picture TITLEPIC changed from 36 to 32\n"),
        pic_case("+pp", {"+pp"}, pic_packed,
                 "processing picture TITLEPIC\n"
                 "block 1 is identical to block 0\n"
                 "length of picture TITLEPIC changed from 36 to 26\n"),
        pic_case("+up", {"+up"}, pic_unpacked,
                 "processing picture TITLEPIC\n"
                 "length of picture TITLEPIC changed from 36 to 38\n"),
        pic_case("-rp +pp", {"-rp", "+pp"}, shared_pic_in, pic_copied),
        pic_case("-rp +up", {"-rp", "+up"}, shared_pic_in, pic_copied),
        {"-rp in sprites",
         {lump("S_START", bytes()), lump("TROOA1", shared_pic_in),
          lump("S_END", bytes())},
         {"-rp", "+pp"},
         {{"S_START", 12, {}},
          {"TROOA1", 12, shared_pic_in},
          {"S_END", 48, {}}},
         "added enrty S_START to sprites\n"
         "added enrty TROOA1 to sprites\n"
         "added enrty S_END to sprites\n",
         "copying entry S_START without modifications\n"
         "copying entry TROOA1 without modifications\n"
         "copying entry S_END without modifications\n"},
        bm_case("+rb", {"+rb"}, bm_default,
                "processing blockmap from E1M1\n"
                "length of blockmap from E1M1 changed from 34 to 32\n"),
        bm_case("+rb +pb", {"+rb", "+pb"}, bm_packed,
                "processing blockmap from E1M1\n"
                "block 1 is identical to block 0\n"
                "length of blockmap from E1M1 changed from 34 to 26\n"),
        bm_case("+rb +ub", {"+rb", "+ub"}, bm_unpacked,
                "processing blockmap from E1M1\n"
                "length of blockmap from E1M1 changed from 34 to 38\n"),
        bm_case("rb off by default, +pb", {"+pb"}, shared_bm_in,
                "copying entry BLOCKMAP without modifications\n"),
        bm_case("-rb +ub", {"+rb", "-rb", "+ub"}, shared_bm_in,
                "copying entry BLOCKMAP without modifications\n"),
    });
}

// Failures while data is written: the message names the call that failed
// by its element count and size, so it shows the piece that the data
// writer asked for. No output is made.
TEST(DataWriter, FailuresNameThePieceAndMakeNoOutput)
{
    // err is the complete error output, not a part of it, so a second message would fail the test
    // too.
    struct failure_case {
        const char *what;
        std::vector<entry> input;
        std::vector<std::string> args;
        std::string err;
    };
    // Entries whose data runs past the end of the file: the data actually
    // present is followed only by the directory, 16 bytes an entry.
    auto sized = [](entry e, int32_t declared) {
        // Changes the size in the directory only; the data written to the file stays as long as it
        // was.
        e.size = declared;
        return e;
    };
    auto at = [](entry e, int32_t offset) {
        // Moves the entry's stated position past the end of the file, so that the very first read
        // of it, the look-ahead of 8 bytes, fails.
        e.offset = offset;
        return e;
    };
    auto padded = [](bytes b, size_t n) {
        // Makes the entry long enough for its header look-ahead to succeed, so that the later read
        // of the whole entry is the one that fails.
        b.resize(n, 0);
        return b;
    };
    // Four header words, one offset and the terminator of an empty list: 12 bytes before padding.
    const bytes bm = blockmap(1, 1, {{}});
    const entry e1m1 = lump("E1M1", bytes());
    const std::string read = "file IO error: error reading ";
    // The amount of data decides which piece fails. With 60000 bytes the file is 12 + 60000 + 16 =
    // 60028 long: a first piece ending at 49164 can be read and the next can't. With 40000 bytes
    // the file ends at 40028, inside the first piece. The last case has all of its data, and its
    // BLOCKMAP is refused for its size when memory is asked for.
    const failure_case cases[] = {
        {"65532 bytes in one piece",
         {sized(lump("DEMO1", counting(60000)), 65532)},
         {},
         read + "1 65532-byte entries at 12 from file in.wad\n"},
        {"65533 bytes, the first piece fails",
         {sized(lump("DEMO1", counting(40000)), 65533)},
         {},
         read + "1 49152-byte entries at 12 from file in.wad\n"},
        {"65533 bytes, the remainder fails",
         {sized(lump("DEMO1", counting(60000)), 65533)},
         {},
         read + "1 16381-byte entries at 49164 from file in.wad\n"},
        {"98304 bytes, the second piece fails",
         {sized(lump("DEMO1", counting(60000)), 98304)},
         {},
         read + "1 49152-byte entries at 49164 from file in.wad\n"},
        {"a picture's header look-ahead",
         {at(lump("TITLEPIC", small_pic), 100000)},
         {},
         read + "1 8-byte entries at 100000 from file in.wad\n"},
        {"a picture read whole",
         {sized(lump("TITLEPIC", padded(small_pic, 100)), 200)},
         {},
         read + "1 200-byte entries at 12 from file in.wad\n"},
        {"a sound's header look-ahead",
         {at(lump("DSPISTOL", sound(3, 4, text("abcd"))), 100000)},
         {},
         read + "1 8-byte entries at 100000 from file in.wad\n"},
        {"a sound copied",
         {sized(lump("DSPISTOL", sound(3, 1000, counting(100))), 1008)},
         {},
         read + "1 1008-byte entries at 12 from file in.wad\n"},
        {"a BLOCKMAP's header look-ahead",
         {e1m1, at(lump("BLOCKMAP", shared_bm_in), 100000)},
         {"+rb"},
         read + "1 8-byte entries at 100000 from file in.wad\n"},
        {"a BLOCKMAP read whole",
         {e1m1, sized(lump("BLOCKMAP", padded(bm, 100)), 300)},
         {"+rb"},
         read + "1 300-byte entries at 12 from file in.wad\n"},
        {"a BLOCKMAP of 65536 bytes",
         {e1m1, lump("BLOCKMAP", padded(bm, 65536))},
         {"+rb"},
         "out of memory: will not attempt to allocate 65536 bytes\n"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        wad w;
        w.entries = c.input;
        std::vector<std::string> args = c.args;
        // At this level nothing but the banner is expected on standard output, so the check below
        // needs no per-entry lines.
        args.push_back("v1");
        run_result r = run_wad(dir, w, args, nullptr);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err, c.err);
        // The listing shows that neither an output file nor a temporary one is left behind.
        EXPECT_EQ(names_in(dir.root), std::vector<std::string>{"in.wad"});
    }
}

// A file system that refuses every byte from a position on (a limit on the
// size of the files the program writes): the run ends with the message of
// the write or copied chunk that the position falls into, its own size and
// position, whether the bytes were gathered with others or not, and no
// output is made.
TEST(DataWriter, WriteFailuresNameThePiece)
{
    // The limit holds for every file the process and its children write: a
    // program under test that is a script (another platform's program run
    // through a wrapper) would have its wrapper's files refused too.
    if (program_is_script())
        GTEST_SKIP() << "the program under test is run through a script";
    struct full_case {
        const char *what;
        size_t size;   // of the one entry
        // The first position refused, counted from the start of the output: with a limit of 12 the
        // header fits and the first byte of data does not.
        long limit;    // bytes that the output may hold
        std::string piece;  // "COUNT SIZE-byte entries at POSITION"
    };
    // The expected piece is the one that contains the byte at limit. The first chunk of a
    // 65533-byte entry covers 12 to 49163, so a limit of 49163 blames that chunk and 49164 the
    // remainder. In the last case the data ends at 112 and the 16-byte directory record reaches to
    // 128, so 120 falls inside it.
    const full_case cases[] = {
        {"inside the header", 65532, 6, "1 12-byte entries at 0"},
        {"at the header's end", 65532, 12, "1 65532-byte entries at 12"},
        {"inside an entry of one piece", 65532, 30000,
         "1 65532-byte entries at 12"},
        {"one byte before the end of the first chunk", 65533, 49163,
         "1 49152-byte entries at 12"},
        {"at the end of the first chunk", 65533, 49164,
         "1 16381-byte entries at 49164"},
        {"inside the second chunk", 98304, 60000,
         "1 49152-byte entries at 49164"},
        {"inside the directory", 100, 120, "1 16-byte entries at 112"},
    };
    for (const full_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        wad w;
        w.entries = {lump("DEMO1", counting(c.size))};
        bytes input = wad_image(w);
        write_file(dir.path("in.wad"), input);
        // Into a new file, and over an old output, which stays as it was.
        const bytes old = counting(c.size / 2);
        // The run without an old output has to come first: both share one directory, and the
        // second pass puts the old file there.
        for (int with_old : {0, 1}) {
            SCOPED_TRACE(with_old ? "over an old output" : "a new file");
            if (with_old)
                write_file(dir.path("out.wad"), old);
            run_result r = run_limited({"in.wad", "out.wad", "v1"}, dir.root,
                                       c.limit);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.out, banner());
            EXPECT_EQ(r.err, "file IO error: error writing " + c.piece +
                                 " to file out.wad\n");
            // in.wad, plus the old output in the second pass. Any further name would be a file
            // that the failed run left behind.
            EXPECT_EQ(names_in(dir.root).size(), 1u + with_old);
            if (with_old) {
                EXPECT_TRUE(read_file(dir.path("out.wad")) == old);
            }
            EXPECT_EQ(read_file(dir.path("in.wad")), input);
        }
    }
    // A picture given back as it is by its rebuild goes out as the rebuilt
    // picture would, shared, packed or unpacked: as one write of the whole
    // picture, however its bytes travel.
    struct picture_case {
        const char *what;
        std::vector<std::string> args;
        std::string piece;
    };
    // A plain copy of this size would be reported as a 49152-byte piece, as in the cases above. A
    // picture has to be named with its full 68708 bytes, although the limit of 30000 is reached
    // well before a first piece would end.
    const picture_case pictures[] = {
        {"defaults", {}, "1 68708-byte entries at 12"},
        {"+pp", {"+pp"}, "1 68708-byte entries at 12"},
        {"+up", {"+up"}, "1 68708-byte entries at 12"},
    };
    for (const picture_case &c : pictures) {
        SCOPED_TRACE(std::string("a picture of 68708 bytes, ") + c.what);
        temp_dir dir;
        wad w;
        w.entries = {lump("STBAR", long_laid_out_pic())};
        bytes input = wad_image(w);
        write_file(dir.path("in.wad"), input);
        std::vector<std::string> args = {"in.wad", "out.wad", "v1"};
        // The options follow the file names and v1. The defaults case adds nothing.
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_limited(args, dir.root, 30000);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err, "file IO error: error writing " + c.piece +
                             " to file out.wad\n");
        EXPECT_EQ(names_in(dir.root), std::vector<std::string>{"in.wad"});
        EXPECT_EQ(read_file(dir.path("in.wad")), input);
    }
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The checks themselves: the expected directory on a small WAD full of
// redundant entries, and each check reporting a deliberately broken output.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "wadcheck.h"
#include "wadtest.h"

using namespace wadtest;
using namespace wadcheck;

namespace {

std::string listed(const problems &p)
{
    std::string s;
    for (const std::string &line : p)
        s += line + "\n";
    return s;
}

// Four columns: 0 and 2 share one copy, 3 repeats 1 with another pad byte,
// and two bytes between them are reached by no column.
bytes shared_picture()
{
    bytes a = column_bytes({{0, {1, 2, 3}}});
    bytes b = column_bytes({{2, {9, 9}, 7, 0}});
    bytes b2 = column_bytes({{2, {9, 9}, 0, 0}});
    bytes data = a;
    data.insert(data.end(), b.begin(), b.end());
    data.push_back(0xAA);
    data.push_back(0xAA);
    data.insert(data.end(), b2.begin(), b2.end());
    uint32_t start = 8 + 4 * 4;
    return picture_raw(4, 3, 1, 2,
                       {start, start + (uint32_t)a.size(), start,
                        start + (uint32_t)(a.size() + b.size() + 2)},
                       data);
}

// Two by two blocks: 0 and 2 share one list, 3 repeats 0's list, and one
// list is reached by no block.
bytes shared_blockmap()
{
    return blockmap_raw(
        2, 2, {8, 11, 8, 14},
        {0, 1, 0xFFFF, 0, 2, 0xFFFF, 0, 1, 0xFFFF, 0, 5, 0xFFFF});
}

// Every kind of entry and of redundancy, in input order.
wad redundant_wad()
{
    bytes cut_sound = sound(3, 4, {1, 2, 3, 4, 9, 9, 9});
    const std::vector<std::pair<std::string, bytes>> entries = {
        {"E1M1", {}},
        {"THINGS", text("old things")},
        {"LINEDEFS", text("old lines")},
        {"THINGS", text("repeated")},
        {"BLOCKMAP", shared_blockmap()},
        {"PLAYPAL", text("first palette")},
        {"DSPISTOL", cut_sound},
        {"DPPISTOL", cut_sound},
        {"TEXTURE1", text("textures")},
        {"D_E1M1", text("music")},
        {"E1M1", {}},
        {"THINGS", text("new things")},
        {"BLOCKMAP", shared_blockmap()},
        {"PLAYPAL", text("second palette")},
        {"STBAR", shared_picture()},
        {"FONTA_S", {}},
        {"FONTA1", shared_picture()},
        {"FONTA_E", {}},
        {"S_START", {}},
        {"TROOA1", shared_picture()},
        {"S_END", {}},
        {"P_START", {}},
        {"WALL00", shared_picture()},
        {"P_END", {}},
        {"F_START", {}},
        {"FLOOR0", text("flat")},
        {"F_END", {}},
        {std::string("\0XX", 3), text("nameless")},
    };
    wad w;
    w.id = "IWAD";
    for (const auto &e : entries) {
        w.entries.emplace_back();
        w.entries.back().name = e.first;
        w.entries.back().data = e.second;
    }
    return w;
}

std::string names_of(const directory &d, const std::vector<expected_entry> &e)
{
    std::string s;
    for (const expected_entry &x : e)
        s += (s.empty() ? "" : " ") + d.entries[x.from].name + "/" +
             std::to_string(x.from);
    return s;
}

const std::string iwad = "/usr/share/games/doom/freedoom1.wad";

// Byte position of the directory record of the first entry named `name`.
size_t record_of(const bytes &image, const std::string &name)
{
    problems p;
    directory d = read_directory(image, &p);
    for (size_t i = 0; i < d.entries.size(); i++)
        if (d.entries[i].name == name)
            return (size_t)d.dir_offset + 16 * i;
    ADD_FAILURE() << "no entry " << name;
    return 0;
}

void put32(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
}

bytes entry_data(const bytes &image, size_t rec)
{
    uint32_t off = read32(image, rec), size = read32(image, rec + 4);
    return bytes(image.begin() + off, image.begin() + off + size);
}

void change_pixel(bytes &image)
{
    size_t rec = record_of(image, "PLAYA1");
    std::string why;
    auto pic = decode_picture(entry_data(image, rec), &why);
    ASSERT_TRUE(pic) << why;
    for (size_t c = 0; c < pic->columns.size(); c++)
        if (pic->columns[c].size() > 2 && pic->columns[c][1] != 0) {
            uint8_t &px = image[read32(image, rec) + pic->offsets[c] + 3];
            px = (uint8_t)(px + 16);
            return;
        }
    FAIL() << "PLAYA1 has no pixels";
}

void change_block_list(bytes &image)
{
    size_t rec = record_of(image, "BLOCKMAP");
    std::string why;
    auto bm = decode_blockmap(entry_data(image, rec), &why);
    ASSERT_TRUE(bm) << why;
    for (size_t k = 0; k < bm->lists.size(); k++)
        if (bm->lists[k].size() >= 3) {
            size_t at = read32(image, rec) +
                        2 * (bm->offsets[k] + bm->lists[k].size() - 2);
            image[at] ^= 1;  // a line number, far from 0xFFFF
            return;
        }
    FAIL() << "the first BLOCKMAP has no lines";
}

void drop_entry(bytes &image)
{
    size_t rec = record_of(image, "COLORMAP");
    image.erase(image.begin() + (long)rec, image.begin() + (long)rec + 16);
    put32(image, 4, read32(image, 4) - 1);
}

void swap_records(bytes &image)
{
    size_t a = record_of(image, "PLAYPAL"), b = record_of(image, "COLORMAP");
    for (size_t i = 0; i < 16; i++)
        std::swap(image[a + i], image[b + i]);
}

void point_into_neighbour(bytes &image)
{
    size_t a = record_of(image, "PLAYPAL"), b = record_of(image, "COLORMAP");
    put32(image, b, read32(image, a) + 4);
}

void trail_directory(bytes &image)
{
    image.insert(image.end(), 4, 0);
}

void unalign_marker(bytes &image)
{
    size_t rec = record_of(image, "S_START");
    put32(image, rec, read32(image, rec) + 1);
}

// Widens the first entry that `pick` takes (by its directory index and
// name) and that the output fills up to a 4-byte boundary by one byte of
// that fill, so that the entry ends with a stray zero byte and no other
// entry moves.
void widen_into_fill(bytes &image,
                     const std::function<bool(size_t, const std::string &,
                                              const bytes &)> &pick)
{
    problems p;
    directory d = read_directory(image, &p);
    for (size_t i = 0; i + 1 < d.entries.size(); i++) {
        const record &r = d.entries[i];
        size_t rec = (size_t)d.dir_offset + 16 * i;
        if (r.size % 4 != 0 && d.entries[i + 1].offset > r.offset + r.size &&
            pick(i, r.name, entry_data(image, rec))) {
            put32(image, rec + 4, (uint32_t)r.size + 1);
            return;
        }
    }
    FAIL() << "no entry to widen";
}

// A rebuilt sprite that ends in a byte that no column reaches.
void stray_byte_in_picture(bytes &image)
{
    problems p;
    directory d = read_directory(image, &p);
    size_t first = 0;
    while (first < d.entries.size() && d.entries[first].name != "S_START")
        first++;
    widen_into_fill(image,
                    [&](size_t i, const std::string &name, const bytes &) {
                        return i > first && name != "S_END";
                    });
}

// A sound that keeps one byte behind its declared samples.
void uncut_sound(bytes &image)
{
    widen_into_fill(
        image, [](size_t, const std::string &name, const bytes &data) {
            return name.compare(0, 2, "DS") == 0 && data.size() >= 8 &&
                   read16(data, 0) == 3 && read32(data, 4) + 8 == data.size();
        });
}

// Runs the tool on w (whose image is in) and checks that its output is
// well formed and holds what the model expects.
void expect_run_as_modelled(const wad &w, const bytes &in,
                            const std::vector<std::string> &args,
                            const run_options &o)
{
    temp_dir dir;
    bytes out;
    run_result res = run_wad(dir, w, args, &out);
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(listed(check_structure(out, o)), "");
    EXPECT_EQ(listed(check_content(in, out, o)), "");
}

}  // namespace

TEST(ExpectedDirectory, RemovesRedundantEntriesAsTheToolDoes)
{
    struct row {
        const char *label;
        std::vector<std::string> args;
        const char *names;  // name/input index, output order
    } rows[] = {
        {"defaults",
         {},
         "E1M1/10 THINGS/11 BLOCKMAP/12 TEXTURE1/8 DSPISTOL/6 DPPISTOL/7 "
         "D_E1M1/9 PLAYPAL/13 STBAR/14 FONTA_S/15 FONTA1/16 FONTA_E/17 "
         "S_START/18 TROOA1/19 S_END/20 P_START/21 WALL00/22 P_END/23 "
         "F_START/24 FLOOR0/25 F_END/26"},
        {"-rr -al",
         {"-rr", "-al"},
         "E1M1/0 THINGS/1 LINEDEFS/2 THINGS/3 BLOCKMAP/4 E1M1/10 THINGS/11 "
         "BLOCKMAP/12 TEXTURE1/8 DSPISTOL/6 DPPISTOL/7 D_E1M1/9 PLAYPAL/5 "
         "PLAYPAL/13 STBAR/14 FONTA_S/15 FONTA1/16 FONTA_E/17 S_START/18 "
         "TROOA1/19 S_END/20 P_START/21 WALL00/22 P_END/23 F_START/24 "
         "FLOOR0/25 F_END/26"},
        {"+rb +pb +pp", {"+rb", "+pb", "+pp"}, nullptr},
        {"+rb +ub +up", {"+rb", "+ub", "+up"}, nullptr},
        {"-tw -rp +is", {"-tw", "-rp", "+is"}, nullptr},
    };
    wad w = redundant_wad();
    bytes in = wad_image(w);
    problems none;
    directory d = read_directory(in, &none);
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        run_options o = options_from(r.args);
        problems p;
        std::vector<expected_entry> want = expected_directory(d, o, &p);
        EXPECT_EQ(listed(p), "");
        if (r.names) {
            EXPECT_EQ(names_of(d, want), r.names);
        }
        expect_run_as_modelled(w, in, r.args, o);
    }
}

// Maps in Hexen, text and GL-node form, with MAP01 given again at the end.
static wad modern_maps_wad()
{
    const std::vector<std::string> names = {
        "MAP01",   "THINGS",   "BEHAVIOR", "SCRIPTS", "GL_MAP01", "GL_VERT",
        "GL_PVS",  "MAP02",    "TEXTMAP",  "ZNODES",  "ENDMAP",   "E1M1",
        "THINGS",  "NODES",    "E1M2",     "THINGS",  "NODES",    "GL_E1M1",
        "GL_VERT", "GL_NODES", "GL_E1M2",  "GL_VERT", "GL_NODES", "MAP01",
        "THINGS",  "BEHAVIOR", "PLAYPAL"};
    wad w;
    for (size_t i = 0; i < names.size(); i++)
        w.entries.push_back(
            lump(names[i], text(names[i] + " of entry " + std::to_string(i))));
    return w;
}

TEST(ExpectedDirectory, KeepsMapsOfEveryFormatWhole)
{
    struct row {
        std::vector<std::string> args;
        const char *names;  // name/input index, output order
    } rows[] = {
        {{},
         "MAP02/7 TEXTMAP/8 ZNODES/9 ENDMAP/10 E1M1/11 THINGS/12 NODES/13 "
         "E1M2/14 THINGS/15 NODES/16 GL_E1M1/17 GL_VERT/18 GL_NODES/19 "
         "GL_E1M2/20 GL_VERT/21 GL_NODES/22 MAP01/23 THINGS/24 BEHAVIOR/25 "
         "PLAYPAL/26"},
        {{"-rr"}, nullptr},
    };
    wad w = modern_maps_wad();
    bytes in = wad_image(w);
    problems none;
    directory d = read_directory(in, &none);
    for (const row &r : rows) {
        SCOPED_TRACE(r.args.empty() ? "defaults" : r.args[0]);
        run_options o = options_from(r.args);
        problems p;
        std::vector<expected_entry> want = expected_directory(d, o, &p);
        EXPECT_EQ(listed(p), "");
        if (r.names)
            EXPECT_EQ(names_of(d, want), r.names);
        else
            EXPECT_EQ(want.size(), d.entries.size());
        expect_run_as_modelled(w, in, r.args, o);
    }
}

TEST(Checks, ReportEveryBrokenOutput)
{
    struct row {
        const char *label;
        std::function<void(bytes &)> breakage;
        bool structure, content, deutex;  // which checks report it
        // The output broken is that of a run with the defaults instead of
        // +rb +pb +pp; it is checked as packed all the same.
        bool from_default_run = false;
    } rows[] = {
        {"as written", [](bytes &) {}, false, false, false},
        {"a changed pixel", change_pixel, false, true, true},
        {"a changed block list", change_block_list, false, true, true},
        {"a dropped entry", drop_entry, true, true, true},
        {"two directory records swapped", swap_records, true, true, true},
        {"a record pointing into its neighbour", point_into_neighbour, true,
         true, true},
        {"bytes behind the directory", trail_directory, true, false, false},
        {"a marker off its 4-byte boundary", unalign_marker, true, false,
         false},
        {"a stray byte behind a rebuilt picture's columns",
         stray_byte_in_picture, false, true, false},
        {"a sound left uncut", uncut_sound, false, true, false},
        {"an output shared by offset only, checked as packed", [](bytes &) {},
         false, true, false, true},
    };
    ASSERT_TRUE(file_exists(iwad)) << iwad << " is missing (package freedoom)";
    bytes in = load_file(iwad);
    temp_dir dir;
    std::vector<std::string> args = {"+rb", "+pb", "+pp"};
    run_options o = options_from(args);
    run_result r =
        run({iwad, dir.path("good.wad"), args[0], args[1], args[2]});
    ASSERT_EQ(r.exit_code, 0);
    bytes good = load_file(dir.path("good.wad"));
    r = run({iwad, dir.path("default.wad")});
    ASSERT_EQ(r.exit_code, 0);
    const bytes shared = load_file(dir.path("default.wad"));
    ASSERT_EQ(listed(deutex_extract(iwad, false, dir.path("input"))), "");
    for (size_t k = 0; k < std::size(rows); k++) {
        const row &c = rows[k];
        SCOPED_TRACE(c.label);
        bytes broken = c.from_default_run ? shared : good;
        c.breakage(broken);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_EQ(!check_structure(broken, o).empty(), c.structure);
        EXPECT_EQ(!check_content(in, broken, o).empty(), c.content);
        // deutex takes a second or two a run: it sees the unbroken output
        // and the breakages that it must notice.
        bool unbroken = !c.structure && !c.content && !c.deutex;
        if (!unbroken && !c.deutex)
            continue;
        std::string work = dir.path("broken" + std::to_string(k));
        std::filesystem::create_directory(work);
        write_file(work + "/out.wad", broken);
        problems p = deutex_extract(work + "/out.wad", false, work);
        if (p.empty())
            p = compare_trees(dir.path("input/tree"), work + "/tree");
        EXPECT_EQ(!p.empty(), c.deutex) << listed(p);
        std::filesystem::remove_all(work);
    }
}

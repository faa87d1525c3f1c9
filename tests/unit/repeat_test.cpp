// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Runs one after another in one process, as the fuzz harness makes them:
// each must print, exit and write what the program does in a process of
// its own, whatever the run before it did or left. A fatal exit comes back
// through the layer's exit hook; the layer's give-back then leaves no
// block held and no file open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "mylib/mylib.h"
#include "wadtest.h"

using namespace wadtest;

namespace {

jmp_buf run_ended;
int exit_status;

[[noreturn]] void exit_to_test(int status)
{
    exit_status = status;
    longjmp(run_ended, 1);
}

// The open descriptors of the process.
int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The exit status of "tarvelin args..." made in this process.
int run_here(const std::vector<std::string> &args)
{
    std::vector<std::string> words = {"tarvelin"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    set_exit_hook(exit_to_test);
    if (setjmp(run_ended) != 0)
        return exit_status;
    return tarvelin_main((int)words.size(), argv.data());
}

// Makes the run of "tarvelin args..." inside dir in this process, with
// its standard output and error going to files of their own; gives back
// what the run held, and checks that nothing stays held or open.
run_result run_in_process(const temp_dir &dir,
                          const std::vector<std::string> &args,
                          bytes *out_bytes)
{
    const uint32_t core = coreleft();
    const int descriptors = open_descriptors();
    char *cwd = getcwd(nullptr, 0);
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int out = open(dir.path("stdout").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(dir.path("stderr").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0666);
    EXPECT_EQ(chdir(dir.root.c_str()), 0);
    dup2(out, 1);
    dup2(err, 2);

    run_result r;
    r.exit_code = run_here(args);
    fflush(stdout);
    fflush(stderr);
    mylib_give_back();

    dup2(saved_out, 1);
    dup2(saved_err, 2);
    for (int fd : {saved_out, saved_err, out, err})
        close(fd);
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(coreleft(), core) << "a block is held after the give-back";
    EXPECT_EQ(open_descriptors(), descriptors) << "a file stays open";
    for (file_slot *f : fps)
        EXPECT_TRUE(first_time || !f) << "a slot stays in the table";
    bytes printed = read_file(dir.path("stdout"));
    r.out.assign(printed.begin(), printed.end());
    printed = read_file(dir.path("stderr"));
    r.err.assign(printed.begin(), printed.end());
    *out_bytes = file_exists(dir.path("out.wad")) ? read_file(dir.path("out.wad"))
                                                  : bytes();
    return r;
}

wad pwad(std::vector<entry> entries)
{
    wad w;
    w.entries = std::move(entries);
    return w;
}

struct step {
    wad input;
    std::vector<std::string> args;  // after "in.wad out.wad"
    bool bare = false;  // no arguments at all: the usage screen
};

// A map with a BLOCKMAP, a picture and a sound; it ends inside the map.
wad map_wad()
{
    return pwad({lump("PLAYPAL", text("palette")),
             lump("DSPISTOL", sound(3, 4, {1, 2, 3, 4, 5, 6})),
             lump("TITLEPIC", picture(2, 1, 0, 0, {{{0, {7}}}, {{{0, {7}}}}})),
             lump("E1M1"), lump("THINGS", text("things")),
             lump("BLOCKMAP",
                  blockmap(2, 1, {{0, 1, 2}, {0, 1, 2}}))});
}

// A WAD whose first entry is map data outside any map: a lump.
wad stray_map_data()
{
    return pwad({lump("THINGS", text("stray")), lump("PLAYPAL", text("pal"))});
}

// A marker block that the program refuses after it opened the output.
wad refused_marker()
{
    return pwad({lump("PLAYPAL", text("pal")), lump("X_START"), lump("X_END")});
}

// A BLOCKMAP of 65536 bytes, which +rb cannot take into memory.
wad oversized_blockmap()
{
    bytes bm = blockmap(1, 1, {{0}});
    bm.resize(65536, 0);
    return pwad({lump("PLAYPAL", text("pal")), lump("E1M1"),
                     lump("BLOCKMAP", bm)});
}

// 20 x 15 blocks, block i at word 304 + i of one list of 300 words: each
// block's list is the tail of the one before, so that the rebuild copies
// 300 + 299 + ... words and memory runs out half-way, with the offsets of
// the blocks before noted.
wad blockmap_cut_short()
{
    std::vector<uint16_t> offsets, words;
    for (uint16_t i = 0; i < 300; i++) {
        offsets.push_back((uint16_t)(304 + i));
        words.push_back(i < 299 ? (uint16_t)(i + 1) : 0xFFFF);
    }
    return pwad({lump("E1M1"),
                     lump("BLOCKMAP", blockmap_raw(20, 15, offsets, words))});
}

// The same grid, whose blocks 1 and 2 share a list at word 306, where a
// block of the one cut short had its offset.
wad blockmap_sharing()
{
    std::vector<uint16_t> offsets(300, 304);
    offsets[1] = offsets[2] = 306;
    return pwad({lump("E1M1"), lump("BLOCKMAP", blockmap_raw(20, 15, offsets,
                                                          {0, 0xFFFF, 0, 5,
                                                           0xFFFF}))});
}

// A lump, a picture and a lump that lies past the end of the file: its
// read fails after the first was read ahead and the picture viewed.
wad read_fails(const std::string &first)
{
    entry past_end = lump("MISSING", text("0123456789"));
    past_end.offset = 100000;
    return pwad({lump("FIRST", text(first)),
                 lump("TITLEPIC", picture(1, 1, 0, 0, {{{0, {7}}}})),
                 past_end});
}

// The same places, other bytes and a larger picture.
wad two_lumps(const std::string &first)
{
    return pwad({lump("FIRST", text(first)),
                 lump("TITLEPIC",
                      picture(3, 1, 0, 0, {{{0, {1}}}, {{0, {2}}}, {{0, {3}}}})),
                 lump("SECOND", text("2"))});
}

}  // namespace

// Each sequence of runs is made twice: one process a run (the program as
// users run it) and all in this process; every run must give the same exit
// code, console and output bytes both ways.
TEST(RepeatedRuns, GiveWhatARunInAProcessOfItsOwnGives)
{
    struct row {
        const char *name;
        std::vector<step> steps;
    };
    const row rows[] = {
        {"the same WAD twice",
         {{map_wad(), {"+rb", "+pp", "v4"}}, {map_wad(), {"+rb", "+pp", "v4"}}}},
        {"map data first, after a WAD that ends inside a map",
         {{map_wad(), {"v4"}}, {stray_map_data(), {"v4"}}}},
        {"switches and verbosity, then the defaults",
         {{map_wad(), {"+rb", "+pb", "+up", "-al", "-tw", "v4"}},
          {map_wad(), {}},
          {map_wad(), {"v5"}}}},
        {"a refused WAD between two good ones",
         {{map_wad(), {}}, {refused_marker(), {}}, {map_wad(), {}}}},
        {"out of memory, then a good run",
         {{oversized_blockmap(), {"+rb"}}, {map_wad(), {"+rb", "v4"}}}},
        {"a BLOCKMAP rebuild cut short, then one that shares lists",
         {{blockmap_cut_short(), {"+rb"}}, {blockmap_sharing(), {"+rb"}}}},
        {"a failed read after a read ahead, then the same places",
         {{read_fails("first run"), {"v4"}}, {two_lumps("2nd run!!"), {"v4"}}}},
        {"the usage screen after a run with switches",
         {{map_wad(), {"+pp", "-rr", "v4"}}, {map_wad(), {}, true}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_dir apart, here;
        for (size_t i = 0; i < r.steps.size(); i++) {
            SCOPED_TRACE("run " + std::to_string(i + 1));
            const step &s = r.steps[i];
            std::vector<std::string> args = {"in.wad", "out.wad"};
            args.insert(args.end(), s.args.begin(), s.args.end());
            if (s.bare)
                args.clear();
            bytes apart_bytes, here_bytes;
            run_result a = s.bare ? run({}, apart.root)
                                  : run_wad(apart, s.input, s.args,
                                            &apart_bytes);
            if (s.bare && file_exists(apart.path("out.wad")))
                apart_bytes = read_file(apart.path("out.wad"));
            write_file(here.path("in.wad"), wad_image(s.input));
            run_result h = run_in_process(here, args, &here_bytes);
            EXPECT_EQ(h.exit_code, a.exit_code);
            EXPECT_EQ(h.out, a.out);
            EXPECT_EQ(h.err, a.err);
            EXPECT_EQ(here_bytes, apart_bytes);
        }
    }
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The tool on the real Freedoom IWADs: every option set keeps the content
// (as the test reader and deutex both see it) and gives an output that a
// second run leaves as it is, the default run's console, and a truncated
// IWAD.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "wadcheck.h"
#include "wadtest.h"

using namespace wadtest;
using namespace wadcheck;

namespace {

const std::string iwad_dir = "/usr/share/games/doom/";

struct iwad_case {
    const char *file;
    bool doom2;              // which IWAD name deutex is given it under
    const char *half_error;  // stderr for the first half of the file
    const char *half_out;    // stdout for it, after the banner
};

const iwad_case iwads[] = {
    {"freedoom1.wad", false,
     "file IO error: error reading 3081 16-byte entries at 27235696 from "
     "file half.wad\n",
     "opened half.wad ok;\n"
     "opened out.wad ok;\n"
     "reading input directory (3081 entries)...\n"},
    {"freedoom2.wad", true,
     "file IO error: error reading 3649 16-byte entries at 28485752 from "
     "file half.wad\n",
     "opened half.wad ok;\n"
     "opened out.wad ok;\n"
     "reading input directory (3649 entries)...\n"},
};

struct option_set {
    const char *label;
    std::vector<std::string> args;
};

const option_set option_sets[] = {
    {"defaults", {}},
    {"+rb +pb +pp", {"+rb", "+pb", "+pp"}},
    {"+rb +ub +up", {"+rb", "+ub", "+up"}},
    {"-rr -al -tw -rp", {"-rr", "-al", "-tw", "-rp"}},
    {"+is v4", {"+is", "v4"}},
};

std::string listed(const problems &p)
{
    std::string s;
    for (const std::string &line : p)
        s += line + "\n";
    return s;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The IWAD's bytes; CI installs the freedoom package, so a missing IWAD is a
// failure, not a reason to skip.
bytes load_iwad(const iwad_case &w)
{
    std::string path = iwad_dir + w.file;
    if (!file_exists(path)) {
        ADD_FAILURE() << path << " is missing (package freedoom)";
        return {};
    }
    return load_file(path);
}

// Rewriting an output again with the same switches must give the same
// bytes: a collection can be run over twice without harm.
void expect_second_run_unchanged(const std::string &out_path,
                                 const bytes &out,
                                 const std::vector<std::string> &switches,
                                 const std::string &work)
{
    std::string again = work + "/again.wad";
    std::vector<std::string> args = {out_path, again};
    args.insert(args.end(), switches.begin(), switches.end());
    run_result r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(load_file(again) == out) << "a second run changed the output";
    std::filesystem::remove(again);
}

// Names the case by its file in test listings.
void PrintTo(const iwad_case &w, std::ostream *os)
{
    *os << w.file;
}

class Freedoom : public ::testing::TestWithParam<iwad_case> {};

std::string case_name(const ::testing::TestParamInfo<iwad_case> &info)
{
    std::string n = info.param.file;
    return n.substr(0, n.find('.'));
}

}  // namespace

TEST_P(Freedoom, EveryOptionSetKeepsTheContent)
{
    const iwad_case &w = GetParam();
    bytes in = load_iwad(w);
    ASSERT_FALSE(in.empty());
    temp_dir dir;
    std::string source_tree = dir.path("input/tree");
    ASSERT_EQ(
        listed(deutex_extract(iwad_dir + w.file, w.doom2, dir.path("input"))),
        "");
    for (size_t k = 0; k < std::size(option_sets); k++) {
        const option_set &s = option_sets[k];
        SCOPED_TRACE(std::string(w.file) + " " + s.label);
        std::string work = dir.path("set" + std::to_string(k));
        std::filesystem::create_directory(work);
        std::string out_path = work + "/out.wad";
        std::vector<std::string> args = {iwad_dir + w.file, out_path};
        args.insert(args.end(), s.args.begin(), s.args.end());
        run_result r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        bytes out = load_file(out_path);
        run_options o = options_from(s.args);
        EXPECT_EQ(listed(check_structure(out, o)), "");
        EXPECT_EQ(listed(check_content(in, out, o)), "");
        EXPECT_EQ(listed(deutex_extract(out_path, w.doom2, work)), "");
        EXPECT_EQ(listed(compare_trees(source_tree, work + "/tree")), "");
        expect_second_run_unchanged(out_path, out, s.args, work);
        std::filesystem::remove_all(work);  // a tree is some 26 MB
    }
    EXPECT_TRUE(load_file(iwad_dir + w.file) == in) << "the IWAD changed";
}

TEST_P(Freedoom, DefaultRunPrintsTheKeptConsole)
{
    const iwad_case &w = GetParam();
    ASSERT_FALSE(load_iwad(w).empty());
    std::string name = w.file;
    bytes kept = load_file(std::string(REALWADS_DIR) + "/" +
                           name.substr(0, name.find('.')) + ".console");
    ASSERT_FALSE(kept.empty());
    temp_dir dir;
    run_result r = run({iwad_dir + w.file, "out.wad"}, dir.root);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got = lines_of(r.out),
                             want =
                                 lines_of(banner() + std::string(kept.begin(),
                                                                 kept.end()));
    for (size_t i = 0; i < got.size() || i < want.size(); i++) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(i < got.size() ? got[i] : "(missing)",
                  i < want.size() ? want[i] : "(not expected)");
    }
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n');
}

TEST_P(Freedoom, HalfAnIwadEndsWithTheReadFailure)
{
    const iwad_case &w = GetParam();
    bytes in = load_iwad(w);
    ASSERT_FALSE(in.empty());
    temp_dir dir;
    bytes half(in.begin(), in.begin() + (long)(in.size() / 2));
    write_file(dir.path("half.wad"), half);
    run_result r = run({"half.wad", "out.wad"}, dir.root);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, banner() + w.half_out);
    EXPECT_EQ(r.err, w.half_error);
    // No output was made; the input is untouched.
    EXPECT_EQ(access(dir.path("out.wad").c_str(), F_OK), -1);
    EXPECT_TRUE(load_file(dir.path("half.wad")) == half)
        << "the input changed";
}

// glbsp, a node builder of its own, puts a GL marker (GL_E1M1, GL_MAP01)
// and five GL lumps behind the lumps of every map. Such a WAD holds nothing
// redundant, so every entry must reach the output, each GL marker behind
// its own map's lumps and before the next map, and the model's order and
// bytes must hold.
TEST_P(Freedoom, GlNodesOfANodeBuilderStayWithTheirMaps)
{
    const iwad_case &w = GetParam();
    ASSERT_FALSE(load_iwad(w).empty());
    ASSERT_EQ(access("/usr/bin/glbsp", X_OK), 0)
        << "glbsp is missing (package glbsp)";
    temp_dir dir;
    std::string cmd = "/usr/bin/glbsp -q '" + iwad_dir + w.file + "' -o '" +
                      dir.path("gl.wad") + "' >'" + dir.path("glbsp.log") +
                      "' 2>&1";
    int rc = std::system(cmd.c_str());
    bytes log = load_file(dir.path("glbsp.log"));
    ASSERT_EQ(rc, 0) << std::string(log.begin(), log.end());
    bytes in = load_file(dir.path("gl.wad"));
    problems none;
    directory input = read_directory(in, &none);
    auto is_map = [](const std::string &n) {
        return (n.size() == 4 && n[0] == 'E' && n[2] == 'M') ||
               (n.size() == 5 && n.compare(0, 3, "MAP") == 0);
    };
    auto is_gl_marker = [&](const std::string &n) {
        return n.compare(0, 3, "GL_") == 0 && is_map(n.substr(3));
    };
    size_t maps = 0, gl_markers = 0;
    for (const record &e : input.entries) {
        maps += is_map(e.name);
        gl_markers += is_gl_marker(e.name);
    }
    ASSERT_GT(maps, 0u);
    ASSERT_EQ(gl_markers, maps) << "glbsp gave no GL marker to some map";

    for (const option_set &s : {option_sets[0], option_sets[1]}) {
        SCOPED_TRACE(std::string(w.file) + " " + s.label);
        std::vector<std::string> args = {"gl.wad", "out.wad"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        run_result r = run(args, dir.root);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        bytes out = load_file(dir.path("out.wad"));
        run_options o = options_from(s.args);
        EXPECT_EQ(listed(check_structure(out, o)), "");
        EXPECT_EQ(listed(check_content(in, out, o)), "");
        expect_second_run_unchanged(dir.path("out.wad"), out, s.args,
                                    dir.root);
        directory output = read_directory(out, &none);
        EXPECT_EQ(output.entries.size(), input.entries.size());
        std::string map;  // the map whose lumps the walk is in
        size_t placed = 0;
        for (const record &e : output.entries) {
            if (is_map(e.name)) {
                map = e.name;
            } else if (is_gl_marker(e.name)) {
                EXPECT_EQ(e.name, "GL_" + map) << "after map " << map;
                placed++;
            }
        }
        EXPECT_EQ(placed, maps);
    }
    EXPECT_EQ(none, problems{});
}

// A disk that fills inside each large write of a real WAD (a limit on the
// size of the files the program writes, half-way through each entry of more
// than 65532 bytes): the run ends with the message of the program's own
// write there. A picture, rebuilt or given back as it came, is one write of
// its length; an unchanged copy, and a picture too short or invalid, goes
// in chunks of 49152 bytes. Which branch took an entry is read from the
// console of a clean run (v4), whose lines name the entries in output order.
TEST_P(Freedoom, ASizeLimitInsideEachLargeWriteNamesTheProgramsWrite)
{
    const iwad_case &w = GetParam();
    bytes in = load_iwad(w);
    ASSERT_FALSE(in.empty());
    temp_dir dir;
    write_file(dir.path("in.wad"), in);
    const std::vector<std::vector<std::string>> sets = {
        {}, {"+rb", "+pb", "+pp"}, {"-rp"}};
    for (const std::vector<std::string> &set : sets) {
        std::string label;
        for (const std::string &a : set)
            label += a + " ";
        SCOPED_TRACE("options: " + label);
        std::vector<std::string> args = {"in.wad", "out.wad", "v4"};
        args.insert(args.end(), set.begin(), set.end());
        const run_result clean = run(args, dir.root);
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        const bytes out = load_file(dir.path("out.wad"));
        ASSERT_EQ(unlink(dir.path("out.wad").c_str()), 0);
        // Each entry's branch: one write (a picture it processed), or
        // chunks.
        std::vector<bool> one_write;
        for (const std::string &line : lines_of(clean.out)) {
            if (line.rfind("processing picture ", 0) == 0)
                one_write.push_back(true);
            else if (line.rfind("copying entry ", 0) == 0 ||
                     line.rfind("processing WAV sound ", 0) == 0 ||
                     line.rfind("processing blockmap from ", 0) == 0)
                one_write.push_back(false);
            else if (line.find("WARNING: picture ") == 0 &&
                     line.find(" -- not processed") != std::string::npos)
                one_write.back() = false;
        }
        const int64_t count = (int32_t)(out[4] | out[5] << 8 | out[6] << 16 |
                                        (uint32_t)out[7] << 24);
        const int64_t at = (int32_t)(out[8] | out[9] << 8 | out[10] << 16 |
                                     (uint32_t)out[11] << 24);
        ASSERT_EQ((int64_t)one_write.size(), count);
        size_t tried = 0;
        for (int64_t i = 0; i < count; i++) {
            const unsigned char *r = out.data() + at + 16 * i;
            const int64_t offset = r[0] | r[1] << 8 | r[2] << 16 |
                                   (int64_t)r[3] << 24;
            const int64_t size = r[4] | r[5] << 8 | r[6] << 16 |
                                 (int64_t)r[7] << 24;
            if (size <= 65532)
                continue;
            const long limit = (long)(offset + size / 2);
            int64_t write_at = offset, write_size = size;
            if (!one_write[i]) {
                write_at = offset + (limit - offset) / 49152 * 49152;
                write_size = std::min<int64_t>(49152, offset + size - write_at);
            }
            SCOPED_TRACE("entry " + std::to_string(i) + " at " +
                         std::to_string(offset));
            const run_result r2 = run_limited(args, dir.root, limit);
            EXPECT_EQ(r2.exit_code, 2);
            EXPECT_EQ(r2.err, "file IO error: error writing 1 " +
                                  std::to_string(write_size) +
                                  "-byte entries at " +
                                  std::to_string(write_at) +
                                  " to file out.wad\n");
            EXPECT_FALSE(std::filesystem::exists(dir.path("out.wad")));
            tried++;
        }
        EXPECT_GE(tried, 10u) << "too few large writes to try";
    }
}

INSTANTIATE_TEST_SUITE_P(Iwads, Freedoom, ::testing::ValuesIn(iwads),
                         case_name);

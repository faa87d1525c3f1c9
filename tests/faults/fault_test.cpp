// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// I/O failure at every point: the whole program, over a file back end that
// fails the N-th call it makes to the platform, for every N of a clean run
// and one more; over the platform's own back end (descriptors, the input
// read ahead as the writer plans) and over the standard C streams of the portable
// one, whose calls include seeks and position queries.
//
// The harness notes the program's own writes among the back end's calls,
// so each failure is checked against exactly what the clean run did. A
// failed open ends the run with the refusal of a file that cannot be
// opened (exit code 1) and no output; a failed read ahead is
// no failure (the reads it stood for are made one by one, and the run
// completes as a clean one). Every other failed call ends the run with
// exit code 2 and the layer's message for the operation it was made for;
// the console up to the failure is the clean run's, the input is
// unchanged, and the output's name holds what it held before the run (an
// old output byte for byte, or nothing), with no other file beside it: the
// new output replaces it only at its close, once its bytes are on the disk.
// Writes are gathered, so a refused write names the program's first write
// whose bytes did not all go (its own count, size and position). The calls
// that only keep an old output's permission bits and a reservation of
// space may fail with no harm: the run completes as a clean one.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "wadtest.h"

#if !defined(TARVELIN_FAULTS) || !defined(TARVELIN_FAULTS_STDIO)
#error "TARVELIN_FAULTS and TARVELIN_FAULTS_STDIO must name the harnesses"
#endif

using namespace wadtest;

namespace {

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bytes head(const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + n); }

bytes counting(size_t n, unsigned seed = 0)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + i / 251 + seed);
    return b;
}

// One of the program's writes, as the harness saw it go into the layer (a
// copy's chunks each count as one), or one call of the back end.
struct program_write {
    int64_t at;
    uint32_t size, count;
    int64_t from;   // a copy's chunk: where it lies in the input; else -1
    size_t line;    // its line in the trace
    int64_t bytes() const { return (int64_t)size * count; }
};

struct backend_call {
    std::string name, file;
    int64_t at = -1, n = -1;  // for a gathered write
    size_t line;
};

struct trace {
    std::vector<backend_call> calls;     // what may be made to fail
    std::vector<program_write> writes;   // the program's writes to out.wad
};

trace read_trace(const std::string &path)
{
    const bytes b = read_file(path);
    std::istringstream in(std::string(b.begin(), b.end()));
    trace t;
    std::string line;
    for (size_t number = 0; std::getline(in, line); number++) {
        std::istringstream words(line);
        std::string name, file;
        words >> name >> file;
        if (name == "filewrite") {
            program_write w;
            words >> w.at >> w.size >> w.count;
            w.from = -1;
            w.line = number;
            EXPECT_EQ(file, "out.wad") << line;
            t.writes.push_back(w);
        } else if (name == "filecopy") {
            int64_t at, from;
            uint32_t count, length;
            std::string in_file;
            words >> at >> count >> length >> in_file >> from;
            EXPECT_EQ(file, "out.wad") << line;
            for (uint32_t done = 0; done < count;) {
                uint32_t n = std::min(length, count - done);
                t.writes.push_back({at + done, n, 1, from + done, number});
                done += n;
            }
        } else {
            backend_call c;
            c.name = name;
            c.file = file;
            c.line = number;
            words >> c.at >> c.n;
            t.calls.push_back(c);
        }
    }
    return t;
}

// The output as the given writes of the clean run make it, in their order:
// each holds the clean output's bytes where it lies, but the header's
// placeholder, which a later write covers, holds the input's.
bytes made_by(const std::vector<program_write> &writes, size_t count,
              const bytes &input, const bytes &clean_out)
{
    bytes file;
    for (size_t i = 0; i < count; i++) {
        const program_write &w = writes[i];
        bool covered = false;
        for (size_t j = i + 1; j < writes.size(); j++)
            covered = covered || (writes[j].at < w.at + w.bytes() &&
                                  w.at < writes[j].at + writes[j].bytes());
        const bytes &source = covered ? input : clean_out;
        if (file.size() < (size_t)(w.at + w.bytes()))
            file.resize((size_t)(w.at + w.bytes()));
        std::copy(source.begin() + w.at, source.begin() + w.at + w.bytes(),
                  file.begin() + w.at);
    }
    return file;
}

// The message that a failed call of this kind on this file may end with,
// other than a refused write's, which is checked exactly.
bool message_fits(const backend_call &c, const std::string &err)
{
    const std::string io = "file IO error: ";
    // The new output named, and renamed over the old one: its close.
    if (c.name == "linkat" || c.name == "rename")
        return err == io + "error closing file out.wad\n";
    if (!starts_with(err, io) || !ends_with(err, " " + c.file + "\n") ||
        std::count(err.begin(), err.end(), '\n') != 1)
        return false;
    const std::string what = err.substr(io.size());
    if (c.name == "pread" || c.name == "fread")
        return starts_with(what, "error reading ") &&
               ends_with(what, "from file " + c.file + "\n");
    if (c.name == "fseek")
        return starts_with(what, "error fseeking to ") ||
               starts_with(what, "error incrementing current position ");
    if (c.name == "fstat")
        return starts_with(what, "error fseeking ") &&
               ends_with(what, "from end of file " + c.file + "\n");
    if (c.name == "ftell")
        return starts_with(what, "fseek failed to set the pointer to ");
    if (c.name == "close" || c.name == "fclose")
        return what == "error closing file " + c.file + "\n";
    return false;
}

// Each entry's data as the output must hold it, by name.
using entry_data = std::vector<std::pair<std::string, bytes>>;

struct fault_case {
    const char *what;
    const char *harness;
    bytes input;
    std::vector<std::string> options;
    std::vector<std::string> calls;  // kinds the clean run must make
    size_t data_writes;  // gathered writes of out.wad it must make at least
    entry_data entries;  // what the clean output's entries hold, if given
    // How much longer than the new output an old output that out.wad holds
    // before each run is (none where negative): the program replaces it at
    // its close.
    int64_t old_longer_by = -1;
    // The system makes no unnamed file: the new output has a name of its
    // own from its open.
    bool named = false;
};

// Sprites, small lumps, large lumps and a sound to cut: over 1 MiB of
// rebuilt pictures (more than the layer's buffer holds), over 4096 writes
// (more than it notes at once), pieces of the input read ahead between
// alignment fills (more than one gathered write takes), and unchanged
// lumps of several chunks; the input takes more than one read ahead.
bytes large_wad(entry_data *expected)
{
    wad w;
    auto add = [&](const std::string &name, const bytes &data,
                   const bytes &out) {
        w.entries.push_back(lump(name, data));
        expected->push_back({name, out});
    };
    add("DEMO1", counting(200000), counting(200000));
    const bytes sound_data = sound(3, 1000, counting(3000, 1));
    add("DSPISTOL", sound_data, head(sound_data, 1008));
    add("S_START", {}, {});
    for (int k = 0; k < 36; k++) {
        std::vector<column> columns;
        for (int x = 0; x < 320; x++)
            columns.push_back({{0, counting(100, (unsigned)(k * 320 + x))}});
        char name[9];
        snprintf(name, sizeof name, "SP%c%cA0", 'A' + k / 26, 'A' + k % 26);
        // A byte behind the last column, which the rebuild leaves out.
        const bytes laid_out = picture(320, 100, 0, 0, columns);
        bytes padded = laid_out;
        padded.push_back(0);
        add(name, padded, laid_out);
    }
    add("S_END", {}, {});
    for (int k = 0; k < 2100; k++) {
        char name[9];
        snprintf(name, sizeof name, "X%04d", k);
        add(name, counting(5, (unsigned)k), counting(5, (unsigned)k));
    }
    add("DEMO2", counting(70000, 3), counting(70000, 3));
    return wad_image(w);
}

std::vector<fault_case> fault_cases()
{
    entry_data large_entries;
    const bytes large = large_wad(&large_entries);
    wad chunked;
    chunked.entries = {lump("DEMO1", counting(100000)),
                       lump("DEMO2", counting(70000))};
    const bytes sample = read_file(TARVELIN_SAMPLE);
    const std::vector<std::string> all = {"+rb", "+pb", "+pp", "v4"};
    const std::vector<std::string> descriptor_calls = {
        "open",  "pread",  "pread-ahead", "fallocate", "pwritev", "close",
        "linkat", "rename", "fstat",      "stat",      "lseek",   "readlink"};
    std::vector<std::string> old_descriptor_calls = descriptor_calls;
    old_descriptor_calls.push_back("writable");
    old_descriptor_calls.push_back("fchmod");
    const std::vector<std::string> named_descriptor_calls = {
        "open",  "pread",  "pread-ahead", "fallocate", "pwritev",
        "close", "rename", "writable",    "fchmod"};
    const std::vector<std::string> stream_calls = {
        "fopen", "fread", "fwrite", "fseek", "ftell", "fclose", "rename"};
    return {
        {"descriptors: the sample with every rebuild and every message",
         TARVELIN_FAULTS, sample, all,
         descriptor_calls, 1, {}},
        {"descriptors: a WAD of several gathered writes", TARVELIN_FAULTS,
         large, {"v4"}, descriptor_calls, 4, large_entries},
        {"descriptors: over an old output one byte longer than the new one",
         TARVELIN_FAULTS, large, {"v4"}, old_descriptor_calls, 4,
         large_entries, 1},
        {"descriptors: a new output named from its open, over an old one",
         TARVELIN_FAULTS, sample, all, named_descriptor_calls, 1, {}, 0,
         true},
        {"streams: over an old output longer than the new one",
         TARVELIN_FAULTS_STDIO, wad_image(chunked), {"v4"}, stream_calls, 2,
         {}, 300000},
        {"streams: the sample with every rebuild and every message",
         TARVELIN_FAULTS_STDIO, sample, all, stream_calls, 1, {}},
        // Pictures that come back as they are, copied from where they were
        // viewed.
        {"streams: the sample with the defaults", TARVELIN_FAULTS_STDIO,
         sample, {"v4"}, stream_calls, 1, {}},
        {"streams: entries of several chunks", TARVELIN_FAULTS_STDIO,
         wad_image(chunked), {"v4"}, stream_calls, 2, {}},
    };
}

bool is_write(const backend_call &c)
{
    return c.name == "pwritev" || c.name == "fwrite";
}

}  // namespace

class Faults : public testing::TestWithParam<size_t> {};

// Each case is a test of its own, so that they can run side by side.
TEST_P(Faults, EveryFailedFileCallEndsTheRunWithItsOwnMessage)
{
    const fault_case c = fault_cases()[GetParam()];
    SCOPED_TRACE(c.what);
    temp_dir dir;
    write_file(dir.path("in.wad"), c.input);
    std::vector<std::string> product_args = {"in.wad", "out.wad"};
    product_args.insert(product_args.end(), c.options.begin(),
                        c.options.end());
    bytes old_output;
    if (c.old_longer_by >= 0) {
        ASSERT_EQ(run(product_args, dir.root).exit_code, 0);
        old_output = counting(
            read_file(dir.path("out.wad")).size() + (size_t)c.old_longer_by,
            9);
    }
    auto run_failing = [&](size_t n) {
        std::vector<std::string> args = {dir.path("trace"), std::to_string(n),
                                         "in.wad", "out.wad"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        unlink(dir.path("out.wad").c_str());
        if (!old_output.empty())
            write_file(dir.path("out.wad"), old_output);
        if (c.named)
            setenv("TARVELIN_FAULTS_NAMED", "1", 1);
        const run_result r = run_program(c.harness, args, dir.root);
        unsetenv("TARVELIN_FAULTS_NAMED");
        return r;
    };

    // The clean run: the product's own result, and the list of calls.
    const run_result clean = run_failing(0);
    const trace t = read_trace(dir.path("trace"));
    const bytes clean_out = read_file(dir.path("out.wad"));
    if (!old_output.empty())
        write_file(dir.path("out.wad"), old_output);
    const run_result product = run(product_args, dir.root);
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_EQ(clean.out, product.out);
    EXPECT_EQ(clean.err, "");
    ASSERT_TRUE(clean_out == read_file(dir.path("out.wad")))
        << "the harness's output differs from the program's";
    for (const std::string &kind : c.calls)
        EXPECT_TRUE(std::any_of(t.calls.begin(), t.calls.end(),
                                [&](const backend_call &k) {
                                    return k.name == kind;
                                }))
            << "the clean run makes no " << kind << " call";
    // Each reservation is the write behind it, which goes whole.
    for (size_t i = 0; i < t.calls.size(); i++) {
        if (t.calls[i].name != "fallocate")
            continue;
        ASSERT_LT(i + 1, t.calls.size());
        const backend_call &w = t.calls[i + 1];
        EXPECT_EQ(w.name, "pwritev") << "a reservation not for a write";
        EXPECT_EQ(t.calls[i].at + t.calls[i].n, w.at + w.n)
            << "a reservation that is not the write's end";
        EXPECT_GE(t.calls[i].at, w.at);
    }
    if (!c.entries.empty()) {
        const read_wad got = parse(clean_out);
        ASSERT_EQ(got.entries.size(), c.entries.size());
        for (const read_entry &e : got.entries) {
            auto want = std::find_if(
                c.entries.begin(), c.entries.end(),
                [&](const std::pair<std::string, bytes> &d) {
                    return d.first == e.name;
                });
            ASSERT_NE(want, c.entries.end()) << e.name;
            EXPECT_TRUE(data_of(clean_out, e) == want->second) << e.name;
        }
    }
    ASSERT_TRUE(made_by(t.writes, t.writes.size(), c.input, clean_out) ==
                clean_out)
        << "the noted writes do not make the clean output";

    // Where each gathered write of the clean run begins among the bytes of
    // the program's writes, taken one behind the other (the layer hands
    // them to the platform in their order), and the output's length before
    // it, where the back end says where it writes.
    std::vector<int64_t> stream_at(t.calls.size(), -1),
        size_before(t.calls.size(), 0);
    int64_t written = 0, file_end = 0;
    size_t data_writes = 0;
    for (size_t i = 0; i < t.calls.size(); i++) {
        const backend_call &k = t.calls[i];
        if (!is_write(k))
            continue;
        EXPECT_EQ(k.file, "out.wad");
        stream_at[i] = written;
        written += k.n;
        size_before[i] = file_end;
        file_end = std::max(file_end, k.at + k.n);
        // The position that the descriptor back end was given is the one
        // the program's write had there.
        if (k.at >= 0) {
            int64_t s = stream_at[i];
            for (const program_write &w : t.writes) {
                if (s < w.bytes()) {
                    EXPECT_EQ(k.at, w.at + s) << "call " << i + 1;
                    break;
                }
                s -= w.bytes();
            }
        }
        if (k.n != 12)
            data_writes++;  // not the header's write at the end
    }
    int64_t program_bytes = 0;
    for (const program_write &w : t.writes)
        program_bytes += w.bytes();
    EXPECT_EQ(written, program_bytes);
    EXPECT_GE(data_writes, c.data_writes)
        << "too few gathered writes to show the failures between them";

    // The new output is opened by the second open.
    size_t output_opened = 0, opens = 0;
    for (size_t i = 0; i < t.calls.size() && opens < 2; i++)
        if (t.calls[i].name == "open" || t.calls[i].name == "fopen") {
            opens++;
            output_opened = i + 1;
        }
    ASSERT_EQ(opens, 2u);
    std::vector<std::string> names_before = {"in.wad", "trace"};
    if (!old_output.empty())
        names_before = {"in.wad", "out.wad", "trace"};

    for (size_t n = 1; n <= t.calls.size() + 1; n++) {
        const bool past = n > t.calls.size();
        const backend_call failed =
            past ? backend_call{"none", "-", -1, -1, 0} : t.calls[n - 1];
        SCOPED_TRACE("call " + std::to_string(n) + ": " + failed.name + " " +
                     failed.file);
        const run_result r = run_failing(n);
        const bool has_out = file_exists(dir.path("out.wad"));
        const bytes out = has_out ? read_file(dir.path("out.wad")) : bytes();
        EXPECT_EQ(read_file(dir.path("in.wad")), c.input)
            << "the input changed";
        // No space stays reserved past the output's end.
        EXPECT_FALSE(space_past_end(dir.path("out.wad")))
            << "space stays reserved past the output's end";
        // A failed read ahead, reservation or keeping of the old output's
        // permission bits leaves the run as it was; so does a new output
        // that the system cannot make unnamed, or with a name of its own
        // (it is then named, or written as it is), and a question the
        // layer can do without: a name's links or state (it is then taken
        // as no link, and as no file or not the input), a file's state at
        // its open (it is then read with no read ahead, not stamped, or
        // written with no reservation).
        const bool input_closing =
            failed.name == "fstat" && failed.file == "in.wad" &&
            n > output_opened;
        if (past || failed.name == "pread-ahead" ||
            failed.name == "fallocate" || failed.name == "fchmod" ||
            failed.name == "readlink" || failed.name == "stat" ||
            (failed.name == "fstat" && !input_closing) ||
            n == output_opened) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, clean.out);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(out == clean_out) << "the output differs from the "
                                             "clean one";
            EXPECT_EQ(names_in(dir.root),
                      (std::vector<std::string>{"in.wad", "out.wad", "trace"}))
                << "a file is left beside the output";
            continue;
        }
        EXPECT_TRUE(starts_with(clean.out, r.out))
            << "the console differs from the clean run's:\n" << r.out;
        // Whatever failed, the output's name holds what it held, and no new
        // file is left beside it.
        EXPECT_TRUE(out == old_output) << "the old output changed, or a "
                                          "new one was made";
        EXPECT_EQ(names_in(dir.root), names_before)
            << "a file is left beside the output";
        if (failed.name == "open" || failed.name == "fopen") {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "can't open in.wad !\n\nFor a brief explanation "
                             "of syntax, run tarvelin with no arguments.\n");
            continue;
        }
        if (failed.name == "writable") {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(starts_with(r.err, "can't open out.wad !")) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 2);
        if (input_closing) {
            // The input's state after its last read: the close fails (13).
            EXPECT_EQ(r.err, "file IO error: error closing file in.wad\n");
            continue;
        }
        if (failed.name == "lseek") {
            // A file that seems not to be positioned: its first transfer
            // fails.
            EXPECT_EQ(r.err, failed.file == "in.wad"
                                 ? "file IO error: error reading 12 1-byte "
                                   "entries at 0 from file in.wad\n"
                                 : "file IO error: error writing 1 12-byte "
                                   "entries at 0 to file out.wad\n");
            continue;
        }
        if (is_write(failed)) {
            // The bytes that went: the first half of a descriptor's write
            // at the end of the file, none of one over bytes the file
            // holds, none of a stream's refused piece.
            int64_t went = stream_at[n - 1];
            if (failed.name == "pwritev" && failed.at >= size_before[n - 1])
                went += failed.n / 2;
            size_t before = 0;
            int64_t s = went;
            while (before < t.writes.size() && s >= t.writes[before].bytes())
                s -= t.writes[before++].bytes();
            ASSERT_LT(before, t.writes.size());
            const program_write &w = t.writes[before];
            EXPECT_EQ(r.err, "file IO error: error writing " +
                                 std::to_string(w.count) + " " +
                                 std::to_string(w.size) + "-byte entries at " +
                                 std::to_string(w.at) +
                                 " to file out.wad\n");
        } else {
            EXPECT_TRUE(message_fits(failed, r.err)) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, Faults,
                         testing::Range<size_t>(0, fault_cases().size()));

// An input cut short while it is read, after the first 1 MiB of it was
// read ahead and before the writes from it went out: the next read ahead
// cannot be made, the reads it stood for are made one by one, and the run
// ends with the read of the chunk that the cut falls into (exit code 2,
// no signal), and no output is made.
TEST(Faults, AnInputCutWhileItIsReadEndsWithTheReadOfTheChunkItCut)
{
    wad w;
    w.entries = {lump("DEMO1", counting(3000000)),
                 lump("DEMO2", counting(60000, 5))};
    const bytes input = wad_image(w);
    // DEMO1 at 12 in chunks of 49152 bytes, DEMO2 at 3000012 in one. The
    // first read ahead takes the whole chunks that 1 MiB holds from 12: the
    // chunks before 1032204.
    struct cut_case {
        const char *what;
        int64_t length;    // of the input once cut
        int64_t chunk_at;  // the chunk the read fails in
        uint32_t chunk;    // and its length
    };
    const cut_case cases[] = {
        {"inside the first chunk behind the first read", 1050000, 1032204,
         49152},
        {"at the start of the first chunk behind the first read", 1032204,
         1032204, 49152},
        {"inside a later chunk", 1250000, 1228812, 49152},
        {"at the end of a later chunk, one byte short", 1277963, 1228812,
         49152},
        {"inside the first read: what it holds was read before the cut",
         500000, 1032204, 49152},
        {"inside an entry of one chunk behind a whole one", 3030000, 3000012,
         60000},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.path("in.wad"), input);
        const run_result r = run_program(
            TARVELIN_FAULTS,
            {dir.path("trace"), "cut=" + std::to_string(c.length), "in.wad",
             "out.wad", "v1"},
            dir.root);
        EXPECT_NE(r.exit_code, -1) << "the run ended by a signal";
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err, "file IO error: error reading 1 " +
                             std::to_string(c.chunk) + "-byte entries at " +
                             std::to_string(c.chunk_at) +
                             " from file in.wad\n");
        // The run did not complete: no output.
        EXPECT_EQ(names_in(dir.root),
                  (std::vector<std::string>{"in.wad", "trace"}));
        EXPECT_EQ(read_file(dir.path("in.wad")),
                  bytes(input.begin(), input.begin() + c.length));
        // The first 1 MiB was read ahead, the writes from it went, and
        // the reads behind them were made.
        const trace t = read_trace(dir.path("trace"));
        auto first = [&](const std::string &name, const std::string &file,
                         size_t from) {
            size_t i = from;
            while (i < t.calls.size() &&
                   (t.calls[i].name != name || t.calls[i].file != file))
                i++;
            return i;
        };
        const size_t written = first("pwritev", "out.wad", 0);
        EXPECT_LT(first("pread-ahead", "in.wad", 0), written);
        EXPECT_LT(first("pread", "in.wad", written), t.calls.size())
            << "no chunk was read on its own behind the first read";
    }
}

// A gathered write that the file system takes in part, and then the rest
// of: the write goes on from the byte where it stopped, in whichever piece
// that lies, in pieces of at most 32768 bytes, and the run completes with
// the clean output.
TEST(Faults, AWriteTakenInPartGoesOnWhereItStopped)
{
    wad w;
    w.entries = {lump("DEMO1", counting(100000)), lump("DEMO2", counting(5)),
                 lump("DEMO3", counting(3000, 9))};
    const bytes input = wad_image(w);
    temp_dir dir;
    write_file(dir.path("in.wad"), input);
    const run_result clean = run({"in.wad", "out.wad", "v4"}, dir.root);
    ASSERT_EQ(clean.exit_code, 0);
    const bytes clean_out = read_file(dir.path("out.wad"));
    // The pieces: the header at 0, DEMO1's chunks at 12 and 49164, DEMO2 at
    // 100012, its fill at 100017, DEMO3 at 100020.
    for (long limit : {6L, 12L, 30000L, 49164L, 100012L, 100017L, 100019L}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        unlink(dir.path("out.wad").c_str());
        const run_result r = run_program(
            TARVELIN_FAULTS,
            {dir.path("trace"), "grow=" + std::to_string(limit), "in.wad",
             "out.wad", "v4"},
            dir.root);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, clean.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(read_file(dir.path("out.wad")) == clean_out)
            << "the output differs from the clean one";
        // The write met the limit and went on behind it, in a piece of its
        // own.
        const trace t = read_trace(dir.path("trace"));
        EXPECT_TRUE(std::any_of(t.calls.begin(), t.calls.end(),
                                [&](const backend_call &k) {
                                    return k.name == "pwrite" &&
                                           k.at == limit && k.n <= 32768;
                                }))
            << "no write went on from the limit";
    }
}

namespace {

// Entries of the given sizes in the sections their names give (lumps
// "X...", musics "D_...", sounds "DP..."), their data
// in the file in the order given, gap bytes behind each that no entry
// holds. With reversed, the directory lists them in the reverse order.
struct sized_entry {
    std::string name;
    size_t size;
    size_t gap;  // bytes behind it that no entry holds
};

bytes layout_wad(const std::vector<sized_entry> &entries, bool reversed)
{
    bytes data;
    std::vector<entry> listed;
    unsigned seed = 0;
    for (const sized_entry &e : entries) {
        entry d = lump(e.name);
        d.offset = (int32_t)(12 + data.size());
        d.size = (int32_t)e.size;
        const bytes b = counting(e.size, seed++);
        data.insert(data.end(), b.begin(), b.end());
        data.insert(data.end(), e.gap, 0xEE);
        listed.push_back(d);
    }
    if (reversed)
        std::reverse(listed.begin(), listed.end());
    wad w;
    w.entries = listed;
    w.dir_offset = (int32_t)(12 + data.size());
    bytes image = wad_image(w);  // the header and the directory, no data
    bytes out(image.begin(), image.begin() + 12);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), image.begin() + 12, image.end());
    return out;
}

}  // namespace

// The input's entries are read as the writer planned them: every data byte
// read is read ahead, at most once, and is a byte of an entry (or one of
// the at most three bytes that align one, between two read together), so
// that the bytes read are the bytes copied whatever the order of the
// entries; the chunks of a buffer's worth of entries go out together.
TEST(Faults, TheReadsTakeTheBytesOfThePlannedEntriesOnly)
{
    std::vector<sized_entry> small, aligned, sections;
    for (int k = 0; k < 300; k++) {
        char name[9];
        snprintf(name, sizeof name, "X%04d", k);
        small.push_back({name, (size_t)(1 + (k * 37) % 3000), 0});
    }
    for (int k = 0; k < 40; k++) {
        char name[9];
        snprintf(name, sizeof name, "X%04d", k);
        aligned.push_back({name, (size_t)(1 + k * 101),
                           (size_t)(k % 6 == 5 ? 100 : k % 5)});
    }
    sections = {{"X0001", 70000, 0}, {"D_A", 5000, 2},   {"DPA", 4096, 0},
                {"X0002", 1500000, 0}, {"D_B", 1, 7}, {"DPB", 4096, 0},
                {"X0003", 300000, 0}};
    struct read_case {
        const char *what;
        std::vector<sized_entry> entries;
        bool reversed;
        size_t most_data_writes;  // of gathered writes that hold entry data
    };
    const read_case cases[] = {
        {"300 small entries listed in reverse", small, true, 1},
        {"300 small entries in order", small, false, 1},
        {"entries apart by their alignment, by 4 and by 100 bytes", aligned,
         false, 1},
        {"the same listed in reverse", aligned, true, 1},
        {"sections out of order, an entry larger than the buffer", sections,
         false, 4},
        {"the same listed in reverse", sections, true, 4},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const bytes input = layout_wad(c.entries, c.reversed);
        write_file(dir.path("in.wad"), input);
        const run_result r = run_program(
            TARVELIN_FAULTS, {dir.path("trace"), "0", "in.wad", "out.wad"},
            dir.root);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const run_result product = run({"in.wad", "out.wad"}, dir.root);
        EXPECT_EQ(r.out, product.out);
        // Which input bytes an entry holds, and which align one.
        const int64_t dir_offset = read32(input, 8);
        std::vector<int> holder(input.size(), 0);  // 1 entry, 2 alignment
        int64_t at = 12, copied = 0;
        for (const sized_entry &e : c.entries) {
            for (size_t i = 0; i < e.size; i++)
                holder[at + i] = 1;
            for (size_t i = 0; i < e.gap && e.gap <= 3; i++)
                holder[at + e.size + i] = 2;
            at += e.size + e.gap;
            copied += e.size;
        }
        std::vector<int> times_read(input.size(), 0);
        int64_t read = 0;
        size_t data_writes = 0;
        const int64_t out_dir = read32(read_file(dir.path("out.wad")), 8);
        for (const backend_call &k : read_trace(dir.path("trace")).calls) {
            if (k.name == "pwritev" && k.n > 12 && k.at < out_dir)
                data_writes++;
            if (k.file != "in.wad" || (k.name != "pread" &&
                                       k.name != "pread-ahead"))
                continue;
            if (k.at == 0 || k.at >= dir_offset)
                continue;  // the header's read, the directory's
            EXPECT_EQ(k.name, "pread-ahead") << "at " << k.at;
            read += k.n;
            for (int64_t i = k.at; i < k.at + k.n; i++)
                times_read[i]++;
        }
        for (int64_t i = 12; i < dir_offset; i++) {
            ASSERT_LE(times_read[i], 1) << "byte " << i << " read twice";
            ASSERT_TRUE(times_read[i] == 0 || holder[i] != 0)
                << "byte " << i << " read, which no entry holds";
            ASSERT_TRUE(holder[i] != 1 || times_read[i] == 1)
                << "byte " << i << " of an entry not read ahead";
        }
        EXPECT_LE(read, copied + 3 * (int64_t)c.entries.size());
        EXPECT_LE(data_writes, c.most_data_writes);
    }

    // An entry that the file ends inside of: what the file holds of it is
    // read ahead, and nothing past the file's end; the chunk that the end
    // falls into is read on its own, and fails.
    temp_dir dir;
    wad w;
    // DEMO2's first chunk of 49152 bytes lies in the file, the second not.
    w.entries = {lump("DEMO1", counting(5000)),
                 lump("DEMO2", counting(60000, 7))};
    w.entries[1].size = 100000;
    const bytes input = wad_image(w);
    write_file(dir.path("in.wad"), input);
    const run_result r = run_program(
        TARVELIN_FAULTS, {dir.path("trace"), "0", "in.wad", "out.wad"},
        dir.root);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "file IO error: error reading 1 49152-byte entries at "
                     "54164 from file in.wad\n");
    size_t ahead = 0, alone = 0;
    for (const backend_call &k : read_trace(dir.path("trace")).calls) {
        if (k.file != "in.wad")
            continue;
        if (k.name == "pread-ahead") {
            ahead++;
            EXPECT_LE(k.at + k.n, (int64_t)input.size())
                << "a read ahead past the file's end";
        }
        if (k.name == "pread" && k.at == 54164)
            alone++;
    }
    EXPECT_GE(ahead, 1u);
    EXPECT_GE(alone, 1u) << "the chunk that the end falls into";
}

// A disk nearly full, which refuses a large write whole where it still
// takes smaller ones: the descriptors go on in pieces of at most 32768
// bytes once a write was refused, so that the run stops at the same write
// as over the streams, whose pieces are that small, with the same message;
// the stream back end is the yardstick. (Without
// the planned reads, which the streams do not make, the writes are gathered
// otherwise, and the console may show other lines before the message.)
TEST(Faults, ANearlyFullDiskStopsTheRunWhereTheStreamsStop)
{
    entry_data entries;
    const bytes input = large_wad(&entries);
    temp_dir dir;
    write_file(dir.path("in.wad"), input);
    for (long room : {100L, 70000L, 1000000L, 1300000L}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        run_result r[2];
        const char *harness[2] = {TARVELIN_FAULTS, TARVELIN_FAULTS_STDIO};
        for (int k = 0; k < 2; k++) {
            r[k] = run_program(harness[k],
                               {dir.path("trace"),
                                "full=" + std::to_string(room), "in.wad",
                                "out.wad", "v1"},
                               dir.root);
            EXPECT_EQ(names_in(dir.root),
                      (std::vector<std::string>{"in.wad", "trace"}));
        }
        EXPECT_EQ(r[0].exit_code, 2);
        EXPECT_EQ(r[0].exit_code, r[1].exit_code);
        EXPECT_EQ(r[0].err, r[1].err);
    }
}

// A run stopped from outside as its 2nd, a middle or its last data write is
// about to go, over an old output that is a copy of the input (as after
// "cp mod.wad mod.bak; tarvelin mod.bak mod.wad") and over none: the
// output's name holds the old output byte for byte, or nothing, and the
// directory holds no other new file. SIGKILL stands for any stop that
// nothing can catch (a power cut too): the new output is an unnamed file,
// which the system frees with the process. Where the system makes no
// unnamed file, the new output is named, and SIGINT, SIGTERM, SIGHUP and
// SIGPIPE remove it before they end the run; SIGKILL leaves that one
// file.
TEST(Faults, ARunStoppedBeforeItsEndLeavesTheOldOutput)
{
    entry_data entries;
    const bytes input = large_wad(&entries);
    temp_dir dir;
    write_file(dir.path("in.wad"), input);
    const run_result clean = run_program(
        TARVELIN_FAULTS, {dir.path("trace"), "0", "in.wad", "out.wad"},
        dir.root);
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    ASSERT_EQ(unlink(dir.path("out.wad").c_str()), 0);
    // The gathered writes, the header's at the end aside.
    size_t data_writes = 0;
    for (const backend_call &k : read_trace(dir.path("trace")).calls)
        if (k.name == "pwritev")
            data_writes++;
    ASSERT_GE(data_writes, 5u);
    data_writes--;
    struct stop_case {
        const char *signal;  // the harness's word for it
        int number;
        bool named;  // the system makes no unnamed file
        std::vector<size_t> at;
    };
    const std::vector<size_t> every = {2, data_writes / 2 + 1, data_writes};
    const stop_case cases[] = {
        {"kill", SIGKILL, false, every},
        {"int", SIGINT, false, {data_writes / 2 + 1}},
        {"pipe", SIGPIPE, false, {data_writes / 2 + 1}},
        {"int", SIGINT, true, {2, data_writes / 2 + 1}},
        {"pipe", SIGPIPE, true, {data_writes / 2 + 1}},
    };
    for (const stop_case &c : cases) {
        for (size_t n : c.at) {
            for (int with_old : {1, 0}) {
                SCOPED_TRACE(std::string(c.signal) + " at write " +
                             std::to_string(n) +
                             (c.named ? ", a named new file" : "") +
                             (with_old ? ", over an old output" : ""));
                if (with_old)
                    write_file(dir.path("out.wad"), input);
                if (c.named)
                    setenv("TARVELIN_FAULTS_NAMED", "1", 1);
                const run_result r = run_program(
                    TARVELIN_FAULTS,
                    {dir.path("trace"), std::string(c.signal) + "=" +
                                            std::to_string(n),
                     "in.wad", "out.wad"},
                    dir.root);
                unsetenv("TARVELIN_FAULTS_NAMED");
                EXPECT_EQ(r.exit_code, -1) << "the run was not stopped";
                EXPECT_EQ(r.signal, c.number);
                std::vector<std::string> names = {"in.wad", "trace"};
                if (with_old) {
                    names = {"in.wad", "out.wad", "trace"};
                    EXPECT_TRUE(read_file(dir.path("out.wad")) == input)
                        << "the old output changed";
                }
                EXPECT_EQ(names_in(dir.root), names)
                    << "a new file is left beside the output";
                EXPECT_EQ(read_file(dir.path("in.wad")), input);
                unlink(dir.path("out.wad").c_str());
            }
        }
    }
}

// Every allocation of a run made to fail in turn (the sample with every
// rebuild and every message, over an old output): the run ends with the
// layer's message for the allocation (exit code 2), its console up to there
// is the clean run's, and the output's name keeps the old output, with no
// new file beside it.
TEST(Faults, EveryFailedAllocationEndsTheRunAndLeavesTheOutput)
{
    temp_dir dir;
    const bytes input = read_file(TARVELIN_SAMPLE);
    write_file(dir.path("in.wad"), input);
    const std::vector<std::string> options = {"+rb", "+pb", "+pp", "v4"};
    auto run_failing = [&](long n) {
        std::vector<std::string> args = {dir.path("trace"),
                                         "alloc=" + std::to_string(n),
                                         "in.wad", "out.wad"};
        args.insert(args.end(), options.begin(), options.end());
        return run_program(TARVELIN_FAULTS, args, dir.root);
    };
    const bytes old = counting(5000, 8);
    write_file(dir.path("out.wad"), old);
    const run_result clean = run_failing(0);
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    const bytes traced = read_file(dir.path("trace"));
    const std::string text(traced.begin(), traced.end());
    const size_t noted = text.rfind("allocations ");
    ASSERT_NE(noted, std::string::npos);
    long count = 0;
    ASSERT_EQ(sscanf(text.c_str() + noted, "allocations %ld", &count), 1);
    ASSERT_GE(count, 20);
    for (long n = 1; n <= count; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        write_file(dir.path("out.wad"), old);
        const run_result r = run_failing(n);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(starts_with(r.err, "out of memory: error ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(starts_with(clean.out, r.out))
            << "the console differs from the clean run's:\n" << r.out;
        EXPECT_TRUE(read_file(dir.path("out.wad")) == old);
        EXPECT_EQ(names_in(dir.root),
                  (std::vector<std::string>{"in.wad", "out.wad", "trace"}));
    }
}

// The input written over in place by another program while the run reads
// it, after a part of it was read and written: the run ends at the input's
// close with the message that it changed (exit code 2), and the output's
// name keeps its old output, for what was read may be a mix of the input's
// old and new bytes. Its size stays as it was, so nothing fails before.
TEST(Faults, AnInputRewrittenWhileItIsReadFailsTheRun)
{
    entry_data entries;
    const bytes input = large_wad(&entries);
    temp_dir dir;
    const bytes old = counting(1000, 3);
    for (long n : {1L, 3L}) {
        SCOPED_TRACE("rewritten before write " + std::to_string(n));
        write_file(dir.path("in.wad"), input);
        write_file(dir.path("out.wad"), old);
        const run_result r = run_program(
            TARVELIN_FAULTS,
            {dir.path("trace"), "rewrite=" + std::to_string(n), "in.wad",
             "out.wad", "v1"},
            dir.root);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err,
                  "file IO error: file in.wad changed while it was read\n");
        EXPECT_TRUE(read_file(dir.path("out.wad")) == old);
        EXPECT_EQ(names_in(dir.root),
                  (std::vector<std::string>{"in.wad", "out.wad", "trace"}));
    }
}

// A full disk: the output on a file system of 1 MiB (a tmpfs mounted here,
// which takes root; the test is skipped where it cannot be mounted). The
// run ends with the write whose bytes were refused, whether the write's
// reservation failed for want of room or failed outright, and the output's
// name keeps what it held: nothing, or an old output byte for byte (which
// keeps its room until the new one would replace it).
TEST(Faults, AFullDiskEndsTheRunAtTheRefusedWriteWithOrWithoutAReservation)
{
    temp_dir dir;
    const std::string full = dir.path("full");
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    // Unmounted however the test ends, before its directory is removed.
    struct unmount_at_end {
        std::string at;
        ~unmount_at_end() { EXPECT_EQ(umount(at.c_str()), 0); }
    } unmount{full};
    struct full_case {
        const char *what;
        int32_t second_at;  // where DEMO2's 600000 bytes lie in the input
    };
    // Either way the output holds DEMO1 at 12 and DEMO2 at 600012, and the
    // 1 MiB ends in DEMO2's chunk of 49152 bytes at 1042380, in a gathered
    // write whose reservation finds too little room; with an old output of
    // 300000 bytes beside it, in its chunk at 698316.
    const full_case cases[] = {
        {"two entries of 600000 bytes", 600012},
        {"one entry of 600000 bytes listed twice", 12},
    };
    for (const full_case &c : cases) {
        SCOPED_TRACE(c.what);
        wad w;
        entry second = lump("DEMO2", counting(600000, 2));
        if (c.second_at == 12) {
            // A second directory record for DEMO1's bytes.
            second = lump("DEMO2");
            second.offset = 12;
            second.size = 600000;
        }
        w.entries = {lump("DEMO1", counting(600000, 1)), second};
        const bytes input = wad_image(w);
        write_file(dir.path("in.wad"), input);
        auto refused_at = [](long at) {
            return "file IO error: error writing 1 49152-byte entries at " +
                   std::to_string(at) + " to file full/out.wad\n";
        };
        const std::string out =
            banner() + "opened in.wad ok;\nopened full/out.wad ok;\n" +
            "reading input directory (2 entries)...\n"
            "sorting input directory...\n"
            "writing output file data (2 entries)...\n";

        const bytes old = counting(300000, 4);
        auto check = [&](const run_result &r, bool with_old = false) {
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.out, out);
            EXPECT_EQ(r.err, refused_at(with_old ? 698316 : 1042380));
            if (with_old) {
                EXPECT_TRUE(read_file(full + "/out.wad") == old);
                EXPECT_EQ(names_in(full), std::vector<std::string>{"out.wad"});
            } else {
                EXPECT_TRUE(names_in(full).empty()) << "a file is left";
            }
            unlink((full + "/out.wad").c_str());
        };
        // The program; the harness failing no call; then failing the
        // reservation.
        {
            SCOPED_TRACE("the program");
            check(run({"in.wad", "full/out.wad"}, dir.root));
        }
        {
            SCOPED_TRACE("the program, over an old output");
            write_file(full + "/out.wad", old);
            check(run({"in.wad", "full/out.wad"}, dir.root), true);
        }
        const std::string trace = dir.path("trace");
        {
            SCOPED_TRACE("the harness");
            check(run_program(TARVELIN_FAULTS,
                              {trace, "0", "in.wad", "full/out.wad"},
                              dir.root));
        }
        const std::vector<backend_call> calls = read_trace(trace).calls;
        size_t reservation = 0;
        while (reservation < calls.size() &&
               calls[reservation].name != "fallocate")
            reservation++;
        ASSERT_LT(reservation, calls.size()) << "no reservation was tried";
        SCOPED_TRACE("the reservation failed");
        check(run_program(TARVELIN_FAULTS,
                          {trace, std::to_string(reservation + 1), "in.wad",
                           "full/out.wad"},
                          dir.root));
    }
}

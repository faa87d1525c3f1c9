// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The file layer where its fast paths meet their limits: files that cannot
// be positioned, a device that refuses every write, entry data that ends at,
// just before and just after a 32768-byte piece, and an output on another
// file system than the input. Each run is checked for its exit code, its
// whole console text, the output's bytes and the input's.
#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "wadtest.h"

#ifndef TARVELIN_SAMPLE
#error "TARVELIN_SAMPLE must name examples/sample.wad"
#endif

using namespace wadtest;

namespace {

struct console {
    int exit_code;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Runs tarvelin with args inside dir, its standard input on in_fd and, when
// extra_fd is not -1, that descriptor as descriptor 3. The console goes to
// files, so that nothing the program does to its own descriptors can hang
// the test.
console run_with_fds(const temp_dir &dir, const std::vector<std::string> &args,
                     int in_fd, int extra_fd = -1)
{
    const std::string out = dir.path("stdout"), err = dir.path("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
            (in_fd >= 0 && dup2(in_fd, 0) < 0) ||
            (extra_fd >= 0 && dup2(extra_fd, 3) < 0) ||
            chdir(dir.root.c_str()) != 0)
            _exit(126);
        exec_program(binary(), args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out),
            slurp(err)};
}

// What a pipe still holds, read without waiting.
bytes drain(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    bytes b;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        b.insert(b.end(), buf, buf + n);
    return b;
}

std::string opened(const std::string &name)
{
    return "opened " + name + " ok;\n";
}

bytes counting(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + i / 251);
    return b;
}

}  // namespace

// A pipe, a FIFO or a terminal cannot be positioned: as input, the first
// read of the header fails and nothing is taken from it; as output, the
// first write fails and nothing goes into it. Both end with the layer's
// read or write failure naming the file, exit code 2, never the program
// error of a failed position query.
TEST(FileLayer, FilesThatCannotBePositioned)
{
    const bytes sample = read_file(TARVELIN_SAMPLE);
    ASSERT_GT(sample.size(), 12u);
    ASSERT_LT(sample.size(), 60000u) << "the sample must fit a pipe";
    const std::string read_err =
        "file IO error: error reading 12 1-byte entries at 0 from file ";
    const std::string write_err =
        "file IO error: error writing 1 12-byte entries at 0 to file ";

    enum kind { PIPE_STDIN, PIPE_FD, FIFO, TERMINAL };
    struct fd_case {
        const char *what;
        kind how;
        bool as_output;
    };
    const fd_case cases[] = {
        {"a pipe on standard input, named /dev/stdin", PIPE_STDIN, false},
        {"a pipe named by its descriptor, as <(...) gives it", PIPE_FD,
         false},
        {"a FIFO as input", FIFO, false},
        {"a terminal as input", TERMINAL, false},
        {"a pipe named by its descriptor as output, as >(...) gives it",
         PIPE_FD, true},
        {"a FIFO as output", FIFO, true},
        {"a terminal as output", TERMINAL, true},
    };
    for (const fd_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.path("in.wad"), sample);
        // reader: where the test sees what is left in (or sent to) the file;
        // child_fd: what the program gets as descriptor 0 or 3.
        int reader = -1, child_fd = -1, writer = -1;
        std::string name;
        if (c.how == PIPE_STDIN || c.how == PIPE_FD) {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            reader = p[0];
            writer = p[1];
            child_fd = c.as_output ? writer : reader;
            name = c.how == PIPE_STDIN ? "/dev/stdin" : "/dev/fd/3";
        } else if (c.how == FIFO) {
            name = dir.path("fifo");
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            // Held open both ways, so that the program's open never waits.
            reader = open(name.c_str(), O_RDWR);
            writer = reader;
            ASSERT_GE(reader, 0);
        } else {
            reader = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(grantpt(reader), 0);
            ASSERT_EQ(unlockpt(reader), 0);
            name = ptsname(reader);
            // The terminal itself is opened by name; nothing is typed.
            writer = -1;
        }
        if (!c.as_output && writer >= 0) {
            ASSERT_EQ(write(writer, sample.data(), sample.size()),
                      (ssize_t)sample.size());
        }
        std::vector<std::string> args =
            c.as_output ? std::vector<std::string>{"in.wad", name}
                        : std::vector<std::string>{name, "out.wad"};
        const int stdin_fd = c.how == PIPE_STDIN ? child_fd : -1;
        const int fd3 = c.how == PIPE_FD ? child_fd : -1;
        console r = run_with_fds(dir, args, stdin_fd, fd3);
        EXPECT_EQ(r.exit_code, 2);
        if (c.as_output) {
            EXPECT_EQ(r.out, banner() + opened("in.wad") + opened(name));
            EXPECT_EQ(r.err, write_err + name + "\n");
            EXPECT_EQ(drain(reader), bytes()) << "bytes reached the output";
        } else {
            EXPECT_EQ(r.out, banner() + opened(name));
            EXPECT_EQ(r.err, read_err + name + "\n");
            if (c.how != TERMINAL) {
                EXPECT_EQ(drain(reader), sample) << "the input was consumed";
            }
            EXPECT_FALSE(file_exists(dir.path("out.wad")));
        }
        EXPECT_EQ(read_file(dir.path("in.wad")), sample);
        close(reader);
        if (writer >= 0 && writer != reader)
            close(writer);
    }
}

// A FIFO that no one reads, as the output: the open fails at once with the
// refusal of a file that cannot be opened (exit code 1) instead of waiting
// for a reader, and the FIFO gets nothing. (Stopped by an alarm after 10 s
// where the open waits.)
TEST(FileLayer, AFifoWithNoReaderCannotBeOpened)
{
    temp_dir dir;
    const bytes sample = read_file(TARVELIN_SAMPLE);
    write_file(dir.path("in.wad"), sample);
    ASSERT_EQ(mkfifo(dir.path("out.wad").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(dir.path("stdout").c_str(), O_WRONLY | O_CREAT, 0644);
        int e = open(dir.path("stderr").c_str(), O_WRONLY | O_CREAT, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
            chdir(dir.root.c_str()) != 0)
            _exit(126);
        alarm(10);
        exec_program(binary(), {"in.wad", "out.wad"});
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double seconds = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - started)
                               .count();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(slurp(dir.path("stdout")), banner() + opened("in.wad"));
    EXPECT_EQ(slurp(dir.path("stderr")),
              "can't open out.wad !\n\nFor a brief explanation of syntax, "
              "run tarvelin with no arguments.\n");
    EXPECT_EQ(read_file(dir.path("in.wad")), sample);
}

// A device that refuses every write: writes are gathered and go out
// together, and the first one whose bytes were refused is the header's
// placeholder, whatever the data. Here the gathered writes go out when the
// input is closed, behind the data writer's lines and before the
// directory's.
TEST(FileLayer, OutputOnAFullDevice)
{
    wad two;
    two.entries = {lump("DEMO1", counting(20000)),
                   lump("DEMO2", counting(20000)), lump("DEMO3", counting(5))};
    struct full_case {
        const char *what;
        bytes input;
        std::string reading;  // the sorting lines
        std::string writing;  // the data writer's lines
        std::string err;
    };
    const std::string header_refused =
        "file IO error: error writing 1 12-byte entries at 0 to file "
        "/dev/full\n";
    const full_case cases[] = {
        {"the sample", read_file(TARVELIN_SAMPLE),
         "reading input directory (60 entries)...\n"
         "sorting input directory...\n"
         "duplicate entry: PNAMES\n"
         "duplicate entry: E1M1\n"
         "writing output file data (48 entries)...\n",
         "sound entry DSPISTOL truncated\n"
         "WARNING: picture M_STUB is too short -- not processed\n",
         header_refused},
        {"two lumps of 20000 bytes", wad_image(two),
         "reading input directory (3 entries)...\n"
         "sorting input directory...\n"
         "writing output file data (3 entries)...\n",
         "", header_refused},
    };
    for (const full_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.path("in.wad"), c.input);
        run_result r = run({"in.wad", "/dev/full"}, dir.root);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner() + opened("in.wad") + opened("/dev/full") +
                             c.reading + c.writing);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir.path("in.wad")), c.input);
    }
}

// An unchanged entry whose data the file ends inside of: the copy fails in
// the chunk that the end falls into, whether the end lies on a 32768-byte
// piece boundary of that chunk's read, one byte before or one byte after
// it, and no output is made. The chunks come
// from large reads of the input ahead of them, which hold only what the
// file holds; the result must be what reading and writing each chunk gave.
TEST(FileLayer, DataThatEndsAtAPieceBoundary)
{
    struct boundary_case {
        const char *what;
        int32_t declared;  // the entry's size in the directory
        size_t present;    // bytes from the entry's start to the file's end
        std::string err;
    };
    const std::string read = "file IO error: error reading ";
    const boundary_case cases[] = {
        {"one 65532-byte chunk, the end one byte before its first piece's",
         65532, 32767, read + "1 65532-byte entries at 12 from file in.wad\n"},
        {"one 65532-byte chunk, the end at its first piece's", 65532, 32768,
         read + "1 65532-byte entries at 12 from file in.wad\n"},
        {"one 65532-byte chunk, the end one byte after its first piece's",
         65532, 32769, read + "1 65532-byte entries at 12 from file in.wad\n"},
        {"49152-byte chunks, one byte before the second chunk's piece",
         200000, 49152 + 32767,
         read + "1 49152-byte entries at 49164 from file in.wad\n"},
        {"49152-byte chunks, at the second chunk's piece", 200000,
         49152 + 32768,
         read + "1 49152-byte entries at 49164 from file in.wad\n"},
        {"49152-byte chunks, one byte after the second chunk's piece",
         200000, 49152 + 32769,
         read + "1 49152-byte entries at 49164 from file in.wad\n"},
        {"one byte before the third chunk", 200000, 98303,
         read + "1 49152-byte entries at 49164 from file in.wad\n"},
        {"at the third chunk", 200000, 98304,
         read + "1 49152-byte entries at 98316 from file in.wad\n"},
        {"one byte into the third chunk", 200000, 98305,
         read + "1 49152-byte entries at 98316 from file in.wad\n"},
        {"eleven chunks copied, the end one byte before the twelfth's piece",
         2000000, 11 * 49152 + 32767,
         read + "1 49152-byte entries at 540684 from file in.wad\n"},
        {"eleven chunks copied, the end at the twelfth's piece", 2000000,
         11 * 49152 + 32768,
         read + "1 49152-byte entries at 540684 from file in.wad\n"},
        {"eleven chunks copied, the end one byte after the twelfth's piece",
         2000000, 11 * 49152 + 32769,
         read + "1 49152-byte entries at 540684 from file in.wad\n"},
        {"the remainder of 200000 bytes, one byte short", 200000, 199999,
         read + "1 3392-byte entries at 196620 from file in.wad\n"},
    };
    for (const boundary_case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        // The entry's data, then the one 16-byte directory record, which
        // the file ends with.
        const bytes data = counting(c.present - 16);
        bytes input = text("PWAD");
        add32(input, 1);
        add32(input, (uint32_t)(12 + data.size()));
        input.insert(input.end(), data.begin(), data.end());
        add32(input, 12);
        add32(input, (uint32_t)c.declared);
        for (char ch : std::string("DEMO1\0\0\0", 8))
            input.push_back((uint8_t)ch);
        write_file(dir.path("in.wad"), input);
        run_result r = run({"in.wad", "out.wad", "v1"}, dir.root);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(dir.path("out.wad")));
        EXPECT_EQ(read_file(dir.path("in.wad")), input);
    }
}

// An output on another file system than the input gets the same output,
// console and exit code as one beside it.
TEST(FileLayer, AnOutputOnAnotherFileSystem)
{
    struct stat shm;
    if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode))
        GTEST_SKIP() << "no /dev/shm";
    temp_dir dir;
    char other_dir[] = "/dev/shm/tarvelin-test-XXXXXX";
    ASSERT_NE(mkdtemp(other_dir), nullptr);
    const std::string other = std::string(other_dir) + "/out.wad";
    struct stat here, there;
    ASSERT_EQ(stat(dir.root.c_str(), &here), 0);
    ASSERT_EQ(stat(other_dir, &there), 0);
    if (here.st_dev == there.st_dev) {
        rmdir(other_dir);
        GTEST_SKIP() << "/dev/shm is on the test directory's file system";
    }
    // Entries of several chunks read ahead from the input, between pictures
    // and small ones that go through the layer's buffer.
    wad w;
    w.entries = {lump("DEMO1", counting(600000)), lump("DEMO2", counting(5)),
                 lump("DEMO3", counting(70000)),
                 lump("TITLEPIC", picture(1, 1, 0, 0, {{{0, {7}}}})),
                 lump("DEMO4", counting(1000000))};
    const bytes input = wad_image(w);
    write_file(dir.path("in.wad"), input);
    run_result same = run({"in.wad", "out.wad", "v4"}, dir.root);
    run_result across = run({"in.wad", other, "v4"}, dir.root);
    const bytes got = read_file(other);
    unlink(other.c_str());
    rmdir(other_dir);
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(across.exit_code, 0);
    std::string console = same.out;
    const std::string out_line = "opened out.wad ok;\n";
    console.replace(console.find(out_line), out_line.size(), opened(other));
    EXPECT_EQ(across.out, console);
    EXPECT_EQ(across.err, "");
    EXPECT_EQ(got, read_file(dir.path("out.wad")));
    EXPECT_EQ(read_file(dir.path("in.wad")), input);
}

// An output that exists already is replaced whole: whatever it held
// (longer than the new one by a byte or by megabytes, shorter, the same
// bytes), it ends up holding exactly what a run into a new file writes,
// with no space reserved past its end, and its permission bits and owner
// (on POSIX systems); its other hard links keep the old bytes. An output that is a symbolic link
// replaces the file it leads to and stays a link. A run that does not
// complete, refused or failed, before or after the output's open, leaves
// the old output byte for byte, and no other file.
TEST(FileLayer, AnOldOutputIsReplacedWhole)
{
    temp_dir dir;
    wad w;
    w.entries = {lump("DEMO1", counting(600000)), lump("DEMO2", counting(5)),
                 lump("TITLEPIC", picture(1, 1, 0, 0, {{{0, {7}}}})),
                 lump("DEMO3", counting(1100000))};
    const bytes input = wad_image(w);
    write_file(dir.path("in.wad"), input);
    const run_result fresh = run({"in.wad", "new.wad", "v4"}, dir.root);
    ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
    const bytes want = read_file(dir.path("new.wad"));
    ASSERT_EQ(unlink(dir.path("new.wad").c_str()), 0);
    struct old_case {
        const char *what;
        bytes old;
        mode_t mode;
    };
    const old_case cases[] = {
        {"one byte longer", counting(want.size() + 1), 0604},
        {"megabytes longer", counting(want.size() + 5000000), 0640},
        {"shorter", counting(want.size() / 3), 0664},
        {"empty", {}, 0600},
        {"the same bytes", want, 0444},
    };
    auto console_for = [&](const std::string &name) {
        std::string console = fresh.out;
        console.replace(console.find(opened("new.wad")),
                        opened("new.wad").size(), opened(name));
        return console;
    };
    for (const old_case &c : cases) {
        for (int through_link : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) +
                         (through_link ? ", named through a symbolic link" : ""));
            write_file(dir.path("out.wad"), c.old);
            // Another owner, where the test may give one (as root), which
            // the program then may keep.
            const bool owned = geteuid() == 0 && !program_is_script();
            if (owned) {
                ASSERT_EQ(chown(dir.path("out.wad").c_str(), 1234, 5678), 0);
            }
            ASSERT_EQ(chmod(dir.path("out.wad").c_str(), c.mode), 0);
            ASSERT_EQ(link(dir.path("out.wad").c_str(),
                           dir.path("hard.wad").c_str()),
                      0);
            if (through_link) {
                ASSERT_EQ(symlink("out.wad", dir.path("soft.wad").c_str()), 0);
            }
            const std::string name = through_link ? "soft.wad" : "out.wad";
            const run_result r = run({"in.wad", name, "v4"}, dir.root);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, console_for(name));
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(read_file(dir.path("out.wad")) == want);
            EXPECT_TRUE(read_file(dir.path("hard.wad")) == c.old)
                << "another hard link of the old output changed";
            EXPECT_FALSE(space_past_end(dir.path("out.wad")));
            struct stat st;
            ASSERT_EQ(stat(dir.path("out.wad").c_str(), &st), 0);
            // Windows and WASI keep no POSIX permission bits.
            if (!program_is_script()) {
                EXPECT_EQ(st.st_mode & 07777, c.mode);
            }
            if (owned) {
                EXPECT_EQ(st.st_uid, 1234u);
                EXPECT_EQ(st.st_gid, 5678u);
            }
            if (through_link) {
                ASSERT_EQ(lstat(dir.path("soft.wad").c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
            }
            std::vector<std::string> names = {"hard.wad", "in.wad", "out.wad"};
            if (through_link)
                names.push_back("soft.wad");
            EXPECT_EQ(names_in(dir.root), names);
            unlink(dir.path("hard.wad").c_str());
            unlink(dir.path("soft.wad").c_str());
        }
    }
    // Runs that do not complete: refused before the output's open,
    // refused for marker syntax after it, and failed reading the input.
    wad syntax;
    syntax.entries = {lump("FF_START"), lump("FLOOR7_1", counting(4096)),
                      lump("F_END")};
    wad cut = w;
    cut.entries[3].size = 2000000;
    write_file(dir.path("bad.wad"), counting(100));
    write_file(dir.path("syntax.wad"), wad_image(syntax));
    write_file(dir.path("cut.wad"), wad_image(cut));
    const bytes old = counting(want.size() + 10);
    for (const char *input_name : {"bad.wad", "syntax.wad", "cut.wad"}) {
        SCOPED_TRACE(input_name);
        write_file(dir.path("out.wad"), old);
        const std::vector<std::string> before = names_in(dir.root);
        const run_result r = run({input_name, "out.wad", "v1"}, dir.root);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_TRUE(read_file(dir.path("out.wad")) == old);
        EXPECT_EQ(names_in(dir.root), before) << "a new file is left";
    }
}

// Two runs that write one output at once, each from an input of its own:
// the output is always one run's whole output, never a mix of the two, and
// no new file is left beside it.
TEST(FileLayer, TwoRunsIntoOneOutputLeaveOneRunsOutput)
{
    temp_dir dir;
    bytes outputs[2];
    for (int k = 0; k < 2; k++) {
        wad w;
        for (int i = 0; i < 600; i++) {
            char name[9];
            snprintf(name, sizeof name, "L%04d", i);
            bytes data = counting(4000 + 16 * (size_t)k);
            data[0] = (uint8_t)i;
            data[1] = (uint8_t)k;
            w.entries.push_back(lump(name, data));
        }
        const std::string in = "in" + std::to_string(k) + ".wad";
        write_file(dir.path(in), wad_image(w));
        const run_result r = run({in, "alone.wad", "v0"}, dir.root);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        outputs[k] = read_file(dir.path("alone.wad"));
    }
    ASSERT_EQ(unlink(dir.path("alone.wad").c_str()), 0);
    const std::string both = "cd '" + dir.root + "' && ('" + binary() +
                             "' in0.wad same.wad v0 & '" + binary() +
                             "' in1.wad same.wad v0 & wait) >/dev/null 2>&1";
    int seen[2] = {0, 0};
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(std::system(both.c_str()), 0);
        const bytes got = read_file(dir.path("same.wad"));
        const int which = got == outputs[0] ? 0 : got == outputs[1] ? 1 : -1;
        ASSERT_NE(which, -1) << "the output is neither run's";
        seen[which]++;
        EXPECT_EQ(names_in(dir.root),
                  (std::vector<std::string>{"in0.wad", "in1.wad", "same.wad"}));
    }
    RecordProperty("first run's output", seen[0]);
    RecordProperty("second run's output", seen[1]);
}

// The input named again as the output through a view that shows the same
// file under other device numbers: a FUSE mount (bindfs) and an overlay,
// from either side. The run is refused as for the same file, before
// anything is written, and the input stays as it was. (Mounting takes
// root and the tools; a view that cannot be made is skipped.)
TEST(FileLayer, AnInputNamedAgainThroughAnotherViewIsRefused)
{
    temp_dir dir;
    const bytes input = read_file(TARVELIN_SAMPLE);
    for (const char *d : {"src", "view", "lower", "upper", "work", "merged"})
        ASSERT_EQ(mkdir(dir.path(d).c_str(), 0755), 0);
    struct view_case {
        const char *what;
        std::string mount;    // the command that makes the view
        std::string unmount;  // and the one that takes it away
        const char *in;       // the input's name and the output's
        const char *out;
    };
    const std::string root = "'" + dir.root + "/";
    const view_case cases[] = {
        {"bindfs", "bindfs " + root + "src' " + root + "view'",
         "fusermount -u " + root + "view'", "view/x.wad", "src/x.wad"},
        {"bindfs, the other way", "bindfs " + root + "src' " + root + "view'",
         "fusermount -u " + root + "view'", "src/x.wad", "view/x.wad"},
        {"overlay, upper", "mount -t overlay overlay -o lowerdir=" +
                               dir.path("lower") + ",upperdir=" +
                               dir.path("upper") + ",workdir=" +
                               dir.path("work") + " " + root + "merged'",
         "umount " + root + "merged'", "merged/u.wad", "upper/u.wad"},
        {"overlay, lower", "mount -t overlay overlay -o lowerdir=" +
                               dir.path("lower") + ",upperdir=" +
                               dir.path("upper") + ",workdir=" +
                               dir.path("work") + " " + root + "merged'",
         "umount " + root + "merged'", "merged/l.wad", "lower/l.wad"},
    };
    write_file(dir.path("src/x.wad"), input);
    write_file(dir.path("lower/l.wad"), input);
    write_file(dir.path("upper/u.wad"), input);
    int made = 0;
    for (const view_case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::system((c.mount + " >/dev/null 2>&1").c_str()) != 0)
            continue;
        made++;
        const run_result r = run({c.in, c.out, "v1"}, dir.root);
        EXPECT_EQ(std::system((c.unmount + " >/dev/null 2>&1").c_str()), 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string(c.in) + " and " + c.out +
                             " are the same file !\n\nFor a brief "
                             "explanation of syntax, run tarvelin with no "
                             "arguments.\n");
        for (const char *f : {"src/x.wad", "lower/l.wad", "upper/u.wad"})
            EXPECT_TRUE(read_file(dir.path(f)) == input) << f << " changed";
    }
    if (made == 0)
        GTEST_SKIP() << "no view could be mounted here";
}

// An old output in a directory that takes no new file (made immutable,
// where the file system and the privileges allow it), though the file
// itself may be written: it is written as it is, emptied at the open, with
// the console and the output of a run into a new file.
TEST(FileLayer, AnOutputWhoseDirectoryTakesNoNewFileIsWrittenAsItIs)
{
    temp_dir dir;
    write_file(dir.path("in.wad"), read_file(TARVELIN_SAMPLE));
    const run_result fresh = run({"in.wad", "new.wad", "v4"}, dir.root);
    ASSERT_EQ(fresh.exit_code, 0);
    ASSERT_EQ(mkdir(dir.path("fixed").c_str(), 0755), 0);
    write_file(dir.path("fixed/out.wad"), counting(100000));
    const std::string fixed = "'" + dir.path("fixed") + "'";
    if (std::system(("chattr +i " + fixed + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot make a directory immutable here";
    const run_result r = run({"in.wad", "fixed/out.wad", "v4"}, dir.root);
    const bool wrote_new =
        std::system(("echo >" + fixed.substr(0, fixed.size() - 1) +
                     "/new' 2>/dev/null").c_str()) == 0;
    EXPECT_EQ(std::system(("chattr -i " + fixed).c_str()), 0);
    ASSERT_FALSE(wrote_new) << "the folder took a new file";
    std::string console = fresh.out;
    console.replace(console.find(opened("new.wad")), opened("new.wad").size(),
                    opened("fixed/out.wad"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, console);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir.path("fixed/out.wad")) ==
                read_file(dir.path("new.wad")));
    EXPECT_EQ(names_in(dir.path("fixed")), std::vector<std::string>{"out.wad"});
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The console in the order printed: with standard output and standard error
// going to one file (as "tarvelin in.wad out.wad >log 2>&1" has them) or to
// one pipe, the lines of standard output that came before a refusal or a
// failure stand before its message, whatever either stream buffers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wadtest.h"

using namespace wadtest;

namespace {

enum sink { ONE_FILE, ONE_PIPE };

// Runs tarvelin with args inside dir, descriptors 1 and 2 both on one file
// (dir/console) or on one pipe, and gives back that file's or pipe's text.
run_result run_into_one(const temp_dir &dir,
                        const std::vector<std::string> &args, sink how)
{
    const std::string log = dir.path("console");
    int p[2] = {-1, -1};
    if (how == ONE_PIPE && pipe(p) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = how == ONE_PIPE
                     ? p[1]
                     : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 ||
            chdir(dir.root.c_str()) != 0)
            _exit(126);
        if (how == ONE_PIPE)
            close(p[0]);
        close(fd);
        exec_program(binary(), args);
    }
    run_result r{-1, "", ""};
    if (how == ONE_PIPE) {
        close(p[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            r.out.append(buf, (size_t)n);
        close(p[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (how == ONE_FILE) {
        bytes b = read_file(log);
        r.out.assign(b.begin(), b.end());
        unlink(log.c_str());
    }
    return r;
}

}  // namespace

// A WAD refused for its marker syntax, and one whose entry data lies past
// the end of the file, so that the read of it fails while the output's data
// is written: the banner and the progress lines, then the message.
TEST(ConsoleOrder, MessagesFollowWhatWasPrintedBeforeThem)
{
    entry beyond = lump("DEMO1", bytes(16, 7));
    beyond.size = 5000;
    struct order_case {
        const char *what;
        std::vector<entry> entries;
        int exit_code;
        std::string console;  // after the banner
    };
    const order_case cases[] = {
        {"FF_START, a flat, F_END",
         {lump("FF_START"), lump("FLOOR7_1", bytes(4096, 1)), lump("F_END")},
         1,
         "opened in.wad ok;\n"
         "opened out.wad ok;\n"
         "reading input directory (3 entries)...\n"
         "sorting input directory...\n"
         "parse error at F_END !\n"
         "\n"
         "For a brief explanation of syntax, run tarvelin with no "
         "arguments.\n"},
        {"an entry whose data the file does not hold",
         {lump("PLAYPAL", bytes(768, 2)), beyond},
         2,
         "opened in.wad ok;\n"
         "opened out.wad ok;\n"
         "reading input directory (2 entries)...\n"
         "sorting input directory...\n"
         "writing output file data (2 entries)...\n"
         "file IO error: error reading 1 5000-byte entries at 780 from file "
         "in.wad\n"},
    };
    for (const order_case &c : cases) {
        for (sink how : {ONE_FILE, ONE_PIPE}) {
            SCOPED_TRACE(std::string(c.what) +
                         (how == ONE_FILE ? ", into one file"
                                          : ", into one pipe"));
            temp_dir dir;
            wad w;
            w.entries = c.entries;
            const bytes input = wad_image(w);
            write_file(dir.path("in.wad"), input);
            run_result r = run_into_one(dir, {"in.wad", "out.wad"}, how);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(r.out, banner() + c.console);
            EXPECT_EQ(read_file(dir.path("in.wad")), input);
        }
    }
}

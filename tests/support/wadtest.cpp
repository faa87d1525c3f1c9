// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

#include "wadtest.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace wadtest {

// A failed check is recorded on the current test and what was read so far is returned, so entries
// stays empty then. Offsets and sizes of single entries are taken as they stand; data_of checks
// them when it is asked for the bytes.
read_wad parse(const bytes &image)
{
    read_wad w{};
    if (image.size() < 12) {
        ADD_FAILURE() << "WAD of " << image.size() << " bytes has no header";
        return w;
    }
    w.id.assign(image.begin(), image.begin() + 4);
    w.entry_count = (int32_t)read32(image, 4);
    w.dir_offset = (int32_t)read32(image, 8);
    // Negative values are ruled out before the casts, which would turn them into huge ones, and
    // the sum is made in 64 bits because 16 times the count can pass 32. Two entries at 12 end at
    // 44, so an image of 44 bytes passes and a third entry fails.
    if (w.entry_count < 0 || w.dir_offset < 0 ||
        (uint64_t)w.dir_offset + 16 * (uint64_t)w.entry_count >
            image.size()) {
        ADD_FAILURE() << "directory of " << w.entry_count << " entries at "
                      << w.dir_offset << " lies outside " << image.size()
                      << " bytes";
        return w;
    }
    for (int32_t i = 0; i < w.entry_count; i++) {
        size_t at = (size_t)w.dir_offset + 16 * (size_t)i;
        read_entry e;
        e.offset = (int32_t)read32(image, at);
        e.size = (int32_t)read32(image, at + 4);
        e.field.assign(image.begin() + (long)at + 8,
                       image.begin() + (long)at + 16);
        // A name that fills all eight bytes has no NUL: find gives npos and substr takes the whole
        // field. Bytes behind a NUL remain visible in field only.
        e.name = e.field.substr(0, e.field.find('\0'));
        w.entries.push_back(e);
    }
    return w;
}

// Returns no bytes both for an empty entry and for one out of range; only the recorded failure
// tells them apart.
bytes data_of(const bytes &image, const read_entry &e)
{
    if (e.offset < 0 || e.size < 0 ||
        (uint64_t)e.offset + (uint64_t)e.size > image.size()) {
        ADD_FAILURE() << "entry " << e.name << " at " << e.offset << " size "
                      << e.size << " lies outside " << image.size()
                      << " bytes";
        return {};
    }
    return bytes(image.begin() + e.offset, image.begin() + e.offset + e.size);
}

temp_dir::temp_dir()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvelin-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
    // closing NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Going on with an empty root would make path() point at the top of the file system.
    if (!mkdtemp(name.data()))
        abort();
    root = name.data();
}

temp_dir::~temp_dir()
{
    // The quotes keep a root with spaces in it one word for the shell.
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", root.c_str());
}

std::string temp_dir::path(const std::string &name) const
{
    return root + "/" + name;
}

void write_file(const std::string &path, const bytes &b)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)b.data(), (std::streamsize)b.size());
    // A stream that did not open is in the failed state too, so this covers opening as well as
    // writing.
    if (!f)
        ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened reads as empty and records no failure; callers that must tell the
// two apart use file_exists.
bytes read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f),
                 std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int64_t space_past_end_bytes(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    const int64_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
    // With blocks of 4096, a length of 5000 gives 9095 / 4096 = 2 blocks, so 8192; a length of 0
    // stays 0.
    const int64_t rounded = (st.st_size + block - 1) / block * block;
    // The file's extents, where the file system lists them: the blocks it
    // counts include its own bookkeeping (an extent tree), which holds no
    // file data.
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        // A fiemap followed by room for its extents.
        alignas(struct fiemap) unsigned char
            room[sizeof(struct fiemap) + 512 * sizeof(struct fiemap_extent)];
        struct fiemap *map = (struct fiemap *)room;
        int64_t past = 0, from = 0;
        bool listed = true, last = false;
        // Each round fetches up to 512 extents, starting where the last one of the round before
        // ended, until one is flagged as last or none come back.
        while (listed && !last) {
            // The kernel puts its answer into the same buffer, so the request is built afresh each
            // round.
            memset(room, 0, sizeof room);
            map->fm_start = (uint64_t)from;
            map->fm_length = ~0ULL - (uint64_t)from;
            map->fm_extent_count = 512;
            if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
                listed = false;
                break;
            }
            if (map->fm_mapped_extents == 0)
                break;
            for (uint32_t i = 0; i < map->fm_mapped_extents; i++) {
                const struct fiemap_extent &e = map->fm_extents[i];
                const int64_t end = (int64_t)(e.fe_logical + e.fe_length);
                // Only the part beyond the rounded length counts: an extent from 4096 to 16384
                // with rounded at 8192 adds 8192.
                if (end > rounded)
                    past += end - std::max<int64_t>(rounded, (int64_t)e.fe_logical);
                from = end;
                last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
            }
        }
        close(fd);
        // If a later round fails, the partial sum is dropped and the block count below decides.
        if (listed)
            return past;
    }
    // No extents to list (a tmpfs): what the blocks count beyond the length.
    const int64_t held = (int64_t)st.st_blocks * 512;
    return held > rounded ? held - rounded : 0;
}

bool space_past_end(const std::string &path)
{
    return space_past_end_bytes(path) > 0;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        ADD_FAILURE() << "cannot list " << dir;
        return names;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    // readdir promises no order, so sorting is what lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

bool program_is_script()
{
    const bytes head = read_file(binary());
    return head.size() >= 2 && head[0] == '#' && head[1] == '!';
}

// The runners call this before they fork, so a missing setting ends the whole test program, not
// just a child.
std::string binary()
{
    const char *named = std::getenv("TARVELIN_BINARY");
    if (!named || !*named) {
        std::fprintf(stderr, "TARVELIN_BINARY names no program to test: run "
                             "the tests through ctest, which names the built "
                             "one, or name one in it\n");
        std::exit(2);
    }
    return named;
}

std::string banner()
{
    return "tarvelin " TARVELIN_VERSION ", built " TARVELIN_BUILD_DATE "\n\n";
}

// sorting and writing are inserted as they are, so they must bring their own line ends.
std::string completed_run(size_t in_count, const std::string &sorting,
                          size_t out_count, const std::string &writing,
                          long dir_offset)
{
    return banner() + "opened in.wad ok;\n" + "opened out.wad ok;\n" +
           "reading input directory (" + std::to_string(in_count) +
           " entries)...\n" + "sorting input directory...\n" + sorting +
           "writing output file data (" + std::to_string(out_count) +
           " entries)...\n" + writing + "writing output directory at " +
           std::to_string(dir_offset) + "...\n" + "All done !\n";
}

// Reads everything from two pipes until both close.
static void drain(int out_fd, int err_fd, std::string &out, std::string &err)
{
    char buf[65536];
    bool out_open = true, err_open = true;
    // Both pipes are served together: reading one to its end first could hang once the program
    // fills the other and blocks on it.
    while (out_open || err_open) {
        // select overwrites the set, so it is rebuilt on every pass from the pipes still open.
        fd_set set;
        FD_ZERO(&set);
        if (out_open)
            FD_SET(out_fd, &set);
        if (err_open)
            FD_SET(err_fd, &set);
        if (select((out_fd > err_fd ? out_fd : err_fd) + 1, &set, nullptr,
                   nullptr, nullptr) < 0)
            break;
        for (int which = 0; which < 2; which++) {
            int fd = which ? err_fd : out_fd;
            bool &open = which ? err_open : out_open;
            if (!open || !FD_ISSET(fd, &set))
                continue;
            ssize_t n = read(fd, buf, sizeof buf);
            // 0 means that every write end is closed; a read error ends this pipe in the same way.
            if (n <= 0)
                open = false;
            else
                (which ? err : out).append(buf, (size_t)n);
        }
    }
}

run_result run(const std::vector<std::string> &args, const std::string &cwd)
{
    return run_program(binary(), args, cwd);
}

run_result run_program(const std::string &path,
                       const std::vector<std::string> &args,
                       const std::string &cwd)
{
    return run_program_limited(path, args, cwd, -1);
}

void exec_program(const std::string &path,
                  const std::vector<std::string> &args)
{
    std::string prog = path;
    // execv wants pointers to non-const characters, so they point into these copies, which must
    // stay unchanged until the call.
    std::vector<std::string> copy = args;
    std::vector<char *> argv = {&prog[0]};
    for (std::string &a : copy)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output that
    // the child inherited from the test program.
    _exit(127);
}

run_result run_limited(const std::vector<std::string> &args,
                       const std::string &cwd, long file_size_limit)
{
    return run_program_limited(binary(), args, cwd, file_size_limit);
}

run_result run_program_limited(const std::string &path,
                               const std::vector<std::string> &args,
                               const std::string &cwd, long file_size_limit)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // Status 126 marks a failed setup in the child, 127 a program that did not start.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // 0 is a real limit that refuses every byte; a negative value means none.
        if (file_size_limit >= 0) {
            // A write beyond the limit fails (EFBIG) instead of raising the
            // signal, and one across it is cut short there.
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = (rlim_t)file_size_limit;
            // An ignored signal stays ignored across execv, whereas a handler would be reset.
            if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR ||
                setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        exec_program(path, args);
    }
    // The parent must give up its write ends before drain, or the pipes would never report their
    // end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result r{-1, "", ""};
    drain(out_pipe[0], err_pipe[0], r.out, r.err);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    // Waiting comes after draining, since a program blocked on a full pipe could not exit.
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

run_result run_wad(const temp_dir &dir, const wad &w,
                   const std::vector<std::string> &extra, bytes *out_bytes)
{
    std::string out = dir.path("out.wad");
    bytes input = wad_image(w);
    write_file(dir.path("in.wad"), input);
    std::vector<std::string> args = {"in.wad", "out.wad"};
    args.insert(args.end(), extra.begin(), extra.end());
    run_result r = run(args, dir.root);
    // The file is read back from disk, so a run that altered or removed it fails the test here.
    EXPECT_EQ(read_file(dir.path("in.wad")), input) << "the input changed";
    if (out_bytes)
        *out_bytes = file_exists(out) ? read_file(out) : bytes();
    return r;
}

}  // namespace wadtest

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Fuzz harness: whole tarvelin runs on fuzz inputs, one after another in
// one process.
//
//   tarvelin_fuzz INPUT [WORKDIR]
//   tarvelin_fuzz - [WORKDIR]
//
// INPUT holds the option word and the WAD image (corpus.h); "-" takes the
// inputs from the fuzzer instead: in a build for afl-fuzz, run by it, one
// after another from its shared memory in the same process (persistent
// mode, behind a deferred fork server); else one input from standard
// input. For each input the harness makes the image the file in.wad and an
// empty out.wad, runs the rewrite into it with the decoded options, and
// aborts -- which a fuzzer records as a crash -- when the run breaks a
// promise that a sanitizer cannot see:
//   - it ends with an exit status other than 0, 1 or 2 (3 is an internal
//     check that hostile input must never reach);
//   - it changes its input file;
//   - it ends with 0 but leaves a WAD whose header, directory or entries
//     do not describe the file, or it does not give back every block;
//   - after it, the layer's give-back leaves a block held or a file open
//     (the next run would not start where a process of its own starts).
// A fatal exit comes back to the harness through the layer's exit hook.
// The harness's exit status is the last run's.
//
// The two files are held in memory: the descriptor back end reaches them
// through its table of the platform's calls (src/mylib/fileio.h), which
// the harness fills with calls on them, so that a run makes no system call
// for its files and every byte of the back end's own code still runs.
// WORKDIR (the current directory by default) takes nothing but what the
// sanitizers write.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/uio.h>

#include "corpus.h"
#include "driver/driver.h"
#include "mylib/fileio.h"
#include "mylib/mylib.h"

using wadtest::bytes;

#ifdef __AFL_FUZZ_TESTCASE_LEN
__AFL_FUZZ_INIT();
#endif

// Runs in one process before the fork server starts again.
enum { RUNS_PER_PROCESS = 10000 };

static bytes input;      // the fuzz input
static bytes wad_bytes;  // the input image as written

// ---------------------------------------------------------------- files

// The files, by name and by descriptor: in.wad, out.wad, and the new
// file that is to replace out.wad (".out.wad.XXXXXX", named by the
// program; it exists while its name is set). A descriptor is open while
// its file's open count says so; the program opens each at most once.
struct memory_file {
    const char *name;
    int fd;
    bytes data;
    int open;
};
static char new_name[64];
static memory_file files[] = {{"in.wad", 1000, {}, 0},
                              {"out.wad", 1001, {}, 0},
                              {new_name, 1002, {}, 0}};
static const char NEW_PREFIX[] = ".out.wad.";

static memory_file *named(const char *name)
{
    for (memory_file &f : files)
        if (f.name[0] && strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

static memory_file *of(int fd)
{
    for (memory_file &f : files)
        if (f.fd == fd && f.open)
            return &f;
    return nullptr;
}

static int refused(int error)
{
    errno = error;
    return -1;
}

static int m_open(const char *name, int flags, mode_t)
{
    memory_file *f = named(name);
    if (f && (flags & O_EXCL))
        return refused(EEXIST);
    // The new file: made where the program names one.
    if (!f && (flags & O_CREAT) && !new_name[0] &&
        strncmp(name, NEW_PREFIX, sizeof NEW_PREFIX - 1) == 0 &&
        strlen(name) < sizeof new_name) {
        strcpy(new_name, name);
        f = &files[2];
        f->data.clear();
    }
    if (!f)
        return refused(ENOENT);
    if (flags & O_TRUNC)
        f->data.clear();
    f->open++;
    return f->fd;
}

static int m_close(int fd)
{
    memory_file *f = of(fd);
    if (!f)
        return refused(EBADF);
    f->open--;
    return 0;
}

static int m_get_flags(int fd) { return of(fd) ? O_RDWR : refused(EBADF); }
static int m_set_flags(int fd, int) { return of(fd) ? 0 : refused(EBADF); }

static void stat_of(const memory_file *f, struct stat *st)
{
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0644;
    st->st_dev = 1;
    st->st_ino = (ino_t)f->fd;
    st->st_size = (off_t)f->data.size();
}

static int m_fstat(int fd, struct stat *st)
{
    memory_file *f = of(fd);
    if (!f)
        return refused(EBADF);
    stat_of(f, st);
    return 0;
}

static int m_stat(const char *name, struct stat *st)
{
    memory_file *f = named(name);
    if (!f)
        return refused(ENOENT);
    stat_of(f, st);
    return 0;
}

static off_t m_lseek(int fd, off_t, int) { return of(fd) ? 0 : refused(EBADF); }

static int m_writable(const char *name) { return named(name) ? 0 : refused(ENOENT); }
static ssize_t m_readlink(const char *, char *, size_t) { return refused(EINVAL); }
static int m_linkat(int, const char *, int, const char *, int)
{
    return refused(EPERM);
}

// The new file takes out.wad's place.
static int m_rename(const char *from, const char *to)
{
    memory_file *f = named(from);
    if (f != &files[2] || strcmp(to, "out.wad") != 0)
        return refused(ENOENT);
    files[1].data.swap(files[2].data);
    files[2].data.clear();
    new_name[0] = '\0';
    return 0;
}

static int m_unlink(const char *name)
{
    memory_file *f = named(name);
    if (f != &files[2])
        return refused(ENOENT);
    files[2].data.clear();
    new_name[0] = '\0';
    return 0;
}

static int m_fchmod(int fd, mode_t) { return of(fd) ? 0 : refused(EBADF); }
static int m_fchown(int fd, uid_t, gid_t) { return of(fd) ? 0 : refused(EBADF); }


static ssize_t m_pread(int fd, void *buf, size_t n, off_t at)
{
    memory_file *f = of(fd);
    if (!f)
        return refused(EBADF);
    if (at < 0 || (size_t)at >= f->data.size())
        return 0;
    size_t m = f->data.size() - (size_t)at < n ? f->data.size() - (size_t)at
                                               : n;
    memcpy(buf, f->data.data() + at, m);
    return (ssize_t)m;
}

static ssize_t m_pwritev(int fd, const struct iovec *v, int count, off_t at)
{
    memory_file *f = of(fd);
    if (!f)
        return refused(EBADF);
    size_t total = 0;
    for (int i = 0; i < count; i++)
        total += v[i].iov_len;
    if ((size_t)at + total > f->data.size())
        f->data.resize((size_t)at + total);
    size_t done = 0;
    for (int i = 0; i < count; i++) {
        memcpy(f->data.data() + at + done, v[i].iov_base, v[i].iov_len);
        done += v[i].iov_len;
    }
    return (ssize_t)total;
}

static ssize_t m_pwrite(int fd, const void *buf, size_t n, off_t at)
{
    struct iovec v = {(void *)buf, n};
    return m_pwritev(fd, &v, 1, at);
}

static int m_fallocate(int fd, int, off_t, off_t)
{
    return of(fd) ? 0 : refused(EBADF);
}

static void files_in_memory(void)
{
    // No /proc/self/fd (m_stat knows no such name): the new file is made
    // with a name of its own.
    posix_os = {m_open,     m_close,     m_writable, m_readlink, m_linkat,
                m_rename,   m_unlink,    m_fchmod,   m_fchown,
                m_get_flags, m_set_flags, m_fstat,   m_stat,     m_lseek,
                m_pread,    m_pwritev,   m_pwrite,   m_fallocate};
    fio = &fio_posix;
}

static bytes slurp_stream(FILE *f)
{
    bytes b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    return b;
}

static bytes slurp(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return bytes();
    bytes b = slurp_stream(f);
    fclose(f);
    return b;
}

[[noreturn]] static void broken(const char *what)
{
    fprintf(stderr, "tarvelin_fuzz: %s\n", what);
    abort();
}

static int64_t le32(const bytes &b, size_t at)
{
    return (int32_t)((uint32_t)b[at] | (uint32_t)b[at + 1] << 8 |
                     (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24);
}

// A finished output: the header names a directory that ends the file, and
// every entry's data lies between the header and the directory.
static void check_output(const bytes &out)
{
    if (out.size() < 12)
        broken("output shorter than its header");
    if (out[1] != 'W' || out[2] != 'A' || out[3] != 'D' ||
        out[0] != wad_bytes[0])
        broken("output identification differs from the input's");
    int64_t count = le32(out, 4), dir = le32(out, 8);
    if (count < 0 || dir < 12 || dir + 16 * count != (int64_t)out.size())
        broken("output directory does not end the file");
    for (int64_t i = 0; i < count; i++) {
        size_t at = (size_t)(dir + 16 * i);
        int64_t offset = le32(out, at), size = le32(out, at + 4);
        if (offset < 12 || offset > dir ||
            (size > 0 && offset + size > dir))
            broken("output entry lies outside the data area");
    }
}

static jmp_buf run_ended;
static int exit_status;

// The layer's exit hook: back to the harness, after the run's end.
[[noreturn]] static void exit_to_harness(int status)
{
    exit_status = status;
    longjmp(run_ended, 1);
}

// The rewrite of in.wad into out.wad with args; returns its exit status.
static int run_tarvelin(std::vector<char *> &args)
{
    uint32_t core = coreleft();
    if (setjmp(run_ended) != 0)
        return exit_status;
    int status = tarvelin_main((int)args.size() - 1, args.data());
    if (coreleft() != core)
        broken("the run did not give back every block");
    return status;
}

// One whole run on the fuzz input of n bytes at data, with its checks;
// returns its exit status.
static int fuzz_one(const unsigned char *data, size_t n)
{
    input.assign(data, data + n);
    size_t start;
    unsigned word = fuzzcorpus::decode(input, &start);
    wad_bytes.assign(input.begin() + (long)start, input.end());
    // Every run finds the same: in.wad holding the image, no out.wad (an
    // empty one), no new file.
    files[0].data = wad_bytes;
    files[1].data.clear();
    files[2].data.clear();
    new_name[0] = '\0';

    std::vector<std::string> words = {"tarvelin", "in.wad", "out.wad"};
    for (const std::string &a : fuzzcorpus::arguments(word))
        words.push_back(a);
    std::vector<char *> args;
    for (std::string &a : words)
        args.push_back(&a[0]);
    args.push_back(nullptr);

    uint32_t core = coreleft();
    int status = run_tarvelin(args);
    // What the run printed goes out now, not into the next run's console.
    fflush(stdout);
    fflush(stderr);
    mylib_give_back();
    if (coreleft() != core)
        broken("a block is held after the give-back");
    for (file_slot *slot : fps)
        if (!first_time && slot)
            broken("a file is open after the give-back");

    if (status != 0 && status != 1 && status != 2)
        broken("exit status outside 0, 1 and 2");
    for (const memory_file &f : files)
        if (f.open)
            broken("a file is open after the give-back");
    if (files[0].data != wad_bytes)
        broken("the input file changed");
    if (new_name[0])
        broken("the new file is left beside the output");
    if (status == 0)
        check_output(files[1].data);
    else if (!files[1].data.empty())
        broken("a run that did not complete wrote the output");
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: tarvelin_fuzz INPUT|- [WORKDIR]\n");
        return 64;
    }
    const int from_fuzzer = strcmp(argv[1], "-") == 0;
    bytes file_input;
    if (!from_fuzzer)
        file_input = slurp(argv[1]);
    if (argc == 3 && chdir(argv[2]) != 0) {
        perror(argv[2]);
        return 64;
    }
    set_exit_hook(exit_to_harness);
    files_in_memory();
    if (!from_fuzzer)
        return fuzz_one(file_input.data(), file_input.size());
#ifdef __AFL_FUZZ_TESTCASE_LEN
    __AFL_INIT();
    const unsigned char *buf = __AFL_FUZZ_TESTCASE_BUF;
    int status = 0;
    while (__AFL_LOOP(RUNS_PER_PROCESS))
        status = fuzz_one(buf, (size_t)__AFL_FUZZ_TESTCASE_LEN);
    return status;
#else
    file_input = slurp_stream(stdin);
    return fuzz_one(file_input.data(), file_input.size());
#endif
}

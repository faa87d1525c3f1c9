// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The whole program with a failing file call:
//
//   tarvelin_faults TRACE N tarvelin-arguments...
//
// runs tarvelin with the arguments and makes the N-th call of the file back
// end to the platform fail (none for N = 0), through the back end's table of
// the platform's calls (src/mylib/fileio.h). Run as tarvelin_faults_stdio
// (a link to the same program), it runs the program over the standard C
// streams instead of the descriptors. Every call is noted in TRACE, one line
// each: the call's name and the base name of its file ("pread in.wad",
// "pread-ahead in.wad" for a read of planned bytes ahead of the reads they
// stand for, "open -" for an open, which has no descriptor yet), and for a
// descriptor's write, read and reservation the position and the length of
// what it would write or read ("pwritev out.wad 12 1048576", "pread-ahead
// in.wad 12 5000"; a stream's write "fwrite out.wad -1 32768", the stream
// keeping the position).
//
// A failed write is a full disk: a descriptor's write at the end of the file
// writes the first half of its bytes first, as a file system that fills up
// part-way does, one over bytes the file holds writes none, and every later
// write to that file fails too. A failed reservation reserves all but the
// last byte of what it was asked for.
//
// The program's own writes are noted in the same trace, in their place
// among the back end's calls, with the position where each begins:
// "filewrite out.wad AT SIZE COUNT" and "filecopy out.wad AT COUNT LENGTH
// in.wad FROM" (a copy of COUNT bytes in chunks of LENGTH, taken from
// in.wad at FROM). They are no calls of the back end and never fail.
//
//   tarvelin_faults TRACE cut=LENGTH tarvelin-arguments...
//
// fails no call, but cuts the input (the first tarvelin argument) to LENGTH
// bytes just before the first gathered write: a file that shrinks while it
// is read, after a part of it was read and before the writes of that part.
//
//   tarvelin_faults TRACE kill=N tarvelin-arguments...
//
// fails no call, but ends the process with SIGKILL as the N-th gathered
// write is about to go to the file, behind its reservation: a run stopped
// from outside (a signal, a power cut) between two writes. int=N and
// pipe=N raise SIGINT and SIGPIPE there instead (and SIGKILL behind them,
// should the run go on).
//
//   tarvelin_faults TRACE alloc=N tarvelin-arguments...
//
// fails no file call, but the N-th allocation of a block (or change of its
// size) that the layer asks of the heap (none for N = 0), and writes
// "allocations COUNT" to TRACE at the exit.
//
//   tarvelin_faults TRACE rewrite=N tarvelin-arguments...
//
// fails no call, but writes over the input (the first tarvelin argument)
// from byte 12 in place, as the N-th gathered write is about to go: another
// program that changes the input while the run reads it.
//
// With TARVELIN_FAULTS_NAMED set in the environment, the system makes no
// unnamed file (an open with O_TMPFILE fails), as on a file system
// without them; the failure is not noted.
//
//   tarvelin_faults TRACE full=LENGTH tarvelin-arguments...
//
// fails no call, but lets the disk hold LENGTH bytes of the output only,
// as a file system nearly full does: a descriptor's gathered write that
// would go past them is refused whole, a smaller write or a stream's piece
// goes as far as they reach.
//
//   tarvelin_faults TRACE grow=LENGTH tarvelin-arguments...
//
// fails no call, but lets the files written hold LENGTH bytes only
// (RLIMIT_FSIZE) until a write begins at LENGTH or beyond, which lifts the
// limit: the write that meets the limit goes in part, and the rest of it
// goes with the next one.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "driver/driver.h"
#include "mylib/fileio.h"
#include "mylib/layer.h"

static FILE *trace;
static long calls, failing;
static const char *cut_file;
static long long cut_length = -1;
static long long grow_limit = -1;
static long kill_at = 0, writes = 0;
static int kill_signal = SIGKILL;
static long rewrite_at = 0;
static long alloc_failing = -1, allocations = 0;  // under alloc=N  // the gathered write before which the input is rewritten
static long long room = -1;  // the bytes the disk holds, under full=
static std::set<std::string> full;  // files whose disk is full

// The platform's own calls, which the table held before.
static posix_calls real;
static stdio_calls real_stdio;

// Each line goes to the trace at once, so that a run that dies leaves it
// whole; under a limit on the size of files, the trace is kept until the
// limit is lifted, or until the end.
static char trace_buffer[1 << 20];

static void note_done()
{
    if (grow_limit < 0)
        fflush(trace);
}

static void limit_file_size(rlim_t limit)
{
    struct rlimit r;
    if (getrlimit(RLIMIT_FSIZE, &r) != 0 || (r.rlim_cur = limit, 0) ||
        setrlimit(RLIMIT_FSIZE, &r) != 0) {
        perror("RLIMIT_FSIZE");
        exit(64);
    }
}

static std::string base_name(const char *path)
{
    const char *base = strrchr(path, '/');
    return base ? base + 1 : path;
}

static std::string output_name;  // the base name of the program's output

// The base name of the file open in fd; the new file that is to replace
// the output, unnamed ("#12345 (deleted)") or named (".out.wad.XXXXXX"),
// goes by the output's name.
static std::string file_name(int fd)
{
    std::string name = "-";
    if (fd >= 0) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            name = base_name(path);
        }
    }
    const std::string named = "." + output_name + ".";
    if ((name[0] == '#' && name.find(" (deleted)") != std::string::npos) ||
        (name.compare(0, named.size(), named) == 0 &&
         name.size() == named.size() + 6))
        name = output_name;
    return name;
}

// Notes a call; 1 when it is the one to fail.
static int fails(const char *call, int fd)
{
    // A read ahead of the reads it stands for is noted as such.
    fprintf(trace, "%s%s %s\n", call, file_reading_ahead ? "-ahead" : "",
            file_name(fd).c_str());
    note_done();
    return ++calls == failing;
}

static int fails_at(const char *call, int fd, int64_t at, int64_t n)
{
    fprintf(trace, "%s%s %s %lld %lld\n", call,
            file_reading_ahead ? "-ahead" : "", file_name(fd).c_str(),
            (long long)at, (long long)n);
    note_done();
    return ++calls == failing;
}

// What a write is about to do, before it is noted: the cut of the input,
// the stop from outside, the lifted limit.
static void before_write(const char *call, int64_t at)
{
    if (cut_length >= 0) {
        if (truncate(cut_file, (off_t)cut_length) != 0) {
            perror(cut_file);
            exit(64);
        }
        cut_length = -1;
    }
    if (rewrite_at > 0 && strcmp(call, "pwritev") == 0 &&
        ++writes == rewrite_at) {
        // Another program writing over the input in place, a moment later
        // than the last change the run saw (its size stays as it was).
        usleep(20000);
        int fd = open(cut_file, O_RDWR);
        unsigned char b[4096];
        ssize_t n = fd < 0 ? -1 : pread(fd, b, sizeof b, 12);
        for (ssize_t i = 0; i < n; i++)
            b[i] = (unsigned char)~b[i];
        if (n <= 0 || pwrite(fd, b, (size_t)n, 12) != n || close(fd) != 0) {
            perror(cut_file);
            exit(64);
        }
    }
    if (kill_at > 0 && strcmp(call, "pwritev") == 0 && ++writes == kill_at) {
        fflush(trace);
        raise(kill_signal);
        raise(SIGKILL);  // where the signal was caught and the run went on
    }
    if (grow_limit >= 0 && at >= grow_limit) {
        limit_file_size(RLIM_INFINITY);
        grow_limit = -1;
    }
}

static int64_t size_of(int fd)
{
    struct stat st;
    return real.fstat(fd, &st) == 0 ? (int64_t)st.st_size : 0;
}

// A full disk: half of what a write at the end of the file brings goes,
// nothing of one over bytes the file holds, and nothing from then on.
static ssize_t refused(int fd, const struct iovec *v, int count, off_t at)
{
    std::string name = file_name(fd);
    int64_t want = 0, went = 0;
    if (!full.count(name) && (int64_t)at >= size_of(fd)) {
        for (int i = 0; i < count; i++)
            want += (int64_t)v[i].iov_len;
        want /= 2;
    }
    full.insert(name);
    for (int i = 0; i < count && went < want; i++) {
        size_t m = v[i].iov_len;
        if ((int64_t)m > want - went)
            m = (size_t)(want - went);
        ssize_t w = real.pwrite(fd, v[i].iov_base, m, at + (off_t)went);
        if (w <= 0)
            break;
        went += w;
    }
    if (went > 0)
        return (ssize_t)went;
    errno = ENOSPC;
    return -1;
}

static int named_only;  // the system makes no unnamed file

static int traced_open(const char *name, int flags, mode_t mode)
{
    if (named_only && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (fails("open", -1)) {
        errno = EACCES;
        return -1;
    }
    return real.open(name, flags, mode);
}

static int traced_close(int fd)
{
    int failed = fails("close", fd);
    int r = real.close(fd);
    return failed ? -1 : r;
}

static ssize_t traced_pread(int fd, void *buf, size_t n, off_t at)
{
    if (fails_at("pread", fd, at, (int64_t)n)) {
        errno = EIO;
        return -1;
    }
    return real.pread(fd, buf, n, at);
}

// How many of n bytes at at a disk that holds room bytes takes; -1 when
// none.
static ssize_t roomy(int64_t at, size_t n)
{
    if (room < 0 || at + (int64_t)n <= room)
        return (ssize_t)n;
    errno = ENOSPC;
    return at < room ? (ssize_t)(room - at) : -1;
}

static ssize_t traced_pwritev(int fd, const struct iovec *v, int count,
                              off_t at)
{
    int64_t n = 0;
    for (int i = 0; i < count; i++)
        n += (int64_t)v[i].iov_len;
    before_write("pwritev", at);
    if (fails_at("pwritev", fd, at, n) || full.count(file_name(fd)))
        return refused(fd, v, count, at);
    if (roomy(at, (size_t)n) != (ssize_t)n)
        return -1;  // refused whole
    return real.pwritev(fd, v, count, at);
}

static ssize_t traced_pwrite(int fd, const void *buf, size_t n, off_t at)
{
    before_write("pwrite", at);
    struct iovec v = {(void *)buf, n};
    if (fails_at("pwrite", fd, at, (int64_t)n) || full.count(file_name(fd)))
        return refused(fd, &v, 1, at);
    ssize_t m = roomy(at, n);
    return m < 0 ? -1 : real.pwrite(fd, buf, (size_t)m, at);
}

static int traced_fallocate(int fd, int mode, off_t at, off_t n)
{
    if (fails_at("fallocate", fd, at, n)) {
        (void)real.fallocate(fd, mode, at, n - 1);
        errno = ENOSPC;
        return -1;
    }
    return real.fallocate(fd, mode, at, n);
}

static int traced_writable(const char *name)
{
    if (fails("writable", -1)) {
        errno = EACCES;
        return -1;
    }
    return real.writable(name);
}

static int traced_linkat(int from_dir, const char *from, int to_dir,
                         const char *to, int flags)
{
    if (fails("linkat", -1)) {
        errno = EIO;
        return -1;
    }
    return real.linkat(from_dir, from, to_dir, to, flags);
}

static int traced_rename(const char *from, const char *to)
{
    if (fails("rename", -1)) {
        errno = EIO;
        return -1;
    }
    return real.rename(from, to);
}

static int traced_fstat(int fd, struct stat *st)
{
    if (fails("fstat", fd)) {
        errno = EIO;
        return -1;
    }
    return real.fstat(fd, st);
}

static int traced_stat(const char *name, struct stat *st)
{
    if (fails("stat", -1)) {
        errno = EIO;
        return -1;
    }
    return real.stat(name, st);
}

static off_t traced_lseek(int fd, off_t offset, int whence)
{
    if (fails("lseek", fd)) {
        errno = ESPIPE;
        return -1;
    }
    return real.lseek(fd, offset, whence);
}

static ssize_t traced_readlink(const char *name, char *buf, size_t size)
{
    if (fails("readlink", -1)) {
        errno = EIO;
        return -1;
    }
    return real.readlink(name, buf, size);
}

static int traced_fchmod(int fd, mode_t mode)
{
    if (fails("fchmod", fd)) {
        errno = EPERM;
        return -1;
    }
    return real.fchmod(fd, mode);
}

static FILE *traced_fopen(const char *name, const char *mode)
{
    if (fails("fopen", -1))
        return nullptr;
    return real_stdio.fopen(name, mode);
}

static int traced_fclose(FILE *stream)
{
    int failed = fails("fclose", fileno(stream));
    int r = real_stdio.fclose(stream);
    return failed ? EOF : r;
}

static size_t traced_fread(void *buf, size_t size, size_t n, FILE *stream)
{
    if (fails("fread", fileno(stream)))
        return 0;
    return real_stdio.fread(buf, size, n, stream);
}

static size_t traced_fwrite(const void *buf, size_t size, size_t n,
                            FILE *stream)
{
    before_write("fwrite", -1);
    if (fails_at("fwrite", fileno(stream), -1, (int64_t)(size * n)))
        return 0;
    // The pieces are written as bytes (size 1).
    ssize_t m = roomy(real_stdio.ftell(stream), size * n);
    return m < 0 ? 0 : real_stdio.fwrite(buf, 1, (size_t)m, stream);
}

static int traced_fseek(FILE *stream, long offset, int whence)
{
    if (fails("fseek", fileno(stream)))
        return -1;
    return real_stdio.fseek(stream, offset, whence);
}

static long traced_ftell(FILE *stream)
{
    if (fails("ftell", fileno(stream)))
        return -1;
    return real_stdio.ftell(stream);
}

static int traced_stdio_rename(const char *from, const char *to)
{
    if (fails("rename", -1))
        return -1;
    return real_stdio.rename(from, to);
}

// The heap: the N-th allocation (or change of a block's size) fails, as
// when the system has no more memory.
static void *counted_realloc(void *block, size_t size)
{
    if (++allocations == alloc_failing)
        return nullptr;
    return realloc(block, size);
}

static void note_allocations(void)
{
    fprintf(trace, "allocations %ld\n", allocations);
    fflush(trace);
}

// The program's writes, seen on their way into the layer.
static void noted_write(const char *name, int64_t at, uint32_t size,
                        uint32_t count)
{
    fprintf(trace, "filewrite %s %ld %lu %lu\n", base_name(name).c_str(),
            (long)at, (unsigned long)size, (unsigned long)count);
    note_done();
}

static void noted_copy(const char *out_name, int64_t at, uint32_t count,
                       uint32_t length, const char *in_name, int64_t from)
{
    fprintf(trace, "filecopy %s %ld %lu %lu %s %ld\n",
            base_name(out_name).c_str(), (long)at, (unsigned long)count,
            (unsigned long)length, base_name(in_name).c_str(), (long)from);
    note_done();
}

static const file_watch watch = {noted_write, noted_copy};

static void trace_the_platform(int streams)
{
    real = posix_os;
    posix_os.open = traced_open;
    posix_os.close = traced_close;
    posix_os.pread = traced_pread;
    posix_os.pwritev = traced_pwritev;
    posix_os.pwrite = traced_pwrite;
    posix_os.fallocate = traced_fallocate;
    posix_os.writable = traced_writable;
    posix_os.linkat = traced_linkat;
    posix_os.rename = traced_rename;
    posix_os.fchmod = traced_fchmod;
    posix_os.fstat = traced_fstat;
    posix_os.stat = traced_stat;
    posix_os.lseek = traced_lseek;
    posix_os.readlink = traced_readlink;
    real_stdio = stdio_os;
    stdio_os.fopen = traced_fopen;
    stdio_os.fclose = traced_fclose;
    stdio_os.fread = traced_fread;
    stdio_os.fwrite = traced_fwrite;
    stdio_os.fseek = traced_fseek;
    stdio_os.ftell = traced_ftell;
    stdio_os.rename = traced_stdio_rename;
    fio = streams ? &fio_stdio : &fio_posix;
    file_watcher = &watch;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr,
                "usage: tarvelin_faults TRACE N|cut=LENGTH|kill=N|full=LENGTH|"
                "grow=LENGTH "
                "arguments...\n");
        return 64;
    }
    trace = fopen(argv[1], "w");
    if (!trace) {
        perror(argv[1]);
        return 64;
    }
    if (strncmp(argv[2], "cut=", 4) == 0) {
        cut_length = atoll(argv[2] + 4);
        cut_file = argv[3];
    } else if (strncmp(argv[2], "full=", 5) == 0) {
        room = atoll(argv[2] + 5);
    } else if (strncmp(argv[2], "kill=", 5) == 0) {
        kill_at = atol(argv[2] + 5);
    } else if (strncmp(argv[2], "alloc=", 6) == 0) {
        alloc_failing = atol(argv[2] + 6);
        mem_os.realloc = counted_realloc;
        atexit(note_allocations);
    } else if (strncmp(argv[2], "rewrite=", 8) == 0) {
        rewrite_at = atol(argv[2] + 8);
        cut_file = argv[3];
    } else if (strncmp(argv[2], "int=", 4) == 0) {
        kill_at = atol(argv[2] + 4);
        kill_signal = SIGINT;
    } else if (strncmp(argv[2], "pipe=", 5) == 0) {
        kill_at = atol(argv[2] + 5);
        kill_signal = SIGPIPE;
    } else if (strncmp(argv[2], "grow=", 5) == 0) {
        grow_limit = atoll(argv[2] + 5);
        // Beyond the limit a write fails (EFBIG) instead of raising the
        // signal.
        signal(SIGXFSZ, SIG_IGN);
        setvbuf(trace, trace_buffer, _IOFBF, sizeof trace_buffer);
        limit_file_size((rlim_t)grow_limit);
    } else {
        failing = atol(argv[2]);
    }
    output_name = argc > 4 ? base_name(argv[4]) : "";
    if (getenv("TARVELIN_FAULTS_NAMED"))
        named_only = 1;
    const char *self = strrchr(argv[0], '/');
    trace_the_platform(strstr(self ? self : argv[0], "_stdio") != nullptr);
    argv[2] = argv[0];
    return tarvelin_main(argc - 2, argv + 2);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The descriptor back end of the file layer (POSIX). Reads and writes are
// positional, at the position the layer keeps, so a seek makes no system
// call; writes take the layer's gathered pieces in one pwritev. Nothing is
// buffered here: the layer gathers the writes and reads its input ahead as
// the writer plans, which it knows it may do from the length of a regular
// file that is only read.
//
// A file opened to be written anew ("w") is, where its name is a regular
// file or none, a new file in the same directory, which takes the name at
// the close (rename), once every write went: until then the name keeps
// what it held. Where the system can, the new file has no name of
// its own (O_TMPFILE) until just before the rename, so that a run stopped
// any way, by SIGKILL or a power cut too, leaves nothing behind; elsewhere
// it is ".NAME.XXXXXX" beside the name, removed at a failure and at SIGINT,
// SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ. The space of each gathered write
// that goes past the file's end is reserved just before it goes out
// (fallocate, where the system has it), which spares the file system work
// page by page.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fileio.h"
#include "mylib.h"

#if defined(IOV_MAX) && IOV_MAX < FIO_MAX_PIECES
#error "pwritev takes fewer pieces than the layer gathers"
#endif

// The variadic calls, with their arguments fixed.
static int open_file(const char *name, int flags, mode_t mode)
{
    return open(name, flags, mode);
}
static int get_flags(int fd) { return fcntl(fd, F_GETFL); }
static int set_flags(int fd, int flags) { return fcntl(fd, F_SETFL, flags); }
static int writable(const char *name)
{
    return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS);
}
#ifndef FALLOC_FL_KEEP_SIZE
static int no_fallocate(int, int, off_t, off_t)
{
    errno = EOPNOTSUPP;
    return -1;
}
#endif

// The platform: descriptors, and nothing to make ready.
const fio_backend *fio = &fio_posix;
void mylib_start(int *, char ***) {}

posix_calls posix_os = {
    open_file, close,     writable,  readlink, linkat, rename, unlink,
    fchmod,    fchown,    get_flags, set_flags, fstat, stat,   lseek,
    pread,     pwritev,   pwrite,
#ifdef FALLOC_FL_KEEP_SIZE
    fallocate,
#else
    no_fallocate,
#endif
};

struct posix_file {
    int fd;
    int regular;  // a regular file: its length is its size on disk
    int anew;     // a regular file that the open made or emptied
    // The file's length as far as the back end knows it: what it held at
    // the open (nothing when it was emptied), then where the bytes written
    // through fd end.
    int64_t end;
    int replacing;  // a new file, to take the name target at the close
    int unnamed;    // made with O_TMPFILE: no name of its own yet
    // Set while the file is named temp: what a signal removes.
    volatile sig_atomic_t named;
    char target[PATH_MAX];
    char temp[PATH_MAX];
};

static posix_file files[MAX_FILE_SLOTS];

// The largest write made once the file system has refused bytes.
static const size_t SMALL_WRITE = 32768;

static int open_flags(const char *mode)
{
    int update = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return update ? O_RDWR : O_RDONLY;
    case 'w':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

// A different seed for each new name the process tries.
static uint64_t next_seed(void)
{
    static uint64_t tries;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint64_t)getpid() << 40 ^ (uint64_t)now.tv_nsec ^
           (uint64_t)now.tv_sec << 20 ^ ++tries * 0x9e3779b97f4a7c15u;
}

// Removes the named new files, and ends the process by the signal as it
// would have ended without this handler.
static void remove_temps_and_end(int sig)
{
    for (posix_file &p : files)
        if (p.named)
            (void)unlink(p.temp);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered as the handler returns
}

// The signals that end a run from outside and can be caught: each gets a
// handler that removes the named new files first, unless it is ignored or
// handled already.
static void catch_stops(void)
{
    static int caught;
    if (caught)
        return;
    caught = 1;
    static const int stops[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
    for (int sig : stops) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction now;
        memset(&now, 0, sizeof now);
        now.sa_handler = remove_temps_and_end;
        sigemptyset(&now.sa_mask);
        (void)sigaction(sig, &now, nullptr);
    }
}

// Gives p the name ".NAME.XXXXXX" beside its target, by making a file of
// that name (fd < 0: opened with access) or a link to fd's unnamed file;
// the descriptor of the made file, fd for a link, or -1.
static int name_new_file(posix_file *p, int fd, int access)
{
    for (int tries = 0; tries < 100; tries++) {
        if (!fio_temp_name(p->temp, sizeof p->temp, p->target, "/",
                           next_seed()))
            return -1;
        int made;
        if (fd >= 0) {
            char self[64];
            snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            made = posix_os.linkat(AT_FDCWD, self, AT_FDCWD, p->temp,
                                   AT_SYMLINK_FOLLOW) == 0
                       ? fd
                       : -1;
        } else {
            made = posix_os.open(p->temp, O_CREAT | O_EXCL | access | O_CLOEXEC,
                                 0666);
        }
        if (made >= 0) {
            p->named = 1;
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// A new file for p's target in its directory: unnamed where the system
// can, else named; -1 where the directory takes no new file.
static int new_file(posix_file *p, int access)
{
    char dir[PATH_MAX];
    const char *slash = strrchr(p->target, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else {
        size_t n = slash == p->target ? 1 : (size_t)(slash - p->target);
        memcpy(dir, p->target, n);
        dir[n] = '\0';
    }
    // An unnamed file is named through /proc/self/fd at the close (a link
    // from the descriptor itself would take a privilege): without it, the
    // new file is named from the start.
    struct stat proc;
    int fd = posix_os.stat("/proc/self/fd", &proc) == 0
                 ? posix_os.open(dir, O_TMPFILE | access | O_CLOEXEC, 0666)
                 : -1;
    if (fd >= 0) {
        p->unnamed = 1;
        return fd;
    }
    catch_stops();
    return name_new_file(p, -1, access);
}

// Opens name anew as the new file that replaces it (see the top); -1 where
// it is to be opened as it is, -2 where an old file cannot be written.
static int open_replacing(posix_file *p, const char *name, int access)
{
    // The name, its links followed, in p->target; one too long for it is
    // opened as it is.
    if (fio_follow_links(name, p->target, sizeof p->target,
                         posix_os.readlink) != p->target)
        return -1;
    struct stat old;
    const int exists = posix_os.stat(p->target, &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return -1;
    if (exists && posix_os.writable(p->target) != 0)
        return -2;
    int fd = new_file(p, access);
    if (fd < 0)
        return -1;
    // An old file's owner and permission bits, as far as the system lets
    // the program give them (the owner first: a change of owner may clear
    // the set-user-ID bit).
    if (exists) {
        struct stat now;
        if (posix_os.fstat(fd, &now) == 0 &&
            (now.st_uid != old.st_uid || now.st_gid != old.st_gid))
            (void)posix_os.fchown(fd, old.st_uid, old.st_gid);
        (void)posix_os.fchmod(fd, old.st_mode & 07777);
    }
    p->replacing = 1;
    return fd;
}

static void *posix_open(int slot, const char *name, const char *mode,
                        int *seekable, int64_t *position, int64_t *length,
                        int *replacing)
{
    int flags = open_flags(mode);
    if (flags < 0)
        return nullptr;
    posix_file *p = &files[slot];
    p->replacing = 0;
    p->unnamed = 0;
    p->named = 0;
    int fd = -1;
    if (mode[0] == 'w') {
        fd = open_replacing(p, name, flags & O_ACCMODE);
        if (fd == -2)
            return nullptr;
    }
    const int writing = (flags & O_ACCMODE) != O_RDONLY;
    if (fd < 0) {
        // A file opened for writing is opened without waiting: a FIFO that
        // no one reads then fails at once (ENXIO) instead of holding the
        // run in the open. The writes wait as they would.
        fd = posix_os.open(name, flags | O_CLOEXEC | (writing ? O_NONBLOCK : 0),
                           0666);
        if (fd < 0)
            return nullptr;
        if (writing) {
            int now = posix_os.get_flags(fd);
            if (now < 0 || posix_os.set_flags(fd, now & ~O_NONBLOCK) != 0) {
                posix_os.close(fd);
                return nullptr;
            }
        }
    }
    p->fd = fd;
    struct stat st;
    int known = posix_os.fstat(fd, &st) == 0;
    p->regular = known && S_ISREG(st.st_mode);
    p->end = known ? (int64_t)st.st_size : 0;
    p->anew = p->regular && (flags & O_TRUNC) != 0;
    *length = p->regular && (flags & O_ACCMODE) == O_RDONLY
                  ? (int64_t)st.st_size
                  : 0;
    *seekable = posix_os.lseek(fd, 0, SEEK_CUR) >= 0;
    *position = mode[0] == 'a' && p->regular ? (int64_t)st.st_size : 0;
    *replacing = p->replacing;
    return p;
}

// A close that EINTR interrupted has closed the descriptor all the same.
static int close_fd(int fd)
{
    return posix_os.close(fd) == 0 || errno == EINTR;
}

// The named new file goes, and no signal removes it any more.
static void forget_new_file(posix_file *p)
{
    if (p->named)
        (void)posix_os.unlink(p->temp);
    p->named = 0;
    p->replacing = 0;
}

static int posix_close(void *file)
{
    posix_file *p = (posix_file *)file;
    const int fd = p->fd;
    p->fd = -1;
    if (!p->replacing)
        return close_fd(fd);
    // The new file named just before the rename. Its bytes are not made to
    // reach the disk first (fdatasync would double the time of a run): the
    // file systems that replace a file by a rename in one step after a power
    // cut (ext4, btrfs) write a renamed file's data before the rename.
    int ok = 1;
    if (p->unnamed)
        ok = name_new_file(p, fd, 0) == fd;
    ok = close_fd(fd) && ok;
    if (ok && posix_os.rename(p->temp, p->target) == 0)
        p->named = 0;
    else
        ok = 0;
    forget_new_file(p);
    return ok;
}

static void posix_discard(void *file)
{
    posix_file *p = (posix_file *)file;
    (void)close_fd(p->fd);
    p->fd = -1;
    forget_new_file(p);
}

// Reads and writes take their position: a seek moves nothing.
static int posix_seek(void *, int64_t) { return FIO_AT; }

static int64_t posix_read(void *file, void *buf, uint32_t n, int64_t at)
{
    posix_file *p = (posix_file *)file;
    unsigned char *to = (unsigned char *)buf;
    int64_t done = 0;
    while (done < n) {
        ssize_t got = posix_os.pread(p->fd, to + done, n - (size_t)done,
                                     (off_t)(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// Reserves the space of the n bytes at at that lie past the end of a file
// that the open made or emptied, for the write about to put them there. A
// reservation that fails part of the way keeps what it got, inside the
// write's range: the write goes on to take what room there is, as it would
// without one, and where it is refused the run ends, which drops a new
// file whole.
static void reserve_for_write(posix_file *p, int64_t at, int64_t n)
{
    int64_t from = at > p->end ? at : p->end;
    if (!p->anew || at + n <= from)
        return;
#ifdef FALLOC_FL_KEEP_SIZE
    (void)posix_os.fallocate(p->fd, FALLOC_FL_KEEP_SIZE, (off_t)from,
                             (off_t)(at + n - from));
#endif
}

static int64_t posix_writev(void *file, const fio_piece *pieces, int count,
                            int64_t at)
{
    posix_file *p = (posix_file *)file;
    struct iovec iov[FIO_MAX_PIECES];
    int64_t total = 0;
    for (int i = 0; i < count; i++) {
        iov[i].iov_base = (void *)pieces[i].data;
        iov[i].iov_len = pieces[i].n;
        total += pieces[i].n;
    }
    reserve_for_write(p, at, total);
    int64_t done = 0;
    struct iovec *v = iov;
    int left = count;
    int small = 0;
    while (done < total) {
        // Once the file system has refused bytes, the rest goes in pieces
        // of at most 32768 bytes, as far as it takes them: a file system
        // near full may refuse a large write whole, or take less of it, where
        // it still has room for smaller ones (a stream's writes, for
        // instance), and the run should stop where theirs does.
        ssize_t went =
            small ? posix_os.pwrite(p->fd, v[0].iov_base,
                                    v[0].iov_len < SMALL_WRITE ? v[0].iov_len
                                                               : SMALL_WRITE,
                                    (off_t)(at + done))
                  : posix_os.pwritev(p->fd, v, left, (off_t)(at + done));
        if (went < 0 && errno == EINTR)
            continue;
        if (went <= 0 && small)
            break;
        if (went <= 0) {
            small = 1;
            continue;
        }
        if (went < total - done)
            small = 1;
        done += went;
        if (at + done > p->end)
            p->end = at + done;
        // Past the pieces that went whole, and into the one that went in
        // part.
        size_t skip = (size_t)went;
        while (left > 0 && skip >= v[0].iov_len) {
            skip -= v[0].iov_len;
            v++;
            left--;
        }
        if (left > 0) {
            v[0].iov_base = (unsigned char *)v[0].iov_base + skip;
            v[0].iov_len -= skip;
        }
    }
    return done;
}

static int posix_size(void *file, int64_t *size)
{
    posix_file *p = (posix_file *)file;
    struct stat st;
    if (posix_os.fstat(p->fd, &st) != 0)
        return 0;
    *size = p->regular ? (int64_t)st.st_size : 0;
    return 1;
}

static int posix_stamp(void *file, fio_stamp *stamp)
{
    struct stat st;
    if (posix_os.fstat(((posix_file *)file)->fd, &st) != 0)
        return 0;
    fio_stamp_of(&st, stamp);
    return 1;
}

static int posix_same(void *file, const char *name)
{
    struct stat path_st;
    fio_stamp open_stamp, path_stamp;
    if (posix_os.stat(name, &path_st) != 0 || !posix_stamp(file, &open_stamp))
        return 0;
    fio_stamp_of(&path_st, &path_stamp);
    return fio_stamps_same(&open_stamp, &path_stamp);
}

const fio_backend fio_posix = {
    posix_open, posix_close, posix_discard, posix_seek,  posix_read,
    posix_writev, posix_size, posix_stamp,  posix_same,
};

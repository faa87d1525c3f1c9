// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The WASI calls that tarvelin.wasm imports (and only those), for one run
// of the program on files held in memory: its command line, an empty
// environment, an empty standard input, standard output and standard
// error handed to the caller write by write, and one directory ("."),
// holding the run's files and taking no new one. No DOM: the worker
// (worker.js) uses it, and the tests run the real program with it under
// Node (tests/page/wasi_test.mjs).
//
// What the program relies on:
// - the directory refuses to make a new file (EACCES), so that the
//   program, which would write its output under a new name and rename it
//   over the old one, writes the named output file itself;
// - a file's filestat stays the same from call to call while nothing
//   writes it (dev, ino, size, mtim, ctim), or the program reports that its
//   input changed while it was read;
// - reads and writes go straight between the files and the module's
//   memory, one copy per byte: a large WAD makes tens of thousands of them.

export const ERRNO = {
  SUCCESS: 0,
  ACCES: 2,
  BADF: 8,
  EXIST: 20,
  INVAL: 28,
  ISDIR: 31,
  NAMETOOLONG: 37,
  NOENT: 44,
  NOTDIR: 54,
  SPIPE: 70,
  NOTCAPABLE: 76,
};
const FILETYPE = { CHARACTER_DEVICE: 2, DIRECTORY: 3, REGULAR_FILE: 4 };
const OFLAGS = { CREAT: 1, DIRECTORY: 2, EXCL: 4, TRUNC: 8 };
const FDFLAGS_APPEND = 1;
const RIGHTS = { FD_READ: 1n << 1n, FD_SEEK: 1n << 2n, FD_WRITE: 1n << 6n, FD_TELL: 1n << 5n };
const ALL_RIGHTS = (1n << 30n) - 1n;
const CLOCK_REALTIME = 0;

// The program's exit, through proc_exit.
class Exit {
  constructor(status) {
    this.status = status;
  }
}

// A file that is only read, over bytes (a Uint8Array) that stay as they
// are.
export class InputFile {
  constructor(bytes) {
    this.bytes = bytes;
    this.readonly = true;
  }
  get size() {
    return this.bytes.byteLength;
  }
  // Copies up to length bytes from position into memory at at; gives the
  // count copied.
  readInto(memory, at, length, position) {
    const data = this.bytes.subarray(position, position + length);
    memory.set(data, at);
    return data.byteLength;
  }
}

// A file that the program writes. Its buffer grows by half again each time
// it must (its first one as large as expected, which most outputs about
// equal), so that a large output costs a few copies in all, and its length
// is kept apart from the buffer's capacity.
export class OutputFile {
  constructor(expected = 0) {
    this.expected = expected;
    this.buffer = new Uint8Array(0);
    this.length = 0;
    this.readonly = false;
  }
  get size() {
    return this.length;
  }
  // The bytes written: a view of the buffer.
  get data() {
    return this.buffer.subarray(0, this.length);
  }
  truncate() {
    this.length = 0;
  }
  reserve(end) {
    if (end <= this.buffer.byteLength) return;
    let capacity = Math.max(this.buffer.byteLength, this.expected, 1 << 20);
    while (capacity < end) capacity = Math.ceil(capacity * 1.5);
    const grown = new Uint8Array(capacity);
    grown.set(this.data);
    this.buffer = grown;
  }
  writeAt(bytes, position) {
    const end = position + bytes.byteLength;
    this.reserve(end);
    // Bytes skipped by a seek past the end read as zeros, as in a file.
    if (position > this.length) this.buffer.fill(0, this.length, position);
    this.buffer.set(bytes, position);
    if (end > this.length) this.length = end;
    return bytes.byteLength;
  }
  readInto(memory, at, length, position) {
    const data = this.data.subarray(position, position + length);
    memory.set(data, at);
    return data.byteLength;
  }
}

// options: args (the command line, the program's name first), files (a
// Map of names to InputFile and OutputFile, the directory "."), stdout and
// stderr (each called with a copy of every write's bytes), now (the
// realtime clock in ms, Date.now by default). The program's times of the
// files are those of the run's start, so that they never change.
export class Wasi {
  constructor({ args, files, stdout, stderr, now = Date.now }) {
    this.args = args.map((arg) => new TextEncoder().encode(arg));
    this.files = files;
    this.now = now;
    this.memory = null;
    const started = BigInt(Math.round(now())) * 1000000n;
    this.inodes = new Map([...files.values()].map((file, i) => [file, BigInt(i + 2)]));
    this.time = started;
    const stream = (write) => ({ kind: "console", write });
    this.fds = [
      { kind: "stdin" },
      stream(stdout),
      stream(stderr),
      { kind: "dir", name: new TextEncoder().encode(".") },
    ];
    this.imports = this.makeImports();
  }

  // Runs the program (an Instance made with this.imports) to its end and
  // gives its exit status.
  start(instance) {
    this.memory = instance.exports.memory;
    try {
      instance.exports._start();
      return 0;
    } catch (error) {
      if (error instanceof Exit) return error.status;
      throw error;
    }
  }

  view() {
    return new DataView(this.memory.buffer);
  }
  bytes() {
    return new Uint8Array(this.memory.buffer);
  }
  path(at, length) {
    return new TextDecoder().decode(this.bytes().subarray(at, at + length));
  }
  // The file a name of the directory means: the name as it is, or with
  // "./" in front; null where there is none (a name with a "/" in it names
  // nothing here).
  lookup(name) {
    const plain = name.replace(/^(\.\/)+/, "");
    if (plain === "." || plain === "") return { dir: true };
    return this.files.get(plain) || null;
  }
  // Writes WASI's filestat record (64 bytes) at at.
  writeFilestat(at, { ino, filetype, size }) {
    const view = this.view();
    view.setBigUint64(at, 1n, true); // dev
    view.setBigUint64(at + 8, ino, true);
    view.setBigUint64(at + 16, 0n, true);
    view.setUint8(at + 16, filetype);
    view.setBigUint64(at + 24, 1n, true); // nlink
    view.setBigUint64(at + 32, BigInt(size), true);
    view.setBigUint64(at + 40, this.time, true); // atim
    view.setBigUint64(at + 48, this.time, true); // mtim
    view.setBigUint64(at + 56, this.time, true); // ctim
  }
  statOf(entry) {
    if (entry.dir) return { ino: 1n, filetype: FILETYPE.DIRECTORY, size: 0 };
    return { ino: this.inodes.get(entry), filetype: FILETYPE.REGULAR_FILE, size: entry.size };
  }
  // Runs each for each buffer of an iovec array (buf, len pairs), until
  // one is done short; gives the bytes done.
  vectors(iovs, count, each) {
    const view = this.view();
    const memory = this.bytes();
    let done = 0;
    for (let i = 0; i < count; i++) {
      const at = view.getUint32(iovs + 8 * i, true);
      const length = view.getUint32(iovs + 8 * i + 4, true);
      const n = each(memory, at, length);
      done += n;
      if (n < length) break;
    }
    return done;
  }
  strings(list, pointers, buffer) {
    const view = this.view();
    const memory = this.bytes();
    for (const bytes of list) {
      view.setUint32(pointers, buffer, true);
      pointers += 4;
      memory.set(bytes, buffer);
      memory[buffer + bytes.byteLength] = 0;
      buffer += bytes.byteLength + 1;
    }
    return ERRNO.SUCCESS;
  }

  makeImports() {
    const w = this;
    const fdOf = (fd) => w.fds[fd] || null;
    const fileFd = (fd) => {
      const open = fdOf(fd);
      return open && open.kind === "file" ? open : null;
    };
    return {
      args_sizes_get(argc, size) {
        const view = w.view();
        view.setUint32(argc, w.args.length, true);
        // Bytes, not characters: a name beyond ASCII takes more of them.
        view.setUint32(size, w.args.reduce((sum, a) => sum + a.byteLength + 1, 0), true);
        return ERRNO.SUCCESS;
      },
      args_get: (argv, buffer) => w.strings(w.args, argv, buffer),
      environ_sizes_get(count, size) {
        const view = w.view();
        view.setUint32(count, 0, true);
        view.setUint32(size, 0, true);
        return ERRNO.SUCCESS;
      },
      environ_get: () => ERRNO.SUCCESS,
      clock_time_get(id, precision, at) {
        const ms = id === CLOCK_REALTIME ? w.now() : performance.now();
        w.view().setBigUint64(at, BigInt(Math.round(ms * 1e6)), true);
        return ERRNO.SUCCESS;
      },
      fd_close(fd) {
        if (!fdOf(fd)) return ERRNO.BADF;
        w.fds[fd] = undefined;
        return ERRNO.SUCCESS;
      },
      fd_fdstat_get(fd, at) {
        const open = fdOf(fd);
        if (!open) return ERRNO.BADF;
        const view = w.view();
        let filetype = FILETYPE.REGULAR_FILE;
        let rights = RIGHTS.FD_READ | RIGHTS.FD_SEEK | RIGHTS.FD_TELL;
        let flags = 0;
        if (open.kind === "console") {
          filetype = FILETYPE.CHARACTER_DEVICE;
          rights = RIGHTS.FD_WRITE;
        } else if (open.kind === "dir") {
          filetype = FILETYPE.DIRECTORY;
          rights = ALL_RIGHTS;
        } else if (open.kind === "file") {
          rights = open.rights;
          flags = open.append ? FDFLAGS_APPEND : 0;
        }
        view.setUint8(at, filetype);
        view.setUint16(at + 2, flags, true);
        view.setBigUint64(at + 8, rights, true);
        view.setBigUint64(at + 16, open.kind === "dir" ? ALL_RIGHTS : 0n, true);
        return ERRNO.SUCCESS;
      },
      fd_fdstat_set_flags(fd, flags) {
        const open = fdOf(fd);
        if (!open) return ERRNO.BADF;
        if (open.kind === "file") open.append = Boolean(flags & FDFLAGS_APPEND);
        return ERRNO.SUCCESS;
      },
      fd_filestat_get(fd, at) {
        const open = fdOf(fd);
        if (!open) return ERRNO.BADF;
        if (open.kind === "file") w.writeFilestat(at, w.statOf(open.file));
        else if (open.kind === "dir") w.writeFilestat(at, w.statOf({ dir: true }));
        else w.writeFilestat(at, { ino: BigInt(100 + fd), filetype: FILETYPE.CHARACTER_DEVICE, size: 0 });
        return ERRNO.SUCCESS;
      },
      fd_prestat_get(fd, at) {
        const open = fdOf(fd);
        if (!open || open.kind !== "dir") return ERRNO.BADF;
        const view = w.view();
        view.setUint32(at, 0, true); // a directory
        view.setUint32(at + 4, open.name.byteLength, true);
        return ERRNO.SUCCESS;
      },
      fd_prestat_dir_name(fd, at, length) {
        const open = fdOf(fd);
        if (!open || open.kind !== "dir") return ERRNO.BADF;
        w.bytes().set(open.name.subarray(0, length), at);
        return open.name.byteLength > length ? ERRNO.NAMETOOLONG : ERRNO.SUCCESS;
      },
      fd_read(fd, iovs, count, nread) {
        const open = fdOf(fd);
        if (!open) return ERRNO.BADF;
        let done = 0;
        if (open.kind === "file") {
          if (!(open.rights & RIGHTS.FD_READ)) return ERRNO.BADF;
          done = w.vectors(iovs, count, (memory, at, length) => {
            const n = open.file.readInto(memory, at, length, open.position);
            open.position += n;
            return n;
          });
        } else if (open.kind !== "stdin") return ERRNO.BADF;
        w.view().setUint32(nread, done, true);
        return ERRNO.SUCCESS;
      },
      fd_write(fd, iovs, count, nwritten) {
        const open = fdOf(fd);
        if (!open) return ERRNO.BADF;
        let done;
        if (open.kind === "console") {
          done = w.vectors(iovs, count, (memory, at, length) => {
            if (length) open.write(memory.slice(at, at + length));
            return length;
          });
        } else if (open.kind === "file" && open.rights & RIGHTS.FD_WRITE) {
          done = w.vectors(iovs, count, (memory, at, length) => {
            if (open.append) open.position = open.file.size;
            const n = open.file.writeAt(memory.subarray(at, at + length), open.position);
            open.position += n;
            return n;
          });
        } else return ERRNO.BADF;
        w.view().setUint32(nwritten, done, true);
        return ERRNO.SUCCESS;
      },
      fd_seek(fd, offset, whence, at) {
        const open = fdOf(fd);
        if (!open) return ERRNO.BADF;
        if (open.kind !== "file") return ERRNO.SPIPE;
        const base = [0, open.position, open.file.size][whence];
        if (base === undefined) return ERRNO.INVAL;
        const to = BigInt(base) + BigInt(offset);
        if (to < 0n || to > BigInt(Number.MAX_SAFE_INTEGER)) return ERRNO.INVAL;
        open.position = Number(to);
        w.view().setBigUint64(at, to, true);
        return ERRNO.SUCCESS;
      },
      path_filestat_get(fd, flags, pathAt, pathLength, at) {
        const open = fdOf(fd);
        if (!open || open.kind !== "dir") return ERRNO.BADF;
        const entry = w.lookup(w.path(pathAt, pathLength));
        if (!entry) return ERRNO.NOENT;
        w.writeFilestat(at, w.statOf(entry));
        return ERRNO.SUCCESS;
      },
      path_open(fd, dirflags, pathAt, pathLength, oflags, rightsBase, rightsInheriting, fdflags, at) {
        const dir = fdOf(fd);
        if (!dir || dir.kind !== "dir") return ERRNO.BADF;
        const entry = w.lookup(w.path(pathAt, pathLength));
        // The directory takes no new file.
        if (!entry) return oflags & OFLAGS.CREAT ? ERRNO.ACCES : ERRNO.NOENT;
        if (oflags & OFLAGS.CREAT && oflags & OFLAGS.EXCL) return ERRNO.EXIST;
        if (entry.dir) {
          if (rightsBase & RIGHTS.FD_WRITE) return ERRNO.ISDIR;
          w.fds.push({ kind: "dir", name: new Uint8Array(0) });
        } else {
          if (oflags & OFLAGS.DIRECTORY) return ERRNO.NOTDIR;
          const writes = Boolean(rightsBase & RIGHTS.FD_WRITE);
          if (entry.readonly && (writes || oflags & OFLAGS.TRUNC)) return ERRNO.ACCES;
          if (oflags & OFLAGS.TRUNC) entry.truncate();
          const rights = rightsBase & (RIGHTS.FD_READ | RIGHTS.FD_WRITE | RIGHTS.FD_SEEK | RIGHTS.FD_TELL);
          w.fds.push({ kind: "file", file: entry, position: 0, rights, append: Boolean(fdflags & FDFLAGS_APPEND) });
        }
        w.view().setUint32(at, w.fds.length - 1, true);
        return ERRNO.SUCCESS;
      },
      // No file here is a symbolic link.
      path_readlink(fd, pathAt, pathLength) {
        const dir = fdOf(fd);
        if (!dir || dir.kind !== "dir") return ERRNO.BADF;
        return w.lookup(w.path(pathAt, pathLength)) ? ERRNO.INVAL : ERRNO.NOENT;
      },
      // The directory keeps its files as they are.
      path_remove_directory: () => ERRNO.ACCES,
      path_rename: () => ERRNO.ACCES,
      path_unlink_file: () => ERRNO.ACCES,
      proc_exit(status) {
        throw new Exit(status);
      },
    };
  }
}

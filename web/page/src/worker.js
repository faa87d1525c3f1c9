// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's worker: runs tarvelin.wasm once per message, on the input it
// is given (a File, which it reads, or bytes, an ArrayBuffer transferred
// here: an archive's member, or a file that this engine's workers may not
// read, which the page read), in a directory of two files held in memory. The
// page keeps its workers from run to run: every run has an instance of the
// compiled module of its own (the program starts afresh), and the worker
// waits for the next message when it ends. Standard output and standard
// error go back to the page write by write, in the order the program makes
// them; then, for a completed run, what the worker does with the output
// ({kind: "stage"}), and last the exit status, with for a completed run
// the output as a Blob, its SHA-256 and the summary's figures.
import { sha256Hex } from "./hash.js";
import { readWhole } from "./batch.js";
import { summarize } from "./summary.js";
import { mergeOutput } from "./offers.js";
import {
  WASI,
  File,
  OpenFile,
  PreopenDirectory,
  ConsoleStdout,
} from "@bjorn3/browser_wasi_shim";

// The output file grows by doubling, so that a large output costs a few
// copies in all instead of one whole copy per write, and keeps its length
// apart from the capacity of its buffer; its first buffer is as large as
// the input, which most outputs are about. The program writes at the
// stream's position (fd_seek, fd_write); the library's other calls see the
// file through data, as they see any File.
class OutputFile extends File {
  constructor(expected) {
    super(new ArrayBuffer(0));
    this.expected = expected;
  }
  get data() {
    return this.buffer.subarray(0, this.length);
  }
  set data(bytes) {
    this.buffer = bytes;
    this.length = bytes.byteLength;
  }
  reserve(end) {
    if (end <= this.buffer.byteLength) return;
    let capacity = Math.max(this.buffer.byteLength, this.expected, 1 << 20);
    while (capacity < end) capacity *= 2;
    const grown = new Uint8Array(capacity);
    grown.set(this.data);
    this.buffer = grown;
  }
  writeAt(bytes, at) {
    const end = at + bytes.byteLength;
    this.reserve(end);
    this.buffer.set(bytes, at);
    if (end > this.length) this.length = end;
  }
  path_open(oflags, rights, fdflags) {
    const opened = super.path_open(oflags, rights, fdflags);
    if (opened.fd_obj) opened.fd_obj = new OutputOpenFile(this, opened.fd_obj);
    return opened;
  }
}

class OutputOpenFile extends OpenFile {
  constructor(file, opened) {
    super(file);
    this.file_pos = opened.file_pos;
  }
  fd_write(bytes) {
    return { ret: 0, nwritten: this.writeFrom(bytes) };
  }
  writeFrom(bytes) {
    this.file.writeAt(bytes, Number(this.file_pos));
    this.file_pos += BigInt(bytes.byteLength);
    return bytes.byteLength;
  }
}

// The input is read in place: the library copies what a read returns into
// the module's memory at once, so the copy that its own fd_read makes first
// (one new buffer for every read) is left out.
class InputFile extends File {
  path_open(oflags, rights, fdflags) {
    const opened = super.path_open(oflags, rights, fdflags);
    if (opened.fd_obj) opened.fd_obj = new InputOpenFile(this, opened.fd_obj);
    return opened;
  }
}

class InputOpenFile extends OpenFile {
  constructor(file, opened) {
    super(file);
    this.file_pos = opened.file_pos;
  }
  fd_read(size) {
    const at = Number(this.file_pos);
    const data = this.file.data.subarray(at, at + size);
    this.file_pos += BigInt(data.byteLength);
    return { ret: 0, data };
  }
  // Copies up to length bytes from the position into memory at at.
  readInto(memory, at, length) {
    const from = Number(this.file_pos);
    const data = this.file.data.subarray(from, from + length);
    memory.set(data, at);
    this.file_pos += BigInt(data.byteLength);
    return data.byteLength;
  }
}

// The run's directory holds its two files and takes no other: a new file
// that the program would make beside the output (to replace it once the
// run has completed) is refused, so that the program writes the output
// file itself, an OutputFile. Nothing is lost by that here: the page
// offers the output only when the run completed.
const OFLAGS_CREAT = 1;
const ERRNO_ACCES = 2;
class RunDirectory extends PreopenDirectory {
  path_open(dirflags, path, oflags, rightsBase, rightsInheriting, fdFlags) {
    if (oflags & OFLAGS_CREAT && !this.dir.contents.has(path)) return { ret: ERRNO_ACCES, fd_obj: null };
    return super.path_open(dirflags, path, oflags, rightsBase, rightsInheriting, fdFlags);
  }
}

function console_stream(stream) {
  return new ConsoleStdout((bytes) => {
    // The shim hands over a view into the module's memory: copy it.
    self.postMessage({ kind: "console", stream, bytes: bytes.slice() });
  });
}

// A failure of the browser's memory (an ArrayBuffer or the module's memory
// that cannot grow), told apart from other failures of the run.
const isMemoryError = (error) =>
  error instanceof RangeError || /memory/i.test(String(error));

// The worker's stages after the program's end, told to the page (a large
// WAD takes seconds over them).
const stage = (name) => self.postMessage({ kind: "stage", stage: name });

async function run({ module, input, inputName, outputName, args, wantOutput, merge }) {
  if (input instanceof Blob) {
    // WebKit's workers cannot read a File they are given: the page then
    // reads it itself.
    try {
      input = await readWhole(input);
    } catch (error) {
      if (isMemoryError(error)) return { kind: "failed", stage: "read", message: String(error), memory: true };
      return { kind: "unreadable", message: String(error) };
    }
    stage("read");
  }
  const bytes = new Uint8Array(input);
  // The output is there before the run, so that it is an OutputFile; the
  // page offers it only when the run completed.
  let output;
  try {
    output = new OutputFile(bytes.byteLength);
  } catch (error) {
    return { kind: "failed", stage: "run", message: String(error), memory: true };
  }
  const files = new Map([
    // An ArrayBuffer, which File takes as it is (a Uint8Array it copies).
    [inputName, new InputFile(input, { readonly: true })],
    [outputName, output],
  ]);
  const wasi = new WASI(
    ["tarvelin", inputName, outputName, ...args],
    [],
    [
      new OpenFile(new File(new Uint8Array(0), { readonly: true })),
      console_stream("stdout"),
      console_stream("stderr"),
      new RunDirectory(".", files),
    ],
    // The library logs every call to the browser's console unless told not
    // to.
    { debug: false },
  );
  // The library counts each argument's size in UTF-16 code units, then
  // writes its UTF-8 bytes: a file name beyond ASCII would overrun the
  // space the program made for them. Its sizes in bytes, then.
  wasi.wasiImport.args_sizes_get = (argc, size) => {
    const view = new DataView(wasi.inst.exports.memory.buffer);
    const encoder = new TextEncoder();
    let total = 0;
    for (const arg of wasi.args) total += encoder.encode(arg).byteLength + 1;
    view.setUint32(argc, wasi.args.length, true);
    view.setUint32(size, total, true);
    return 0;
  };
  // The reads of the input and the writes of the output go straight
  // between the files and the module's memory: the library makes objects
  // for every call and a copy of every write (a large WAD makes some
  // 70,000 of each), which took half of such a run.
  const plainRead = wasi.wasiImport.fd_read;
  const plainWrite = wasi.wasiImport.fd_write;
  const vectors = (iovs, count, each) => {
    const memory = wasi.inst.exports.memory.buffer;
    const view = new DataView(memory);
    const bytes = new Uint8Array(memory);
    let done = 0;
    for (let i = 0; i < count; i++) {
      const at = view.getUint32(iovs + 8 * i, true);
      const length = view.getUint32(iovs + 8 * i + 4, true);
      const n = each(bytes, at, length);
      done += n;
      if (n < length) break;
    }
    return { view, done };
  };
  wasi.wasiImport.fd_read = (fd, iovs, count, nread) => {
    const file = wasi.fds[fd];
    if (!(file instanceof InputOpenFile)) return plainRead(fd, iovs, count, nread);
    const { view, done } = vectors(iovs, count, (bytes, at, length) => file.readInto(bytes, at, length));
    view.setUint32(nread, done, true);
    return 0;
  };
  wasi.wasiImport.fd_write = (fd, iovs, count, nwritten) => {
    const file = wasi.fds[fd];
    if (!(file instanceof OutputOpenFile)) return plainWrite(fd, iovs, count, nwritten);
    const { view, done } = vectors(iovs, count, (bytes, at, length) => file.writeFrom(bytes.subarray(at, at + length)));
    view.setUint32(nwritten, done, true);
    return 0;
  };
  // The library writes a file's times at the wrong places of WASI's
  // record (from byte 38 on instead of 40), so that the program would read
  // stray bytes for them, and take its input for one that changed while it
  // was read: the record is written here as WASI lays it out.
  const writeFilestat = (filestat, at) => {
    const view = new DataView(wasi.inst.exports.memory.buffer);
    view.setBigUint64(at, filestat.dev, true);
    view.setBigUint64(at + 8, filestat.ino, true);
    view.setBigUint64(at + 16, 0n, true);
    view.setUint8(at + 16, filestat.filetype);
    view.setBigUint64(at + 24, filestat.nlink, true);
    view.setBigUint64(at + 32, filestat.size, true);
    view.setBigUint64(at + 40, filestat.atim, true);
    view.setBigUint64(at + 48, filestat.mtim, true);
    view.setBigUint64(at + 56, filestat.ctim, true);
  };
  const ERRNO_BADF = 8;
  wasi.wasiImport.fd_filestat_get = (fd, at) => {
    const file = wasi.fds[fd];
    if (!file) return ERRNO_BADF;
    const { ret, filestat } = file.fd_filestat_get();
    if (filestat) writeFilestat(filestat, at);
    return ret;
  };
  wasi.wasiImport.path_filestat_get = (fd, flags, pathAt, pathLength, at) => {
    const dir = wasi.fds[fd];
    if (!dir) return ERRNO_BADF;
    const memory = new Uint8Array(wasi.inst.exports.memory.buffer, pathAt, pathLength);
    const { ret, filestat } = dir.path_filestat_get(flags, new TextDecoder().decode(memory));
    if (filestat) writeFilestat(filestat, at);
    return ret;
  };
  let status;
  try {
    const instance = await WebAssembly.instantiate(module, {
      wasi_snapshot_preview1: wasi.wasiImport,
    });
    status = wasi.start(instance);
  } catch (error) {
    return { kind: "failed", stage: "run", message: String(error), memory: isMemoryError(error) };
  }
  // Only a completed run's output is offered: as a Blob (the one copy of
  // its bytes that the page keeps), with its SHA-256 and the summary's
  // figures, made here from the two files while both are in this worker;
  // its bytes too when the page asks for them (a WAD of an archive, which
  // goes into the archive's -tidy.zip). The input's memory is given back
  // once the summary has been worked out, and the output's once the Blob
  // holds its bytes, at once rather than at the next collection: the
  // digest and the Blob make copies of their own, and the next WAD's run
  // may need the memory.
  if (status !== 0) return { kind: "exit", status, inputSize: bytes.byteLength };
  try {
    const data = output.data;
    stage("summarising");
    const figures = summarize({ input: bytes, output: data, args });
    const inputSize = bytes.byteLength;
    release(input);
    stage("hashing");
    const sha256 = await sha256Hex(data);
    // "Merge identical entries", when asked: a step after the program's output (offers.js).
    const merged = merge ? await mergeOutput(data, args, sha256Hex, { wantBytes: wantOutput }) : null;
    stage("handing");
    const blob = new Blob([data], { type: "application/octet-stream" });
    const kept = wantOutput ? data.slice().buffer : null;
    release(output.buffer.buffer);
    return {
      kind: "exit",
      status,
      inputSize,
      outputSize: blob.size,
      figures,
      sha256,
      blob,
      output: kept,
      merged,
    };
  } catch (error) {
    return { kind: "failed", stage: "run", message: String(error), memory: isMemoryError(error) };
  }
}

// Gives an ArrayBuffer's memory back at once (where the engine can:
// ArrayBuffer.prototype.transfer), not when it is next collected.
function release(buffer) {
  if (typeof buffer.transfer === "function" && !buffer.detached) buffer.transfer(0);
}

self.onmessage = async (event) => {
  const reply = await run(event.data);
  self.postMessage(reply, reply.output ? [reply.output] : []);
};

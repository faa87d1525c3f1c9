// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// One WAD (or more) for each row of the page's refusal table
// (web/page/src/refusals.js), built in code: {row, name, args, bytes()}.
// The page's browser tests run each on the page, and tests/page/ runs
// each with the native program; both check that the run is explained by
// that row. native, where given, says how the native program must be run
// to meet the same end (native.output: the output file, e.g. /dev/full;
// native.addressSpaceKiB: a limit on its memory, as the browser's memory
// is one); page: false marks a case that only a command line can make
// (bytes() is then null when no input file is to be written). stderr,
// where given, is the program's whole standard error for that case.
import {
  blockmap,
  concat,
  header,
  latin1,
  pattern,
  rawWad,
  record,
  wad,
} from "./wad_writer.mjs";

const none = new Uint8Array(0);
const flat = pattern(4096, 7);

export const REFUSAL_CASES = [
  {
    row: "marker-syntax",
    name: "classic flats.wad",
    args: [],
    stderr: "parse error at F_END !\n\nFor a brief explanation of syntax, run tarvelin with no arguments.\n",
    bytes: () => wad([["FF_START", none], ["FLOOR7_1", flat], ["F_END", none]]),
  },
  {
    row: "marker-syntax",
    name: "port.wad",
    args: ["-rp"],
    stderr: "unrecognized section header: TX_START !\n\nFor a brief explanation of syntax, run tarvelin with no arguments.\n",
    bytes: () =>
      wad([
        ["PLAYPAL", pattern(768, 2)],
        ["TX_START", none],
        ["WALLPIC", pattern(64, 3)],
        ["TX_END", none],
        ["ENDOOM", pattern(4000, 4)],
      ]),
  },
  {
    row: "not-a-wad",
    name: "notes.txt",
    args: [],
    stderr: "notes.txt is not a WAD file !\n\nFor a brief explanation of syntax, run tarvelin with no arguments.\n",
    bytes: () => latin1("This is a text file, not a WAD.\n"),
  },
  {
    row: "not-a-wad",
    name: "negative count.wad",
    args: [],
    stderr: "negative count.wad has an invalid directory entry count !\n\nFor a brief explanation of syntax, run tarvelin with no arguments.\n",
    bytes: () => header(-1, 12),
  },
  {
    row: "damaged-wad",
    name: "empty.wad",
    args: [],
    stderr: "file IO error: error reading 12 1-byte entries at 0 from file empty.wad\n",
    bytes: () => none,
  },
  {
    // A directory of 100 entries that reaches past the end of the file.
    row: "damaged-wad",
    name: "cut.wad",
    args: [],
    stderr: "file IO error: error reading 100 16-byte entries at 12 from file cut.wad\n",
    bytes: () => concat([header(100, 12), new Uint8Array(64)]),
  },
  {
    // An entry whose data reaches past the end of the file.
    row: "damaged-wad",
    name: "cut entry.wad",
    args: [],
    bytes: () => rawWad([pattern(10, 5)], [["DATA", 12, 100]]),
  },
  {
    row: "damaged-wad",
    name: "directory before the start.wad",
    args: [],
    bytes: () => concat([header(1, -100), record(0, 0, "A")]),
  },
  {
    // 4044 lumps in one section, one more than its directory can hold.
    row: "section-limit",
    name: "4044 lumps.wad",
    args: [],
    stderr: "out of memory: will not attempt to reallocate to 65712 bytes\n",
    bytes: () =>
      wad(Array.from({ length: 4044 }, (_, i) => [`L${String(i).padStart(4, "0")}`, none])),
  },
  {
    // 16384 START markers open at once (with rr on, each one after the
    // first replaces the one before in the sprites, so no section fills):
    // the native program stops at the 8192nd, the WebAssembly build, whose
    // pointers take 4 bytes, at the 16384th, both at 65536 bytes.
    row: "marker-nesting",
    name: "open blocks.wad",
    args: [],
    stderr: "out of memory: will not attempt to reallocate to 65536 bytes\n",
    bytes: () => wad(Array.from({ length: 16384 }, () => ["S_START", none])),
  },
  {
    // A 128 x 127-block BLOCKMAP of 97544 bytes, rebuilt.
    row: "blockmap-limit",
    name: "large blockmap.wad",
    args: ["+rb"],
    stderr: "out of memory: will not attempt to allocate 97544 bytes\n",
    bytes: () =>
      wad([["MAP01", none], ["THINGS", pattern(10, 6)], ["BLOCKMAP", blockmap(128, 127)]]),
  },
  {
    // 32524 bytes, every block sharing one list: unpacked it needs more.
    row: "blockmap-limit",
    name: "shared blockmap.wad",
    args: ["+rb", "+ub"],
    stderr: "out of memory: will not attempt to reallocate to 66316 bytes\n",
    bytes: () =>
      wad([
        ["MAP01", none],
        ["THINGS", pattern(10, 6)],
        ["BLOCKMAP", blockmap(128, 127, { shared: true })],
      ]),
  },
  {
    // A directory of 234881024 entries: 3.5 GiB of memory, more than the
    // WebAssembly build can get (it gets no block of 2 GiB or more), and
    // than the native program gets under the limit below.
    row: "browser-file-or-memory",
    name: "huge directory.wad",
    args: [],
    stderr: "out of memory: error farallocating 3758096384 bytes\n",
    bytes: () => header(234881024, 12),
    native: { addressSpaceKiB: 1000000 },
  },
  {
    row: "browser-file-or-memory",
    name: "full disk.wad",
    args: [],
    bytes: () => wad([["DATA", pattern(100, 8)]]),
    native: { output: "/dev/full" },
    page: false,
  },
  {
    row: "usage",
    name: "",
    args: [],
    bytes: () => null,
    native: { argv: [] },
    page: false,
  },
  {
    row: "command-line",
    name: "missing.wad",
    args: [],
    bytes: () => null,
    page: false,
  },
  {
    row: "command-line",
    name: "same.wad",
    args: [],
    bytes: () => wad([["DATA", pattern(100, 9)]]),
    native: { output: "same.wad" },
    page: false,
  },
];

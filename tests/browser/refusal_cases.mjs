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
// (bytes() is then null when no input file is to be written).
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
    bytes: () => wad([["FF_START", none], ["FLOOR7_1", flat], ["F_END", none]]),
  },
  {
    row: "marker-syntax",
    name: "port.wad",
    args: ["-rp"],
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
    bytes: () => latin1("This is a text file, not a WAD.\n"),
  },
  {
    row: "not-a-wad",
    name: "negative count.wad",
    args: [],
    bytes: () => header(-1, 12),
  },
  {
    row: "damaged-wad",
    name: "empty.wad",
    args: [],
    bytes: () => none,
  },
  {
    // A directory of 100 entries that reaches past the end of the file.
    row: "damaged-wad",
    name: "cut.wad",
    args: [],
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
    bytes: () =>
      wad(Array.from({ length: 4044 }, (_, i) => [`L${String(i).padStart(4, "0")}`, none])),
  },
  {
    // 8192 START markers open at once (with rr on, each one after the
    // first replaces the one before in the sprites, so no section fills).
    row: "marker-nesting",
    name: "open blocks.wad",
    args: [],
    bytes: () => wad(Array.from({ length: 8192 }, () => ["S_START", none])),
  },
  {
    // A 128 x 127-block BLOCKMAP of 97544 bytes, rebuilt.
    row: "blockmap-limit",
    name: "large blockmap.wad",
    args: ["+rb"],
    bytes: () =>
      wad([["MAP01", none], ["THINGS", pattern(10, 6)], ["BLOCKMAP", blockmap(128, 127)]]),
  },
  {
    // 32524 bytes, every block sharing one list: unpacked it needs more.
    row: "blockmap-limit",
    name: "shared blockmap.wad",
    args: ["+rb", "+ub"],
    bytes: () =>
      wad([
        ["MAP01", none],
        ["THINGS", pattern(10, 6)],
        ["BLOCKMAP", blockmap(128, 127, { shared: true })],
      ]),
  },
  {
    // A directory of 2^28 - 1 entries: 4 GiB - 16 bytes of memory, more
    // than a browser's WebAssembly memory can hold.
    row: "browser-file-or-memory",
    name: "huge directory.wad",
    args: [],
    bytes: () => header(268435455, 12),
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

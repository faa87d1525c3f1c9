// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// "Merge identical entries" (web/page/src/merge.js) on the program's
// outputs: small WADs made here and run through the native program, and
// the Freedoom IWADs. Each merge is checked against a reading of both
// files made here: the header and every directory record but the offset
// the same; every entry's bytes the same, by index and by name; entries
// with the same bytes at one offset, different ones in copies that do not
// overlap, no two copies the same; the copies in the order of their first
// use, each right behind the one before it (with the 1 to 3 zero bytes of
// alignment in front where the WAD is aligned) and the directory right
// behind the last, so that no byte lies outside the header, the copies
// and the directory; empty entries and markers where the program would
// put them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";

import { mergeIdentical } from "../../web/page/src/merge.js";
import { concat, latin1, le32, pattern, rawWad, record, wad } from "../browser/wad_writer.mjs";
import { freedoomDir, runNative } from "./native.mjs";

const none = new Uint8Array(0);

// A WAD read here: id (4 bytes as text), its records { name (all eight
// bytes, as text), offset, size, bytes } and where its directory starts.
function readWad(file) {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  const count = view.getInt32(4, true);
  const at = view.getInt32(8, true);
  assert.ok(at >= 12 && at + 16 * count <= file.length, "the directory lies inside the file");
  const records = [];
  for (let i = 0; i < count; i++) {
    const offset = view.getInt32(at + 16 * i, true);
    const size = view.getInt32(at + 16 * i + 4, true);
    const name = String.fromCharCode(...file.subarray(at + 16 * i + 8, at + 16 * i + 16));
    records.push({ name, offset, size, bytes: size > 0 ? file.subarray(offset, offset + size) : none });
  }
  return { id: String.fromCharCode(...file.subarray(0, 4)), count, at, records };
}

const same = (a, b) => a.length === b.length && Buffer.from(a.buffer, a.byteOffset, a.length).equals(b);
const key = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString("latin1");

// Checks merged against the WAD it was made from; aligned: whether its
// copies must start on 4-byte boundaries. Gives the figures counted here.
function checkMerge(input, merged, aligned) {
  const before = readWad(input);
  const after = readWad(merged);
  assert.equal(after.id, before.id, "the header's identification");
  assert.equal(after.count, before.count, "the entry count");
  for (let i = 0; i < before.count; i++) {
    const b = before.records[i];
    const a = after.records[i];
    assert.equal(a.name, b.name, `entry ${i}'s name bytes`);
    assert.equal(a.size, b.size, `entry ${i} (${b.name})'s size`);
    assert.ok(same(a.bytes, b.bytes), `entry ${i} (${b.name})'s bytes`);
  }
  // By name too: the last entry of each name, as the engines look them up.
  const lastOf = (w) => new Map(w.records.map((r) => [r.name, r.bytes]));
  const namedAfter = lastOf(after);
  for (const [name, bytes] of lastOf(before)) assert.ok(same(namedAfter.get(name), bytes), `${name} by name`);

  // The copies, in the order of their first use; equal bytes share one.
  const copies = [];
  const byContent = new Map();
  for (const r of after.records) {
    if (r.size <= 0) continue;
    const k = key(r.bytes);
    const first = byContent.get(k);
    if (first) {
      assert.equal(r.offset, first.offset, `${r.name} shares ${first.name}'s copy`);
      continue;
    }
    assert.ok(!copies.some((c) => c.offset === r.offset), `${r.name} has a copy of its own: its bytes differ`);
    byContent.set(k, r);
    copies.push(r);
  }
  // Each copy (and each empty entry) right behind the data before it; the
  // directory right behind the last copy: no byte anywhere else.
  const alignedEnd = (end) => (aligned ? (end + 3) & ~3 : end);
  let end = 12;
  const placed = new Set();
  for (const r of after.records) {
    if (r.size <= 0) {
      assert.equal(r.offset, alignedEnd(end), `${r.name}, empty, where the program puts it`);
      continue;
    }
    if (placed.has(r.offset)) continue;
    assert.equal(r.offset, alignedEnd(end), `${r.name}'s copy right behind the one before it`);
    assert.ok(merged.subarray(end, r.offset).every((b) => b === 0), `the alignment bytes before ${r.name} are zero`);
    placed.add(r.offset);
    end = r.offset + r.size;
  }
  const lastEmpty = after.records.length && after.records[after.records.length - 1].size <= 0;
  assert.equal(after.at, lastEmpty ? alignedEnd(end) : end, "the directory right behind the data");
  assert.equal(merged.length, after.at + 16 * after.count, "nothing behind the directory");

  const withData = after.records.filter((r) => r.size > 0);
  const copiesShared = copies.filter((c) => withData.filter((r) => r.offset === c.offset).length > 1).length;
  return { bytesSaved: input.length - merged.length, entriesMerged: withData.length - copies.length, copiesShared };
}

// The program's output for input ({ name, bytes } or { path }) with args,
// and its merge with mergeIdentical's options, checked.
function mergeRun(input, args = [], options = {}) {
  const run = runNative({ ...input, args: ["v0", ...args] });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  const merged = mergeIdentical(run.output, options);
  const counted = checkMerge(run.output, merged.bytes, !args.includes("-al"));
  assert.equal(merged.bytesSaved, counted.bytesSaved, "bytesSaved");
  assert.equal(merged.entriesMerged, counted.entriesMerged, "entriesMerged");
  assert.equal(merged.copiesShared, counted.copiesShared, "copiesShared");
  return { output: run.output, merged, before: readWad(run.output), after: readWad(merged.bytes) };
}

const offsetOf = (w, name) => w.records.find((r) => r.name.replace(/\0.*/, "") === name).offset;

// Lumps that share their bytes, or nearly: the same bytes under other
// names, the same size with other bytes, one byte or one word apart, a
// prefix; some of a size that is no multiple of 4; with markers and empty
// lumps between them, and an IWAD's header.
const shared = pattern(103, 1);
const nearly = (bytes, at) => {
  const copy = bytes.slice();
  copy[at] ^= 1;
  return copy;
};
const LUMPS = [
  ["FIRST", shared],
  ["EMPTY1", none],
  ["SAMESIZE", pattern(103, 2)],
  ["AGAIN", shared.slice()],
  ["LASTBYTE", nearly(shared, 102)],
  ["FIRSTBYT", nearly(shared, 0)],
  ["PREFIX", shared.slice(0, 100)],
  ["EMPTY2", none],
  ["WORDS", pattern(64, 5)],
  ["WORDS2", pattern(64, 5)],
  ["WORDSX", nearly(pattern(64, 5), 61)],
  ["THIRD", shared.slice()],
  ["PREFIX2", shared.slice(0, 100)],
];
const CASES = [
  { name: "lumps.wad", entries: LUMPS, merged: ["AGAIN", "WORDS2", "THIRD", "PREFIX2"] },
  { name: "unaligned.wad", entries: LUMPS, args: ["-al"], merged: ["AGAIN", "WORDS2", "THIRD", "PREFIX2"] },
  { name: "iwad.wad", entries: LUMPS, id: "IWAD", merged: ["AGAIN", "WORDS2", "THIRD", "PREFIX2"] },
  {
    // Flats between markers, two the same as a lump, which the program
    // writes before the flats; the markers and an empty flat keep their
    // places.
    name: "flats.wad",
    entries: [
      ["F_START", none],
      ["FLOOR1", pattern(4096, 7)],
      ["FLOOR2", pattern(4096, 7)],
      ["FLAT0", none],
      ["FLOOR3", pattern(4096, 8)],
      ["F_END", none],
      ["COLORMAP", pattern(4096, 7)],
    ],
    merged: ["FLOOR1", "FLOOR2"],
  },
  {
    // Nothing the same: the merge is the program's output byte for byte.
    name: "distinct.wad",
    entries: [["A", pattern(5, 1)], ["B", none], ["C", pattern(7, 2)], ["D", pattern(9, 3)]],
    merged: [],
  },
];

const nameOf = (r) => r.name.replace(/\0.*/, "");

// Each case twice: with the module's hash, and with one that gives every
// entry the same hash, so that only the comparison of bytes tells them
// apart.
const HASHES = [
  ["its own hash", {}],
  ["one hash for all", { hash: () => 0 }],
];

test("identical entries share the first one's copy, different ones keep their own", () => {
  for (const [hashName, options] of HASHES) {
    for (const c of CASES) {
      const label = `${c.name}, ${hashName}`;
      const { output, merged, before, after } = mergeRun({ name: c.name, bytes: wad(c.entries, c.id) }, c.args, options);
      // The entries that now share an earlier copy, by name.
      const sharing = after.records
        .filter((r, i) => r.size > 0 && after.records.slice(0, i).some((e) => e.size > 0 && e.offset === r.offset))
        .map(nameOf);
      assert.deepEqual(sharing.sort(), [...c.merged].sort(), label);
      assert.equal(merged.entriesMerged, c.merged.length, label);
      if (c.args)
        assert.equal(
          merged.bytesSaved,
          before.records.filter((r) => c.merged.includes(nameOf(r))).reduce((n, r) => n + r.size, 0),
          `${label}: the merged entries' bytes saved`,
        );
      if (!c.merged.length) assert.ok(same(merged.bytes, output), `${label}: with nothing to merge, the same file`);
      assert.ok(same(mergeIdentical(merged.bytes, options).bytes, merged.bytes), `${label}: merged twice`);
    }
  }
});

test("every byte of each directory record but the offset is kept: names past their end, negative sizes", () => {
  // Two records whose names go on past a NUL, the same bytes under both
  // and a third; a size of -5, which the program keeps and gives no data.
  const data = pattern(40, 9);
  const input = rawWad(
    [data, data],
    [
      ["ONE\0AB\x01", 12, 40],
      ["NEGATIVE", 0, -5],
      ["TWO\0CD\x02", 52, 40],
      ["AFTER", 12, 40],
    ],
  );
  const { merged, after } = mergeRun({ name: "records.wad", bytes: input }, ["-al"]);
  assert.deepEqual(
    after.records.map((r) => [r.name, r.offset, r.size]),
    [
      ["ONE\0AB\x01\0", 12, 40],
      ["NEGATIVE", 52, -5],
      ["TWO\0CD\x02\0", 12, 40],
      ["AFTER\0\0\0", 12, 40],
    ],
  );
  assert.equal(merged.entriesMerged, 2);
  // A WAD of no entries (which the program refuses) stays as it is.
  const empty = concat([latin1("IWAD"), le32(0, 12)]);
  assert.deepEqual(mergeIdentical(empty), { bytes: empty, bytesSaved: 0, entriesMerged: 0, copiesShared: 0 });
});

test("the Freedoom IWADs, merged after the program's runs", { skip: !existsSync(join(freedoomDir, "freedoom2.wad")) }, () => {
  for (const iwad of ["freedoom1.wad", "freedoom2.wad"]) {
    for (const args of [[], ["-al"], ["+rb", "+pb", "+pp"]]) {
      const { merged } = mergeRun({ path: join(freedoomDir, iwad) }, args);
      assert.ok(merged.entriesMerged > 100, `${iwad} ${args.join(" ")}: ${merged.entriesMerged} entries merged`);
      assert.ok(merged.bytesSaved > 1e6, `${iwad} ${args.join(" ")}: ${merged.bytesSaved} bytes saved`);
    }
  }
});

test("a file whose directory or data does not fit is refused", () => {
  const CASES = [
    ["shorter than a header", latin1("PWAD\0\0")],
    ["a directory past the end", concat([latin1("PWAD"), le32(2, 12), record(12, 0, "A")])],
    ["a negative entry count", concat([latin1("PWAD"), le32(-1, 12)])],
    ["data past the end", rawWad([pattern(8)], [["A", 12, 100]])],
    ["data before the start", rawWad([pattern(8)], [["A", -4, 8]])],
  ];
  for (const [label, bytes] of CASES) assert.throws(() => mergeIdentical(bytes), Error, label);
});

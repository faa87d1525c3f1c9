// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's archives (web/page/src/archives.js) on archives built here
// (tests/browser/zip_writer.mjs, Node's zlib): every way an archive can be
// damaged named as it is, and nothing of it handed out to run; the -tidy
// archive of a good one, its kept members compared byte for byte with the
// original's, its rewritten WAD (the native program's output) against
// zlib's level 9; no -tidy archive where nothing was rewritten.
import { test } from "node:test";
import assert from "node:assert/strict";
import { deflateRawSync } from "node:zlib";

import { crc32, readZip, unixTimeField, zipOf } from "../browser/zip_writer.mjs";
import { REFUSAL_CASES } from "../browser/refusal_cases.mjs";
import { concat, pattern, picture, wad } from "../browser/wad_writer.mjs";
import { runNative } from "./native.mjs";
import { usePageModules } from "./page_modules.mjs";

usePageModules();
const {
  MEMBER_CAP,
  archiveLine,
  fileKind,
  isArchiveName,
  readArchive,
  rewrites,
  startsLikeArchive,
  writeStoredArchive,
  writeTidyArchive,
} = await import("../../web/page/src/archives.js");

// A WAD the program rewrites (pictures rebuilt, entries aligned), its
// output (already tidy: the program gives it back as it is), and one it
// refuses for its markers.
const none = new Uint8Array(0);
// A text lump of words in no order, as a DEHACKED or a MAPINFO lump is
// text: deflate's level 9 makes it clearly smaller than its level 6.
const words = (() => {
  const list = ["Thing", "Frame", "Sound", "Sprite", "Weapon", "Ammo", "Pointer", "Text", "Misc", "Cheat", "=", "1", "25", "300"];
  let seed = 7;
  let text = "";
  while (text.length < 60000) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    text += list[seed % list.length] + (seed % 5 === 0 ? "\n" : " ");
  }
  return new TextEncoder().encode(text);
})();
const mapWad = wad([
  ["MAP01", none],
  ["THINGS", pattern(50, 1)],
  ["LINEDEFS", pattern(70, 2)],
  ["STBAR", concat([picture([pattern(9, 3), pattern(9, 3)]), pattern(3, 9)])],
  ["DEMO1", pattern(33, 4)],
  ["DEHACKED", words],
]);
const mapRun = runNative({ name: "MAP01.wad", bytes: mapWad });
assert.equal(mapRun.status, 0, mapRun.stderr);
const tidyWad = mapRun.output;
const refused = REFUSAL_CASES.find((c) => c.name === "classic flats.wad").bytes();
const readme = Buffer.from("My maps.\r\nPlay them in order.\r\n".repeat(40));
// Odd seconds: an MS-DOS time has two-second steps, a Unix time one.
const when = (day) => new Date(2024, 4, day, 13, 14, 17);

// A good archive, with what a real one has: deflated and stored members,
// a folder, times and attributes of their own, extra fields (different in
// the central directory), comments, the archive's own comment.
const goodMembers = () => [
  { name: "readme.txt", data: readme, date: when(1), extra: unixTimeField(when(1)), comment: "read me first", attrs: 0o100600 * 0x10000 },
  { name: "maps/", data: none, method: 0, date: when(2), attrs: 0o40755 * 0x10000 + 0x10 },
  { name: "maps/MAP01.wad", data: mapWad, level: 6, date: when(3), extra: concat([unixTimeField(when(3)), Buffer.from([0x75, 0x78, 0x0b, 0, 1, 4, 0xe8, 3, 0, 0, 4, 0xe8, 3, 0, 0])]), centralExtra: unixTimeField(when(3)) },
  { name: "maps/TIDY.WAD", data: tidyWad, method: 0, date: when(4), madeBy: 0x0014, attrs: 0x20 },
  { name: "classic.wad", data: refused, date: when(5), comment: "the old one" },
  { name: "credits.txt", data: Buffer.from("Thanks to everyone.\n"), method: 0, date: when(6) },
];
const good = zipOf(goodMembers(), { comment: "My maps, version 2" });

test("an archive is known by its name or its first bytes", () => {
  for (const [name, yes] of [["maps.zip", true], ["MOD.PK3", true], ["x.pk3", true], ["a.wad", false], ["a.pk7", false], ["zip", false]])
    assert.equal(isArchiveName(name), yes, name);
  assert.ok(startsLikeArchive(good.subarray(0, 4)), "a ZIP's local header");
  assert.ok(startsLikeArchive(zipOf([]).subarray(0, 4)), "an empty ZIP's end record");
  assert.ok(!startsLikeArchive(mapWad.subarray(0, 4)), "a PWAD");
  assert.ok(!startsLikeArchive(Buffer.from("PK")), "two bytes");
});

test("a good archive: its WADs in order, their contents checked", async () => {
  const opened = await readArchive("maps.zip", new Uint8Array(good));
  assert.equal(opened.problem, undefined, opened.message);
  assert.deepEqual(opened.members.map((m) => m.name), goodMembers().map((m) => m.name));
  assert.deepEqual(opened.wads.map((m) => m.name), ["maps/MAP01.wad", "maps/TIDY.WAD", "classic.wad"]);
  for (const [m, bytes] of [[opened.wads[0], mapWad], [opened.wads[1], tidyWad], [opened.wads[2], refused]])
    assert.ok(Buffer.from(m.data).equals(Buffer.from(bytes)), `${m.name}: its content`);
  assert.equal(Buffer.from(opened.comment).toString(), "My maps, version 2");
});

// Whether extra-field bytes (or a local header's, which end with them)
// hold a record of the type.
const hasField = (bytes, type) => {
  const b = Buffer.from(bytes);
  for (let at = b.length >= 30 && b.readUInt32LE(0) === 0x04034b50 ? 30 + b.readUInt16LE(26) : 0; at + 4 <= b.length; at += 4 + b.readUInt16LE(at + 2))
    if (b.readUInt16LE(at) === type) return true;
  return false;
};

// The -tidy archive of the good one, with the native program's output for
// MAP01.wad; TIDY.WAD's output is its input, classic.wad was refused.
async function tidyOf(bytes, outputOf) {
  const opened = await readArchive("maps.zip", new Uint8Array(bytes));
  const outputs = new Map();
  for (const m of opened.wads) {
    const output = outputOf(m);
    if (rewrites(m.data, output)) outputs.set(m, output);
  }
  const chunks = [];
  const { size } = await writeTidyArchive(new Uint8Array(bytes), opened, outputs, (c) => chunks.push(Buffer.from(c)));
  const out = Buffer.concat(chunks);
  assert.equal(size, out.length, "the size given is the archive's");
  return { opened, outputs, out };
}

test("the -tidy archive: kept members copied byte for byte, the rewritten WAD at level 9 or better", async () => {
  const outputOf = (m) => runNative({ name: m.name.replace(/.*\//, ""), bytes: m.data }).output;
  const { outputs, out } = await tidyOf(good, outputOf);
  assert.deepEqual([...outputs.keys()].map((m) => m.name), ["maps/MAP01.wad"], "MAP01.wad alone is rewritten");
  const before = readZip(good);
  const after = readZip(out);
  assert.deepEqual(after.members.map((m) => m.name), before.members.map((m) => m.name), "every member, in order");
  for (const [i, a] of before.members.entries()) {
    const b = after.members[i];
    if (a.name === "maps/MAP01.wad") {
      const output = Buffer.from(mapRun.output);
      assert.ok(b.content.equals(output), "MAP01.wad is the native output");
      assert.equal(b.crc, crc32(output), "MAP01.wad's CRC is its new content's");
      assert.equal(b.method, 8, "MAP01.wad is deflated");
      const level9 = deflateRawSync(output, { level: 9 }).length;
      assert.ok(b.compressedSize <= level9, `MAP01.wad: ${b.compressedSize} compressed bytes, zlib's level 9 ${level9}`);
      for (const field of ["time", "date", "attrs", "comment", "madeBy"])
        assert.deepEqual(b[field], a[field], `MAP01.wad keeps its ${field}`);
      assert.ok(hasField(b.extra, 0x5455) && hasField(readZip(out).members[i].local, 0x5455), "MAP01.wad keeps its Unix time");
      assert.ok(hasField(b.local, 0x7875), "MAP01.wad keeps its owner (uid and gid) from its local header");
      continue;
    }
    // Copied: the local header, the compressed data and the central record
    // (but for where the local header lies) as they were.
    assert.ok(b.local.equals(a.local), `${a.name}: its local header, byte for byte`);
    assert.ok(b.data.equals(a.data), `${a.name}: its compressed data, byte for byte`);
    assert.ok(b.central.equals(a.central), `${a.name}: its central record, byte for byte`);
  }
  const end = (z) => z.end.subarray(20).toString("latin1");
  assert.equal(end(after), end(before), "the archive's comment");
  // Read again, the new archive is sound.
  const again = await readArchive("maps-tidy.zip", new Uint8Array(out));
  assert.equal(again.problem, undefined, again.message);
});

test("nothing rewritten: no member to write anew, and the line says so", async () => {
  const { outputs, out } = await tidyOf(good, (m) => (m.name === "classic.wad" ? null : m.data.slice()));
  assert.equal(outputs.size, 0);
  assert.ok(!rewrites(mapWad, null), "a refused WAD rewrites nothing");
  assert.ok(!rewrites(mapWad, mapWad.slice()), "an output equal to its input rewrites nothing");
  assert.ok(rewrites(mapWad, tidyWad), "a new output rewrites");
  const oneByte = mapWad.slice();
  oneByte[20] ^= 1;
  assert.ok(rewrites(mapWad, oneByte), "an output of the same size with one byte of its own rewrites");
  // The page writes no -tidy archive then; written all the same, it is the
  // original's members as they were.
  assert.deepEqual(readZip(out).members.map((m) => m.local), readZip(good).members.map((m) => m.local));
  const line = archiveLine("maps.zip", "maps-tidy.zip", { rewritten: 0, same: 2, refused: 1, others: 3 }, good.length, null);
  assert.match(line, /^maps\.zip: 0 of 3 WADs rewritten \(2 already tidy, 1 refused, kept as they were\), 3 other members copied as they are\. /);
  assert.match(line, /Nothing in it changed, so there is no maps-tidy\.zip/);
});

test("the archive's line gives both sizes and says when the new one is not smaller", () => {
  const counts = { rewritten: 1, same: 0, refused: 0, others: 1 };
  const cases = [
    [1000, 900, /maps\.zip 1000 bytes; maps-tidy\.zip 900 bytes: 100 bytes \(10\.0 %\) smaller\./],
    [869226, 845763, /maps\.zip 848\.9 KiB \(869226 bytes\); maps-tidy\.zip 825\.9 KiB \(845763 bytes\): 23463 bytes \(2\.7 %\) smaller\./],
    [1000, 1000, /: not smaller, the same size\./],
    [1000, 1010, /: not smaller, 10 bytes larger\./],
  ];
  for (const [a, b, want] of cases) assert.match(archiveLine("maps.zip", "maps-tidy.zip", counts, a, b), want);
  assert.match(archiveLine("m.pk3", "m-tidy.pk3", counts, 10, 9), /^m\.pk3: 1 of 1 WAD rewritten, 1 other member copied as it is\. /);
});

test("a PK3: maps as WADs inside, read as a ZIP", async () => {
  const pk3 = zipOf([
    { name: "MAPINFO", data: Buffer.from("map MAP01 \"Start\"\n") },
    { name: "maps/MAP01.wad", data: mapWad },
    { name: "sprites/", data: none, method: 0 },
  ]);
  const opened = await readArchive("mod.pk3", new Uint8Array(pk3));
  assert.deepEqual(opened.wads.map((m) => m.name), ["maps/MAP01.wad"]);
});

test("a large member, inflated in slices: its content whole, its CRC over all of it", async () => {
  const big = pattern(3 << 20, 5);
  const opened = await readArchive("big.zip", new Uint8Array(zipOf([{ name: "BIG.wad", data: big, level: 1 }])));
  assert.equal(opened.problem, undefined, opened.message);
  assert.ok(Buffer.from(opened.wads[0].data).equals(Buffer.from(big)));
});

test("an archive inside beside WADs: the WADs run, the archive inside named in the line", async () => {
  const outer = zipOf([
    { name: "MAP01.wad", data: mapWad },
    { name: "extras/old.zip", data: good, method: 0 },
    { name: "extras/music.bin", data: zipOf([{ name: "x.txt", data: readme }]) },
  ]);
  const opened = await readArchive("pack.zip", new Uint8Array(outer));
  assert.deepEqual(opened.wads.map((m) => m.name), ["MAP01.wad"]);
  assert.deepEqual(opened.inner, ["extras/old.zip", "extras/music.bin"]);
  const line = archiveLine("pack.zip", "pack-tidy.zip", { rewritten: 1, same: 0, refused: 0, others: 2, inner: opened.inner }, 100, 90);
  assert.match(line, /2 other members copied as they are \(extras\/old\.zip, extras\/music\.bin: archives inside, kept as they are: open them first to tidy their WADs\)\. /);
});

// Damaged archives, each named with what is wrong, and nothing of it run.
const member = (over) => goodMembers().map((m) => ({ ...m, ...(over[m.name] || {}) }));
const patched = (bytes, edit) => {
  const b = Buffer.from(bytes);
  edit(b);
  return b;
};
const endAt = (b) => b.lastIndexOf(Buffer.from([0x50, 0x4b, 5, 6]));
const directoryAt = (b) => b.readUInt32LE(endAt(b) + 16);
const dataAt = (b, name) => {
  const m = readZip(b).members.find((x) => x.name === name);
  return m.offset + m.local.length;
};
const DAMAGED = [
  ["a stored WAD with a bad CRC", member({ "maps/TIDY.WAD": { crc: crc32(tidyWad) ^ 1 } }), "damaged", /maps\/TIDY\.WAD: its CRC does not match: the archive is damaged/],
  ["a deflated WAD with a bad CRC", member({ "maps/MAP01.wad": { crc: crc32(mapWad) ^ 0x100 } }), "damaged", /maps\/MAP01\.wad: its CRC does not match/],
  ["a deflated text with a bad CRC", member({ "readme.txt": { crc: crc32(readme) ^ 1 } }), "damaged", /readme\.txt: its CRC does not match/],
  ["a byte flipped in a stored WAD", patched(good, (b) => (b[dataAt(b, "maps/TIDY.WAD") + 100] ^= 0xff)), "damaged", /maps\/TIDY\.WAD: its CRC does not match/],
  ["two damaged members, both named", member({ "readme.txt": { crc: 1 }, "credits.txt": { crc: 2 } }), "damaged", /readme\.txt: its CRC does not match; credits\.txt: its CRC does not match: the archive is damaged/],
  ["a deflated member that does not inflate", patched(good, (b) => (b[dataAt(b, "readme.txt")] = 0xff)), "damaged", /readme\.txt: its compressed data is damaged \(it does not inflate\)/],
  ["a size larger than the data", member({ "readme.txt": { size: readme.length + 1 } }), "sizes", /readme\.txt: its sizes disagree/],
  ["a size smaller than the data", member({ "maps/MAP01.wad": { size: mapWad.length - 1 } }), "sizes", /maps\/MAP01\.wad: its sizes disagree/],
  ["a local header's size unlike the directory's", member({ "credits.txt": { localSize: 7 } }), "sizes", /credits\.txt: its sizes disagree: its own header and the archive's directory/],
  ["a compressed size past the end", member({ "credits.txt": { compressedSize: 99999 } }), "sizes", /credits\.txt: its sizes disagree: its compressed size runs past the end/],
  ["cut short", good.subarray(0, Math.floor(good.length / 2)), "truncated", /maps\.zip is cut short: .*its end.* is missing/],
  ["cut by one byte", good.subarray(0, good.length - 1), "truncated", /is cut short/],
  ["a damaged central directory", patched(good, (b) => (b[directoryAt(b)] ^= 0xff)), "directory", /its central directory, the list of its members at its end, is damaged/],
  ["more members counted than listed", patched(good, (b) => { b.writeUInt16LE(7, endAt(b) + 8); b.writeUInt16LE(7, endAt(b) + 10); }), "directory", /its central directory.* is damaged/],
  ["a member's header not where the directory says", patched(good, (b) => b.writeUInt32LE(3, directoryAt(b) + 42)), "directory", /readme\.txt: the central directory points where no member starts/],
  ["not a ZIP at all", Buffer.from("This is not an archive at all.\n"), "not-zip", /maps\.zip is not a ZIP archive/],
  ["an archive inside, and no WAD", zipOf([{ name: "notes.txt", data: readme }, { name: "maps.zip", data: good, method: 0 }]), "archive-inside", /maps\.zip holds an archive inside \(maps\.zip\): open it first/],
  ["an archive inside under another name", zipOf([{ name: "mod.dat", data: good }]), "archive-inside", /holds an archive inside \(mod\.dat\)/],
  ["no WAD", zipOf([{ name: "notes.txt", data: readme }]), "no-wad", /holds no WAD/],
  ["two members of one name", zipOf([{ name: "a.wad", data: mapWad }, { name: "a.wad", data: tidyWad }]), "duplicate", /more than one member named a\.wad/],
  ["an encrypted member", member({ "credits.txt": { flags: 1 } }), "encrypted", /credits\.txt is encrypted/],
  ["an unknown compression method", patched(zipOf([{ name: "a.wad", data: mapWad, method: 0 }]), (b) => { b.writeUInt16LE(14, 8); b.writeUInt16LE(14, directoryAt(b) + 10); }), "method", /a\.wad \(method 14\): compressed in a way this page cannot read/],
  ["a member larger than the page can hold", member({ "maps/TIDY.WAD": { size: 0xfffffff0 } }), "too-large", /maps\/TIDY\.WAD declares 4294967280 bytes, more than this page can hold/],
];

test("damaged archives: each named with what is wrong, none of their WADs handed out", async () => {
  for (const [what, made, problem, message] of DAMAGED) {
    const bytes = Array.isArray(made) ? zipOf(made) : made;
    const opened = await readArchive("maps.zip", new Uint8Array(bytes));
    assert.equal(opened.problem, problem, `${what}: ${opened.message}`);
    assert.match(opened.message, message, what);
    assert.ok(opened.message.startsWith("maps.zip"), `${what}: the archive is named first`);
    assert.match(opened.message, /nothing (in it was run|was inflated or run|to run)\.$/, `${what}: says that nothing was run`);
    assert.equal(opened.wads, undefined, `${what}: no WAD handed out`);
  }
});

// Hostile archives, refused before anything is inflated: each named with
// what is wrong and the members it is wrong with.
const small = (name, more = {}) => ({ name, data: Buffer.from(`${name} data `.repeat(8)), ...more });
const GiB = 2 ** 30;
const HOSTILE = [
  ["a name that climbs out (..)", [small("../../evil.wad")], "unsafe-name", /"\.\.\/\.\.\/evil\.wad" climbs out of the folder it is unpacked into \(\.\.\)/],
  ["a name from the root", [small("/abs/evil2.wad")], "unsafe-name", /"\/abs\/evil2\.wad" starts at the root of the disk/],
  ["a name from the root, with a backslash", [small("\\lead.wad")], "unsafe-name", /"\\lead\.wad" starts at the root of the disk/],
  ["a drive letter", [small("C:\\win\\evil3.wad")], "unsafe-name", /"C:\\win\\evil3\.wad" starts with a drive letter/],
  ["backslashes and ..", [small("a\\..\\..\\evil4.wad")], "unsafe-name", /"a\\\.\.\\\.\.\\evil4\.wad" climbs out/],
  ["a backslash as a separator", [small("maps\\MAP01.wad")], "unsafe-name", /"maps\\MAP01\.wad" uses a backslash as a folder separator/],
  ["a NUL in a name", [small("map\0.wad")], "unsafe-name", /"map\\x00\.wad" holds a NUL byte/],
  ["names equal but for case", [small("MAPS/A.WAD"), small("maps/a.wad")], "clash", /holds names that clash: "MAPS\/A\.WAD" and "maps\/a\.wad" differ only in case/],
  ["names equal but for normalisation", [small("caf\u00e9.wad"), small("cafe\u0301.wad")], "clash", /"caf\u00e9\.wad" and "cafe\u0301\.wad" differ only in how their letters are encoded/],
  ["one member's data under two names", [small("a.wad"), small("b.txt"), small("c.wad", { sameAs: 0, localName: "a.wad" })], "overlap", /members whose data overlap: "c\.wad" lies within the bytes of "a\.wad"/],
  ["a member that runs into the directory", [small("a.wad"), small("b.txt", { compressedSize: 60 })], "overlap", /"b\.txt" runs into the archive's directory/],
  ["a local name unlike the directory's", [small("a.wad"), small("b.wad", { localName: "x.wad" })], "name-differs", /"b\.wad" is named "x\.wad" in its own header/],
  ["a local CRC unlike the directory's", [small("a.wad", { localCrc: 1234 })], "crc-differs", /a\.wad: its own header gives another CRC than the archive's directory: the archive is damaged/],
  ["a local method unlike the directory's", [small("a.wad", { localMethod: 0 })], "method-differs", /a\.wad: its own header gives compression method 0, the archive's directory 8/],
  ["WADs beyond what the page holds in all", [small("a.wad", { method: 0, size: 1.5 * GiB }), small("b.wad", { method: 0, size: 1.5 * GiB })], "too-large", /its WADs declare 3221225472 bytes in all/],
];

test("hostile archives: refused with what is wrong, before anything is inflated", async () => {
  for (const [what, members, problem, message] of HOSTILE) {
    const opened = await readArchive("maps.zip", new Uint8Array(zipOf(members)), { budget: 4 * GiB, onProgress: () => assert.fail(`${what}: a member was inflated`) });
    assert.equal(opened.problem, problem, `${what}: ${opened.message}`);
    assert.match(opened.message, message, what);
    assert.match(opened.message, /^maps\.zip.*nothing (in it was run|was inflated or run)\.$/, what);
  }
});

test("one member listed 60 times over 500 MB each: refused as overlapping, with no memory spent", async () => {
  const bomb = zipOf([
    { name: "bomb00.wad", data: Buffer.from("PWAD"), method: 0, size: 500e6 },
    ...Array.from({ length: 59 }, (_, i) => ({ name: `bomb${String(i + 1).padStart(2, "0")}.wad`, data: Buffer.from("PWAD"), method: 0, size: 500e6, sameAs: 0, localName: "bomb00.wad" })),
  ]);
  const before = process.memoryUsage().arrayBuffers;
  const opened = await readArchive("bomb.zip", new Uint8Array(bomb));
  assert.equal(opened.problem, "overlap", opened.message);
  assert.match(opened.message, /"bomb01\.wad" lies within the bytes of "bomb00\.wad"; .*; and 54 more/);
  assert.ok(process.memoryUsage().arrayBuffers - before < 1e6, "no member inflated");
});

test("empty archives are called empty, and more members than the cap are not read", async () => {
  for (const bytes of [new Uint8Array(0), new Uint8Array(zipOf([]))]) {
    const opened = await readArchive("mod.pk3", bytes);
    assert.equal(opened.problem, "empty", opened.message);
    assert.match(opened.message, /^mod\.pk3 is (empty \(0 bytes\)|an empty archive: it holds no member at all)/);
  }
  // A ZIP64 end record that lists one more member than the cap.
  const listed = zipOf([small("a.wad")], { zip64: true });
  listed.writeBigUInt64LE(BigInt(MEMBER_CAP + 1), listed.length - 22 - 20 - 56 + 32);
  const opened = await readArchive("many.zip", new Uint8Array(listed));
  assert.equal(opened.problem, "too-many", opened.message);
  assert.match(opened.message, new RegExp(`^many\\.zip lists ${MEMBER_CAP + 1} members, more than this page reads in one archive \\(${MEMBER_CAP}\\)`));
});

test("a ZIP64 archive of 70,000 members: read, each member counted in the progress", async () => {
  const members = Array.from({ length: 70000 }, (_, i) => ({ name: `sprites/S${i}.lmp`, data: Buffer.from(`sprite ${i}`), method: 0 }));
  members.push({ name: "maps/MAP01.wad", data: mapWad });
  const seen = [];
  const opened = await readArchive("big.pk3", new Uint8Array(zipOf(members)), { onProgress: (done, total) => seen.push([done, total]) });
  assert.equal(opened.problem, undefined, opened.message);
  assert.equal(opened.members.length, 70001);
  assert.deepEqual(opened.wads.map((m) => m.name), ["maps/MAP01.wad"]);
  assert.deepEqual(seen[0], [0, 70001], "progress from the first member");
  assert.deepEqual(seen.at(-1), [70001, 70001], "to the last");
  assert.ok(seen.every(([d], i) => i === 0 || d >= seen[i - 1][0]), "never backwards");
});

test("a file is a WAD by its bytes, whatever its name; an archive by its bytes or its name", () => {
  const head = (b) => new Uint8Array(Buffer.from(b).subarray(0, 4));
  for (const [bytes, name, kind] of [
    [mapWad, "mod.pk3", "wad"],
    [Buffer.from("IWAD...."), "doom.zip", "wad"],
    [good, "maps.pke", "archive"],
    [good, "maps.wad", "archive"],
    [Buffer.alloc(0), "empty.pk3", "archive"],
    [Buffer.from("text"), "notes.zip", "archive"],
    [Buffer.from("text"), "notes.wad", "wad"],
  ])
    assert.equal(fileKind(head(bytes), name), kind, name);
});

test("Download all: the parts stored as they are", async () => {
  const parts = [
    { name: "MAP01-tidy.wad", blob: new Blob([tidyWad]) },
    { name: "maps-tidy.zip", blob: new Blob([good]) },
  ];
  const chunks = [];
  const { size } = await writeStoredArchive(parts, (c) => chunks.push(Buffer.from(c)));
  const all = readZip(Buffer.concat(chunks));
  assert.equal(size, Buffer.concat(chunks).length);
  assert.deepEqual(all.members.map((m) => [m.name, m.method]), [["MAP01-tidy.wad", 0], ["maps-tidy.zip", 0]]);
  assert.ok(all.members[0].content.equals(Buffer.from(tidyWad)));
  assert.ok(all.members[1].content.equals(good));
});

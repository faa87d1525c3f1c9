// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Batches of WADs for the benchmark and the screenshots, made in code:
//   realBatch(freedoom2, n)  WADs as mappers share them, with long names
//                            (60 to 70 characters): maps, flats, patches,
//                            sprites and music taken from freedoom2.wad,
//                            a few per WAD; every seventh one has its
//                            flats between FF_START and F_END (refused for
//                            its marker syntax unless +is), every eleventh
//                            one is a damaged file.
//   smallBatch(n)            small WADs of a few entries each, all
//                            different.
// Each gives [{name, bytes}] (Uint8Arrays).
import { readFileSync } from "node:fs";

import { pattern, wad } from "./wad_writer.mjs";

// The directory of a WAD: [{name, bytes}] in order.
export function entriesOf(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = view.getInt32(4, true);
  const at = view.getInt32(8, true);
  const entries = [];
  for (let i = 0; i < count; i++) {
    const offset = view.getInt32(at + 16 * i, true);
    const size = view.getInt32(at + 16 * i + 4, true);
    const name = String.fromCharCode(...bytes.subarray(at + 16 * i + 8, at + 16 * i + 16)).replace(/\0.*$/, "");
    entries.push({ name, bytes: bytes.subarray(offset, offset + size) });
  }
  return entries;
}

// The entries between two markers (not the markers).
function between(entries, start, end) {
  const from = entries.findIndex((e) => e.name === start);
  const to = entries.findIndex((e, i) => i > from && e.name === end);
  return from < 0 || to < 0 ? [] : entries.slice(from + 1, to);
}

// A map's lumps: its marker and the lumps after it up to the next map.
const MAP_LUMPS = new Set(["THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP", "BEHAVIOR"]);
function mapsOf(entries) {
  const maps = [];
  entries.forEach((e, i) => {
    if (!/^MAP\d\d$/.test(e.name)) return;
    const lumps = [e];
    for (let j = i + 1; j < entries.length && MAP_LUMPS.has(entries[j].name); j++) lumps.push(entries[j]);
    maps.push(lumps);
  });
  return maps;
}

const WORDS = [
  "sunken", "citadel", "crimson", "marsh", "forgotten", "foundry", "orbital", "relay",
  "station", "hellgate", "ruins", "abandoned", "refinery", "obsidian", "cathedral", "tech",
  "base", "outpost", "nuclear", "waste", "processing", "facility", "shadow", "canyon",
  "frozen", "reactor", "underhalls", "megawad", "community", "project",
];

// A name of 60 to 70 characters, the same for the same i.
function longName(i) {
  let name = `${String(i + 1).padStart(2, "0")}_`;
  let k = i * 7 + 3;
  const length = 60 + (i * 3) % 11;
  while (name.length < length - 4) {
    name += WORDS[k % WORDS.length] + "_";
    k = (k * 13 + 5) % 997;
  }
  name = name.slice(0, length - 4).replace(/_+$/, "");
  while (name.length < length - 4) name += "x";
  return name + ".wad";
}

export function realBatch(freedoom2, n = 40) {
  const entries = entriesOf(new Uint8Array(readFileSync(freedoom2)));
  const maps = mapsOf(entries);
  const flats = between(entries, "F_START", "F_END").filter((e) => e.bytes.length === 4096);
  const patches = between(entries, "P_START", "P_END").filter((e) => e.bytes.length);
  const sprites = between(entries, "S_START", "S_END");
  const music = entries.filter((e) => /^D_/.test(e.name));
  const pick = (list, i, count) => Array.from({ length: count }, (_, k) => list[(i * 5 + k * 3) % list.length]);
  const unique = (list) => [...new Map(list.map((e) => [e.name, e])).values()];
  const batch = [];
  for (let i = 0; i < n; i++) {
    const name = longName(i);
    if (i % 11 === 10) {
      // Cut short in its directory: a damaged WAD.
      const whole = wad(maps[i % maps.length].map((e) => [e.name, e.bytes]));
      batch.push({ name, bytes: whole.subarray(0, whole.length - 40) });
      continue;
    }
    const own = [];
    for (const map of pick(maps, i, 1 + (i % 3))) own.push(...map);
    const section = (start, end, list) => [{ name: start, bytes: new Uint8Array(0) }, ...unique(list), { name: end, bytes: new Uint8Array(0) }];
    const flatStart = i % 7 === 3 ? "FF_START" : "F_START";
    own.push(...section(flatStart, "F_END", pick(flats, i, 2 + (i % 5))));
    if (i % 2 === 0) own.push(...section("P_START", "P_END", pick(patches, i, 1 + (i % 4))));
    if (i % 3 === 0) own.push(...section("S_START", "S_END", pick(sprites, i, 4)));
    if (i % 4 === 1) own.push(...unique(pick(music, i, 1)));
    // A lump twice, as an editor may leave it.
    own.push({ name: "CREDITS", bytes: pattern(200 + i * 13, i + 1) }, { name: "CREDITS", bytes: pattern(200 + i * 13, i + 1) });
    batch.push({ name, bytes: wad(own.map((e) => [e.name, e.bytes])) });
  }
  return batch;
}

export function smallBatch(n = 200) {
  const none = new Uint8Array(0);
  return Array.from({ length: n }, (_, i) => ({
    name: `small-${String(i).padStart(3, "0")}.wad`,
    bytes: wad([
      ["MAP01", none],
      ["THINGS", pattern(10 * (1 + (i % 7)), i + 1)],
      ["LINEDEFS", pattern(14 * (2 + (i % 5)), i + 2)],
      ["F_START", none],
      ["FLAT" + (i % 10), pattern(4096, i + 3)],
      ["F_END", none],
      ["TEXT", pattern(100 + i, i + 4)],
      ["TEXT", pattern(100 + i, i + 4)],
    ]),
  }));
}

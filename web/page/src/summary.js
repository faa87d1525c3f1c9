// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The summary of a completed run: how much smaller (or larger) the output
// is than the input, and where that came from, worked out from the two
// WADs' directories; and its markup, a few lines and a small bar chart.
// Pure functions, no DOM: the page bundles this module and the tests
// import it in Node.
//
// The figures add up exactly:
//
//   savedBytes = removed.bytes + pictures.bytes + blockmaps.bytes
//              + sounds.bytes + other.bytes + layout.bytes - padding.bytes
//
// Every output entry is paired with the input entry whose data it carries
// (same name: one with equal bytes, else one it is the cut sound of, else,
// among those left, in order from the last, as the program keeps the
// later of two duplicates).
// - removed: the input entries left without a pair (duplicates), their
//   data and their 16-byte directory records;
// - nul, outside: the input entries left without a pair whose name begins
//   with a NUL byte (the program drops them unread), and those whose data
//   lie outside the file, wholly or in part (before its start or past its
//   end): their directory records alone, never the bytes they declare
//   (which the file need not hold); such data as lies in the file counts
//   with the bytes no entry used (layout);
// - pictures, blockmaps, sounds: pairs whose size changed (input size -
//   output size), a BLOCKMAP when rb is on, a sound when its output is the
//   start of its input cut to the length its header declares, a picture
//   otherwise when rp is on; other: any pair that none of those explain;
// - padding: the alignment bytes of the output (those that it holds beyond
//   its header, directory and entries) less those the input already had
//   (gaps of 1 to 3 bytes before a 4-byte boundary where data starts);
// - layout: the rest of the input's own layout: bytes no entry used
//   (saved), less the data that several entries shared and each gets a
//   copy of now (negative).
// The console is not needed: at the default verbosity it names a picture
// only when its length in 4-byte units changes (on freedoom2.wad with
// +rb +pb +pp, 740 of the 776 pictures whose length changes), never the
// bytes a sound lost, and at v0 to v2 nothing.

import { optionsOf } from "./refusals.js";

const HEADER = 12;
const RECORD = 16;

function latin1(bytes) {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return text;
}

// A WAD's directory: its records as {name, offset, size}, the name up to
// its first NUL (as the program compares names).
export function readDirectory(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < HEADER) return [];
  const count = view.getInt32(4, true);
  const at = view.getInt32(8, true);
  const entries = [];
  for (let i = 0; i < count && at + RECORD * (i + 1) <= bytes.length; i++) {
    const p = at + RECORD * i;
    const field = bytes.subarray(p + 8, p + 16);
    const nul = field.indexOf(0);
    entries.push({
      name: latin1(nul < 0 ? field : field.subarray(0, nul)),
      offset: view.getInt32(p, true),
      size: view.getInt32(p + 4, true),
    });
  }
  return entries;
}

function dataOf(bytes, entry) {
  const start = Math.max(0, Math.min(entry.offset, bytes.length));
  return bytes.subarray(start, Math.min(bytes.length, start + Math.max(0, entry.size)));
}

// Whether the words of an Int32Array are little-endian here (they are in
// every browser's machine; a DataView reads them the same way).
const LITTLE = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// Whether two byte ranges are equal; compared four bytes at a time (a
// large WAD needs it): a's words where they fall on its 4-byte
// boundaries, b's read at whatever offset they then stand.
function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  let i = 0;
  if (a.length >= 64) {
    for (; (a.byteOffset + i) & 3; i++) if (a[i] !== b[i]) return false;
    const words = (a.length - i) >> 2;
    const wa = new Int32Array(a.buffer, a.byteOffset + i, words);
    if (((b.byteOffset + i) & 3) === 0) {
      const wb = new Int32Array(b.buffer, b.byteOffset + i, words);
      for (let k = 0; k < words; k++) if (wa[k] !== wb[k]) return false;
    } else {
      const vb = new DataView(b.buffer, b.byteOffset + i, 4 * words);
      for (let k = 0; k < words; k++) if (wa[k] !== vb.getInt32(4 * k, LITTLE)) return false;
    }
    i += 4 * words;
  }
  for (; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// A sound cut to its declared length: format 3, and the output is the
// input's start, 8 header bytes and the declared samples.
function soundCut(inData, outData) {
  if (inData.length < 8 || outData.length >= inData.length) return false;
  const view = new DataView(inData.buffer, inData.byteOffset, 8);
  if (view.getUint16(0, true) !== 3) return false;
  if (view.getUint32(4, true) + 8 !== outData.length) return false;
  return sameBytes(inData.subarray(0, outData.length), outData);
}

// Pairs each output entry with the input entry it came from: [in, out]
// index pairs, and the input entries left over.
function pairEntries(input, inDir, output, outDir) {
  const byName = new Map();
  inDir.forEach((e, i) => {
    if (!byName.has(e.name)) byName.set(e.name, []);
    byName.get(e.name).push(i);
  });
  const used = new Uint8Array(inDir.length);
  const pairOf = new Int32Array(outDir.length).fill(-1);
  // Equal bytes first, from the latest input entry of the name back.
  outDir.forEach((o, j) => {
    const data = dataOf(output, o);
    const list = byName.get(o.name) || [];
    for (let k = list.length - 1; k >= 0; k--) {
      const i = list[k];
      if (used[i] || inDir[i].size !== o.size) continue;
      if (sameBytes(dataOf(input, inDir[i]), data)) {
        used[i] = 1;
        pairOf[j] = i;
        return;
      }
    }
  });
  // Sounds cut to their declared length, known by their bytes: a sound
  // and a picture of one name stand in two sections, in another order in
  // the output than in the input.
  outDir.forEach((o, j) => {
    if (pairOf[j] >= 0) return;
    const data = dataOf(output, o);
    for (const i of byName.get(o.name) || []) {
      if (!used[i] && soundCut(dataOf(input, inDir[i]), data)) {
        used[i] = 1;
        pairOf[j] = i;
        return;
      }
    }
  });
  // The other changed ones: per name, the outputs left and the inputs
  // left, lined up from their ends.
  const outsLeft = new Map();
  outDir.forEach((o, j) => {
    if (pairOf[j] >= 0) return;
    if (!outsLeft.has(o.name)) outsLeft.set(o.name, []);
    outsLeft.get(o.name).push(j);
  });
  for (const [name, outs] of outsLeft) {
    const ins = (byName.get(name) || []).filter((i) => !used[i]);
    for (let k = 1; k <= outs.length && k <= ins.length; k++) {
      pairOf[outs[outs.length - k]] = ins[ins.length - k];
      used[ins[ins.length - k]] = 1;
    }
  }
  return { pairOf, used };
}

// Alignment bytes of the input: gaps of 1 to 3 bytes that end where data
// starts on a 4-byte boundary.
function inputPadding(input, inDir) {
  const view = new DataView(input.buffer, input.byteOffset, input.byteLength);
  const regions = [
    [0, HEADER],
    [view.getInt32(8, true), view.getInt32(8, true) + RECORD * inDir.length],
  ];
  for (const e of inDir) if (e.size > 0) regions.push([e.offset, e.offset + e.size]);
  regions.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let reach = 0;
  let padding = 0;
  for (const [start, end] of regions) {
    if (start >= input.length) break;
    const gap = start - reach;
    if (gap > 0 && gap < 4 && start % 4 === 0) padding += gap;
    reach = Math.max(reach, end);
  }
  return padding;
}

// The figures of a run of inputBytes into outputBytes that nothing else is
// known of yet: every source of the difference at nothing.
export function noFigures(inputBytes, outputBytes) {
  return {
    inputBytes,
    outputBytes,
    savedBytes: inputBytes - outputBytes,
    savedPercent: inputBytes ? (100 * (inputBytes - outputBytes)) / inputBytes : 0,
    removed: { count: 0, bytes: 0, names: [] },
    nul: { count: 0, bytes: 0 },
    outside: { count: 0, bytes: 0 },
    pictures: { count: 0, bytes: 0 },
    blockmaps: { count: 0, bytes: 0 },
    sounds: { count: 0, bytes: 0 },
    other: { count: 0, bytes: 0 },
    padding: { bytes: 0 },
    layout: { bytes: 0 },
  };
}

// The figures of a completed run: input and output as the two WADs'
// bytes, args the switches it ran with (the console is not needed: see
// the top of this file).
export function summarize({ input, output, args = [] }) {
  const on = optionsOf(args);
  const inDir = readDirectory(input);
  const outDir = readDirectory(output);
  const { pairOf, used } = pairEntries(input, inDir, output, outDir);
  const figures = noFigures(input.length, output.length);
  // The data bytes that the input's entries are credited with.
  let inData = 0;
  inDir.forEach((e, i) => {
    if (used[i]) {
      inData += Math.max(0, e.size);
      return;
    }
    const within = e.size === 0 || (e.offset >= 0 && e.size > 0 && e.offset + e.size <= input.length);
    const kind = e.name === "" ? figures.nul : within ? figures.removed : figures.outside;
    kind.count++;
    kind.bytes += RECORD;
    if (kind !== figures.removed) return;
    kind.bytes += e.size;
    inData += e.size;
    figures.removed.names.push(e.name);
  });
  outDir.forEach((o, j) => {
    const i = pairOf[j];
    // An output entry with no input entry of its name cannot come from a
    // run of the program; it counts as other.
    const e = i >= 0 ? inDir[i] : { name: o.name, offset: 0, size: 0 };
    if (e.size === o.size && i >= 0) return;
    let kind = figures.other;
    if (i < 0) figures.other.bytes -= RECORD;
    else if (o.name === "BLOCKMAP" && on.rb) kind = figures.blockmaps;
    else if (on.tw && soundCut(dataOf(input, e), dataOf(output, o))) kind = figures.sounds;
    else if (on.rp) kind = figures.pictures;
    kind.count++;
    kind.bytes += e.size - o.size;
  });
  const outData = outDir.reduce((n, e) => n + Math.max(0, e.size), 0);
  const inPadding = inputPadding(input, inDir);
  const outPadding = output.length - HEADER - RECORD * outDir.length - outData;
  const slack = input.length - HEADER - RECORD * inDir.length - inData;
  figures.padding.bytes = outPadding - inPadding;
  figures.layout.bytes = slack - inPadding;
  return figures;
}

// A size in bytes as people read it: bytes below 1 KiB, then KiB, MiB and
// GiB.
export function formatSize(bytes) {
  const sign = bytes < 0 ? "-" : "";
  const n = Math.abs(bytes);
  if (n < 1024) return `${sign}${n} ${n === 1 ? "byte" : "bytes"}`;
  if (n < 1024 * 1024) return `${sign}${(n / 1024).toFixed(1)} KiB`;
  if (n < 1024 * 1024 * 1024) return `${sign}${(n / 1024 / 1024).toFixed(2)} MiB`;
  return `${sign}${(n / 1024 / 1024 / 1024).toFixed(2)} GiB`;
}

export function escapeHtml(text) {
  return String(text).replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c],
  );
}

const exact = (bytes) => `${bytes} ${Math.abs(bytes) === 1 ? "byte" : "bytes"}`;

// A size with its exact bytes on hover.
function sizeMarkup(bytes) {
  return `<span class="size" title="${escapeHtml(exact(bytes))}">${escapeHtml(formatSize(bytes))}</span>`;
}

// A share in per cent, without its sign: one decimal, two below 0.1 %,
// and "< 0.01 %" for a share too small to show so.
export function percentText(percent) {
  const p = Math.abs(percent);
  if (p > 0 && p < 0.01) return "< 0.01 %";
  return `${p > 0 && p < 0.1 ? p.toFixed(2) : p.toFixed(1)} %`;
}

// The rows of the chart: what each source saved (positive) or added
// (negative) to the output's size.
export function sources(figures) {
  const rows = [
    ["removed", "entries removed as redundant", figures.removed.count, figures.removed.bytes],
    ["nul", "entries dropped for a name beginning with a NUL byte", figures.nul, null],
    ["outside", "entries whose data lie outside the file", figures.outside, null],
    ["pictures", "pictures rebuilt", figures.pictures.count, figures.pictures.bytes],
    ["blockmaps", "BLOCKMAPs rebuilt", figures.blockmaps.count, figures.blockmaps.bytes],
    ["sounds", "sounds cut", figures.sounds.count, figures.sounds.bytes],
    ["padding", "alignment padding", null, -figures.padding.bytes],
  ];
  // The entries dropped for their name or their data are shown where
  // there are some.
  for (const id of ["nul", "outside"]) {
    const at = rows.findIndex((r) => r[0] === id);
    const kind = figures[id];
    if (kind && kind.count) rows[at] = [id, rows[at][1], kind.count, kind.bytes];
    else rows.splice(at, 1);
  }
  if (figures.other && (figures.other.count || figures.other.bytes))
    rows.push(["other", "other changes", figures.other.count, figures.other.bytes]);
  if (figures.layout && figures.layout.bytes)
    rows.push(["layout", "the input's unused or shared bytes", null, figures.layout.bytes]);
  return rows.map(([id, label, count, bytes]) => ({ id, label, count, bytes }));
}

// The summary as an HTML string: the sizes and the saving, then one row
// per source with a bar (inline SVG, no script, no image), saved bytes to
// the right, added bytes to the left. names: {input, output} file names,
// shown escaped.
export function summaryMarkup(figures, names = {}) {
  const saved = figures.savedBytes;
  const verdict =
    saved > 0
      ? `saved ${sizeMarkup(saved)} (${percentText(figures.savedPercent)})`
      : saved < 0
        ? `added ${sizeMarkup(-saved)} (${percentText(figures.savedPercent)})`
        : "the same size";
  const label = (name) => (name ? `${escapeHtml(name)} ` : "");
  const rows = sources(figures);
  // A full bar (one side of the chart) stands for a tenth of the input,
  // or for the largest source where that is more: a few bytes of a large
  // WAD get a bar of their size, not the whole width.
  const scale = Math.max(1, figures.inputBytes / 10, ...rows.map((r) => Math.abs(r.bytes)));
  const bar = (bytes) => {
    const w = (50 * Math.abs(bytes)) / scale;
    const x = bytes >= 0 ? 50 : 50 - w;
    const kind = bytes >= 0 ? "saved" : "added";
    return (
      `<svg class="bar" viewBox="0 0 100 10" width="160" height="12" aria-hidden="true">` +
      `<line x1="50" y1="0" x2="50" y2="10" stroke="currentColor" stroke-width="0.5"/>` +
      `<rect class="${kind}" x="${x.toFixed(2)}" y="1" width="${w.toFixed(2)}" height="8" ` +
      `fill="${bytes >= 0 ? "#2a7d2a" : "#b04020"}"/></svg>`
    );
  };
  const body = rows
    .map((r) => {
      const what = r.count === null ? escapeHtml(r.label) : `${escapeHtml(r.label)}: ${r.count}`;
      const effect =
        r.bytes > 0 ? `${sizeMarkup(r.bytes)} saved` : r.bytes < 0 ? `${sizeMarkup(-r.bytes)} added` : "none";
      return (
        `<tr data-source="${r.id}"><th scope="row">${what}</th>` +
        `<td>${effect}</td><td>${bar(r.bytes)}</td></tr>`
      );
    })
    .join("");
  return (
    `<p class="sizes">${label(names.input)}${sizeMarkup(figures.inputBytes)} → ` +
    `${label(names.output)}${sizeMarkup(figures.outputBytes)}: ${verdict}</p>` +
    `<table class="sources"><caption>Where the difference came from ` +
    `<span class="scale">(a full bar: ${sizeMarkup(Math.round(scale))})</span></caption>` +
    `<tbody>${body}</tbody></table>`
  );
}

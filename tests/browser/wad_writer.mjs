// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The tests' WAD writer in JavaScript, for Node and the page alike (plain
// Uint8Arrays, no Buffer): a WAD is built from its entries in code, so
// that each fixture says what it holds.

const encoder = new TextEncoder();

// The bytes of a text, Latin-1 (names and the header's identification).
export function latin1(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

export function utf8(text) {
  return encoder.encode(text);
}

export function concat(parts) {
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Little-endian fields.
export function le16(...values) {
  const out = new Uint8Array(2 * values.length);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => view.setUint16(2 * i, v & 0xffff, true));
  return out;
}

export function le32(...values) {
  const out = new Uint8Array(4 * values.length);
  const view = new DataView(out.buffer);
  values.forEach((v, i) => view.setUint32(4 * i, v >>> 0, true));
  return out;
}

// A 12-byte header: identification, entry count, directory offset.
export function header(count, dirOffset, id = "PWAD") {
  return concat([latin1(id), le32(count, dirOffset)]);
}

// One 16-byte directory record.
export function record(offset, size, name) {
  const out = new Uint8Array(16);
  out.set(le32(offset, size), 0);
  out.set(latin1(name).subarray(0, 8), 8);
  return out;
}

// A PWAD of the given entries, [name, bytes], their data one after the
// other from byte 12, then the directory (as browser_test.mjs writes its
// fixtures). An entry of no bytes gets offset 0.
export function wad(entries, id = "PWAD") {
  const records = [];
  let at = 12;
  for (const [name, bytes] of entries) {
    records.push(record(bytes.length ? at : 0, bytes.length, name));
    at += bytes.length;
  }
  return concat([
    header(entries.length, at, id),
    ...entries.map(([, bytes]) => bytes),
    ...records,
  ]);
}

// A WAD laid out by hand: data blocks placed where given, the directory
// after them, each record naming any offset and size (so that entries may
// share data or point past the end). blocks: [bytes, ...] written from
// byte 12 in order; records: [name, offset, size].
export function rawWad(blocks, records, id = "PWAD") {
  const data = concat(blocks);
  return concat([
    header(records.length, 12 + data.length, id),
    data,
    ...records.map(([name, offset, size]) => record(offset, size, name)),
  ]);
}

// Bytes of a pattern that no two fixtures share by accident.
export function pattern(length, seed = 1) {
  const out = new Uint8Array(length);
  let x = seed * 2654435761 >>> 0;
  for (let i = 0; i < length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

// A Doom picture: width columns of height pixels, each column one post,
// every column its own copy (so that packing has columns to share when
// the pixel rows repeat). columns: array of Uint8Array pixel runs.
export function picture(columns, { left = 0, top = 0 } = {}) {
  const width = columns.length;
  const height = Math.max(0, ...columns.map((c) => c.length));
  const head = 8 + 4 * width;
  const posts = columns.map((px) =>
    concat([Uint8Array.of(0, px.length, 0), px, Uint8Array.of(0, 0xff)]),
  );
  const offsets = [];
  let at = head;
  for (const p of posts) {
    offsets.push(at);
    at += p.length;
  }
  return concat([le16(width, height, left, top), le32(...offsets), ...posts]);
}

// A digitised sound (format 3) at 11025 Hz declaring count samples, with
// extra bytes behind them that a cut drops.
export function sound(count, extra = 0, seed = 3) {
  return concat([le16(3, 11025), le32(count), pattern(count + extra, seed)]);
}

// A BLOCKMAP of columns × rows blocks, each with its own list holding the
// line numbers given by lineOf(block) (default: none), or, with shared
// set, every block pointing at one empty list.
export function blockmap(columns, rows, { shared = false, lineOf } = {}) {
  const blocks = columns * rows;
  const table = 4 + blocks; // in 16-bit words
  const offsets = [];
  const lists = [];
  let at = table;
  for (let b = 0; b < blocks; b++) {
    if (shared) {
      offsets.push(table);
      continue;
    }
    const lines = lineOf ? lineOf(b) : [];
    offsets.push(at);
    const list = [0, ...lines, 0xffff];
    lists.push(...list);
    at += list.length;
  }
  if (shared) lists.push(0, 0xffff);
  return concat([le16(0, 0, columns, rows), le16(...offsets), le16(...lists)]);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// "Merge identical entries", a step the page offers after the program's
// run: in the WAD that the program wrote, entries whose bytes are
// identical (and not empty) share the first one's data, and the file is
// written again without the other copies. The directory keeps every
// entry, its name (all eight bytes), its place and its size, and the
// header keeps its identification and entry count; only offsets change.
// No DOM: the page bundles this module and the tests import it in Node.
//
// The merged file is laid out as the program lays out its own: the
// 12-byte header, then the data of the entries in directory order (each
// kept copy where its first entry comes, so in the order of first use),
// then the directory, right behind the last data byte. Each kept copy
// starts on a 4-byte boundary when the WAD's entries were aligned (the
// program's default, `al`), with 1 to 3 zero bytes in front of it as the
// program writes them, and right behind the copy before it when they were
// not (`-al`); `align` says which, by default as the input is: aligned
// when every entry's offset is a multiple of 4. An entry of no data (a
// marker; a size of 0, or a negative one, which the program keeps) gets no
// bytes and the offset the program would give it: the current end of the
// data, aligned as the data is. A duplicate takes its first copy's offset
// and adds no alignment bytes.
//
// Identical bytes are found without comparing every entry with every
// other: only entries of the same size can be identical, so only sizes
// that occur more than once are hashed, and only entries of the same size
// and hash are compared, byte for byte, with the copies kept so far. The
// input is read in place; the merged file is the one copy made of its
// bytes.

const HEADER = 12;
const RECORD = 16;

// The entries of a WAD's directory, { offset, size } each (size as the
// record says, a negative one kept), their count and the directory's
// place. Throws on a
// header or directory that does not fit in the file, or on an entry whose
// data lies outside it.
function directoryOf(wad) {
  if (wad.length < HEADER) throw new Error("not a WAD: shorter than its 12-byte header");
  const view = new DataView(wad.buffer, wad.byteOffset, wad.byteLength);
  const count = view.getInt32(4, true);
  const at = view.getInt32(8, true);
  if (count < 0 || at < HEADER || at + count * RECORD > wad.length)
    throw new Error(`not a WAD this step can merge: its directory (${count} entries at ${at}) does not fit in its ${wad.length} bytes`);
  const entries = new Array(count);
  for (let i = 0; i < count; i++) {
    const offset = view.getInt32(at + i * RECORD, true);
    const size = view.getInt32(at + i * RECORD + 4, true);
    if (size > 0 && (offset < 0 || offset + size > wad.length))
      throw new Error(`entry ${i}'s data (${size} bytes at ${offset}) lies outside the file`);
    entries[i] = { offset, size };
  }
  return { count, at, entries };
}

// Whether this machine keeps numbers little-endian, as a WAD does: then
// the words of an aligned copy are read through a Uint32Array.
const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;

// A 32-bit hash of size bytes at offset, the same wherever they lie: taken
// over their little-endian 32-bit words and then the last 1 to 3 bytes.
function hashOf(wad, offset, size) {
  let h = 0x811c9dc5 ^ size;
  const words = size >>> 2;
  const start = wad.byteOffset + offset;
  if (LITTLE_ENDIAN && (start & 3) === 0) {
    const w32 = new Uint32Array(wad.buffer, start, words);
    for (let i = 0; i < words; i++) {
      h = Math.imul(h ^ w32[i], 0x9e3779b1);
      h ^= h >>> 15;
    }
  } else {
    for (let i = 0, at = offset; i < words; i++, at += 4) {
      const w = wad[at] | (wad[at + 1] << 8) | (wad[at + 2] << 16) | (wad[at + 3] << 24);
      h = Math.imul(h ^ w, 0x9e3779b1);
      h ^= h >>> 15;
    }
  }
  for (let i = words << 2; i < size; i++) {
    h = Math.imul(h ^ wad[offset + i], 0x01000193);
    h ^= h >>> 13;
  }
  return h >>> 0;
}

// Whether the size bytes at a and at b are the same.
function sameBytes(wad, a, b, size) {
  if (a === b) return true;
  let i = 0;
  const sa = wad.byteOffset + a;
  const sb = wad.byteOffset + b;
  if ((sa & 3) === 0 && (sb & 3) === 0) {
    const words = size >>> 2;
    const wa = new Uint32Array(wad.buffer, sa, words);
    const wb = new Uint32Array(wad.buffer, sb, words);
    for (; i < words; i++) if (wa[i] !== wb[i]) return false;
    i = words << 2;
  }
  for (; i < size; i++) if (wad[a + i] !== wad[b + i]) return false;
  return true;
}

// Merges the identical entries of wad (a Uint8Array holding a whole WAD,
// as the program writes it; never changed). align: whether kept copies
// start on 4-byte boundaries (by default, whether every entry's offset in
// wad is a multiple of 4). hash: the hash of (wad, offset, size) that
// picks which entries are compared (the tests give a weaker one, to see
// the comparison at work). Gives { bytes, bytesSaved, entriesMerged,
// copiesShared }: bytes the merged WAD (a new array), bytesSaved
// wad.length less its length (negative if alignment makes it longer),
// entriesMerged the entries that now share an earlier entry's copy,
// copiesShared the kept copies that two or more entries share. Throws
// (an Error) on a file whose header or directory does not fit.
export function mergeIdentical(wad, { align, hash = hashOf } = {}) {
  const { count, at, entries } = directoryOf(wad);
  if (align === undefined) align = entries.every((e) => (e.offset & 3) === 0);

  // Sizes that occur more than once, among entries with data.
  const seen = new Map();
  for (const e of entries) if (e.size > 0) seen.set(e.size, (seen.get(e.size) || 0) + 1);

  // The first entry of each distinct content, by size and hash: each new
  // entry is compared with those kept under its key, and takes the index
  // of the one it equals (source[i], i itself when it is the first).
  const kept = new Map();
  const source = new Int32Array(count);
  const users = new Int32Array(count);
  let entriesMerged = 0;
  for (let i = 0; i < count; i++) {
    source[i] = i;
    const e = entries[i];
    if (e.size <= 0 || seen.get(e.size) < 2) continue;
    const key = `${e.size}:${hash(wad, e.offset, e.size)}`;
    const firsts = kept.get(key);
    const same = firsts ? firsts.find((k) => sameBytes(wad, entries[k].offset, e.offset, e.size)) : undefined;
    if (same === undefined) {
      if (firsts) firsts.push(i);
      else kept.set(key, [i]);
    } else {
      source[i] = same;
      users[same]++;
      entriesMerged++;
    }
  }

  // The new layout: where each entry's data goes, then the directory.
  const offsets = new Int32Array(count);
  let end = HEADER;
  for (let i = 0; i < count; i++) {
    if (source[i] !== i) {
      offsets[i] = offsets[source[i]];
      continue;
    }
    if (align) end = (end + 3) & ~3;
    offsets[i] = end;
    if (entries[i].size > 0) end += entries[i].size;
  }
  const dirAt = end;
  const out = new Uint8Array(dirAt + count * RECORD);
  const outView = new DataView(out.buffer);

  out.set(wad.subarray(0, 4), 0);
  outView.setInt32(4, count, true);
  outView.setInt32(8, dirAt, true);
  let copiesShared = 0;
  for (let i = 0; i < count; i++) {
    const e = entries[i];
    if (source[i] === i && e.size > 0) out.set(wad.subarray(e.offset, e.offset + e.size), offsets[i]);
    if (users[i] > 0) copiesShared++;
    const r = dirAt + i * RECORD;
    outView.setInt32(r, offsets[i], true);
    outView.setInt32(r + 4, e.size, true);
    out.set(wad.subarray(at + i * RECORD + 8, at + i * RECORD + RECORD), r + 8);
  }
  return { bytes: out, bytesSaved: wad.length - out.length, entriesMerged, copiesShared };
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's archives: a ZIP archive, or a PK3 (a ZIP under another
// name), read with every member's CRC-32 and sizes checked as it is
// inflated; its WADs handed out to be run; and its -tidy archive, in which
// every member that was not rewritten is the original's bytes copied as
// they are (local header, data, central record), and each rewritten WAD is
// deflated at level 9. Also the stored ZIP of "Download all". No DOM: the
// page bundles this module and the tests import it in Node.
//
// The page runs this module in a worker of its own (archive_job.js), so
// that reading and writing a large archive never holds up the page. The
// ZIP library reads the directory and writes, in that thread, without
// workers of its own, and deflates with its own JavaScript codec rather
// than the browser's compression streams: the page's content security
// policy needs nothing more, and level 9 is the library's own. The
// members are checked here, from the archive's bytes: each inflated
// (fflate, at once, in slices) and its CRC-32 and size compared, which
// costs a member far less than the library's streams do, so that an
// archive of tens of thousands of members is read in seconds, and a
// damaged member is named the same way in every browser.
import {
  BlobReader,
  Uint8ArrayReader,
  ZipReader,
  ZipWriter,
  configure,
} from "@zip.js/zip.js/lib/zip-core-native.js";

import { Inflate } from "fflate";

import { isArchiveName, isWadName } from "./names.js";
import { formatSize } from "./summary.js";

configure({ useWebWorkers: false, useCompressionStream: false });

export { isArchiveName, isWadName };

// A ZIP archive starts with a member's local header (PK\3\4), or, when it
// is empty, with its end record (PK\5\6). A WAD starts with IWAD or PWAD.
export function startsLikeArchive(head) {
  return (
    head.length >= 4 &&
    head[0] === 0x50 &&
    head[1] === 0x4b &&
    ((head[2] === 3 && head[3] === 4) || (head[2] === 5 && head[3] === 6))
  );
}

// A WAD starts with IWAD or PWAD.
export const startsLikeWad = (head) =>
  head.length >= 4 && (head[0] === 0x49 || head[0] === 0x50) && head[1] === 0x57 && head[2] === 0x41 && head[3] === 0x44;

// What a chosen file is taken for, from its first bytes and its name:
// "wad" for a file whose bytes are a WAD's, whatever its name (a WAD
// named .pk3), "archive" for a ZIP by its bytes or, failing those, by its
// name (an empty .pk3 is an archive, and is called empty), or "wad".
export function fileKind(head, name) {
  if (startsLikeWad(head)) return "wad";
  if (startsLikeArchive(head) || isArchiveName(name)) return "archive";
  return "wad";
}

const plural = (n, one, many = one + "s") => `${n} ${n === 1 ? one : many}`;
const NOTHING_RUN = "nothing in it was run.";

// The archive as a whole, from the library's error when its directory
// cannot be read.
function archiveFault(path, bytes, error) {
  const message = String((error && error.message) || error);
  if (/End of central directory not found/i.test(message)) {
    if (startsLikeArchive(bytes.subarray(0, 4)))
      return {
        problem: "truncated",
        message:
          `${path} is cut short: it starts as a ZIP archive, but its end, where the archive lists ` +
          `its members, is missing (an incomplete download or copy?): ${NOTHING_RUN}`,
      };
    return { problem: "not-zip", message: `${path} is not a ZIP archive (it does not start as one): ${NOTHING_RUN}` };
  }
  if (/Central directory header not found|File format is not recognized|Zip64|locator/i.test(message))
    return {
      problem: "directory",
      message:
        `${path}: its central directory, the list of its members at its end, is damaged: ${NOTHING_RUN}`,
    };
  if (/encrypt/i.test(message))
    return { problem: "encrypted", message: `${path}: its directory is encrypted: ${NOTHING_RUN}` };
  return { problem: "damaged", message: `${path} cannot be read as a ZIP archive (${message}): ${NOTHING_RUN}` };
}

// Where the last end record (PK\5\6) starts, within the reach of the
// longest comment, or -1.
function lastEndRecord(bytes) {
  for (let at = bytes.length - 22; at >= 0 && at >= bytes.length - 22 - 0xffff; at--)
    if (bytes[at] === 0x50 && bytes[at + 1] === 0x4b && bytes[at + 2] === 5 && bytes[at + 3] === 6) return at;
  return -1;
}

// CRC-32 as ZIP has it, carried over chunks: crc32(chunk, crc32(before)).
const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();
export function crc32(bytes, crc = 0) {
  let c = ~crc;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// A deflated member is inflated in slices of this many compressed bytes:
// a slice gives at most about a thousand times as many, so that a member
// that is only checked never needs its whole content in memory at once.
const SLICE = 1 << 16;
const TOO_LONG = new Error("longer than declared");

// One member checked: packed its bytes as they lie in the archive; its
// content kept when keep says so. Gives { data, head } (head its first
// bytes), or { fault: [problem, text] }. onPart(fraction) is told how far
// a large member has come.
function checkMember(packed, entry, keep, onPart) {
  const size = entry.uncompressedSize;
  const sizes = ["sizes", "its sizes disagree: it inflates to another size than the archive gives"];
  if (entry.compressionMethod === 0) {
    if (packed.length !== size) return { fault: sizes };
    if (crc32(packed) !== entry.signature) return { fault: ["damaged", "its CRC does not match"] };
    return { data: keep ? packed.slice() : null, head: packed.slice(0, 4) };
  }
  const data = keep ? new Uint8Array(size) : null;
  const head = new Uint8Array(4);
  let got = 0;
  let crc = 0;
  const inflater = new Inflate((chunk) => {
    if (got < 4) head.set(chunk.subarray(0, 4 - got), got);
    if (got + chunk.length > size) throw TOO_LONG;
    if (data) data.set(chunk, got);
    crc = crc32(chunk, crc);
    got += chunk.length;
  });
  try {
    if (!packed.length) inflater.push(packed, true);
    for (let at = 0; at < packed.length; at += SLICE) {
      inflater.push(packed.subarray(at, at + SLICE), at + SLICE >= packed.length);
      if (packed.length > 16 * SLICE) onPart(at / packed.length);
    }
  } catch (error) {
    if (error === TOO_LONG) return { fault: sizes };
    return { fault: ["damaged", "its compressed data is damaged (it does not inflate)"] };
  }
  if (got !== size) return { fault: sizes };
  if (crc !== entry.signature) return { fault: ["damaged", "its CRC does not match"] };
  return { data, head: head.subarray(0, Math.min(4, got)) };
}

// The most members an archive may list: more than any mod ships, and
// few enough that its directory costs the page little.
export const MEMBER_CAP = 100000;

// How many members the archive's end record says it lists (its ZIP64 end
// record's count where the end record gives 0xFFFF), or null when it has
// no end record.
export function listedMembers(bytes) {
  const end = lastEndRecord(bytes);
  if (end < 0) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = view.getUint16(end + 10, true);
  if (count !== 0xffff || end < 20 || view.getUint32(end - 20, true) !== 0x07064b50) return count;
  const at = Number(view.getBigUint64(end - 12, true));
  if (at + 56 > bytes.length || view.getUint32(at, true) !== 0x06064b50) return count;
  return Number(view.getBigUint64(at + 32, true));
}

// A member's name as the page shows it in a message: quoted, with a NUL
// or another control character written as \xNN.
export const shownName = (name) =>
  `"${name.replace(/[\x00-\x1f\x7f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`)}"`;

// Why a member's name cannot be written out as a file within the folder
// the archive is unpacked into, or null: raw its bytes as the directory
// gives them, name as they read.
export function unsafeName(raw, name) {
  if (raw.includes(0) || name.includes("\0")) return "holds a NUL byte, which no file name may hold";
  if (/^[A-Za-z]:/.test(name)) return "starts with a drive letter";
  if (/^[/\\]/.test(name)) return "starts at the root of the disk (a leading / or \\)";
  if (name.split(/[/\\]/).includes("..")) return "climbs out of the folder it is unpacked into (..)";
  if (name.includes("\\")) return "uses a backslash as a folder separator (an archive's names use /)";
  return null;
}

// A few names of a list, and how many more.
const someOf = (list, shown = 5) =>
  list.slice(0, shown).join("; ") + (list.length > shown ? `; and ${list.length - shown} more` : "");

// Each member's local header against its central record, read from the
// archive's bytes: { at, dataStart, dataEnd, name (its raw bytes), method,
// crc, compressedSize, size, descriptor } or a fault [problem, text].
function localHeader(bytes, view, entry) {
  const at = entry.offset;
  if (at < 0 || at + 30 > bytes.length || view.getUint32(at, true) !== 0x04034b50)
    return ["directory", "the central directory points where no member starts"];
  const nameLength = view.getUint16(at + 26, true);
  const extraLength = view.getUint16(at + 28, true);
  const dataStart = at + 30 + nameLength + extraLength;
  const dataEnd = dataStart + entry.compressedSize;
  if (dataEnd > bytes.length) return ["sizes", "its sizes disagree: its compressed size runs past the end of the archive"];
  const local = {
    at,
    dataStart,
    dataEnd,
    name: bytes.subarray(at + 30, at + 30 + nameLength),
    flags: view.getUint16(at + 6, true),
    method: view.getUint16(at + 8, true),
    crc: view.getUint32(at + 14, true),
    compressedSize: view.getUint32(at + 18, true),
    size: view.getUint32(at + 22, true),
  };
  // ZIP64: a size of 0xFFFFFFFF is in the extra field's record 0x0001,
  // the size first, then the compressed size.
  if (local.size === 0xffffffff || local.compressedSize === 0xffffffff) {
    for (let p = at + 30 + nameLength; p + 4 <= dataStart; p += 4 + view.getUint16(p + 2, true)) {
      if (view.getUint16(p, true) !== 1) continue;
      let q = p + 4;
      const end = q + view.getUint16(p + 2, true);
      if (local.size === 0xffffffff && q + 8 <= end) (local.size = Number(view.getBigUint64(q, true))), (q += 8);
      if (local.compressedSize === 0xffffffff && q + 8 <= end) local.compressedSize = Number(view.getBigUint64(q, true));
      break;
    }
  }
  return local;
}

const sameRaw = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// What the directory and the members' own headers show before anything
// is inflated: { problem, text } of the first kind of fault found (every
// member with it named), or null. Names that could be written outside
// the folder the archive is unpacked into; names that clash (equal but
// for case or Unicode normalisation: a PK3 is read without regard to
// case); a member where no header starts, or whose data runs past the
// end; members whose data overlap (one member's bytes counted again
// under other names); a name, compression method, CRC or sizes that the
// member's own header gives otherwise than the directory.
function screen(bytes, entries, directoryOffset) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const unsafe = [];
  for (const entry of entries) {
    const why = unsafeName(entry.rawFilename, entry.filename);
    if (why) unsafe.push(`${shownName(entry.filename)} ${why}`);
  }
  if (unsafe.length)
    return {
      problem: "unsafe-name",
      text: `holds member names that no file may have, or that lead outside the folder it is unpacked into: ${someOf(unsafe)}`,
    };
  const byName = new Map();
  const names = new Set();
  const duplicates = new Set();
  const clashes = [];
  for (const entry of entries) {
    const name = entry.filename;
    if (names.has(name)) {
      duplicates.add(name);
      continue;
    }
    names.add(name);
    if (entry.directory) continue;
    const key = name.normalize("NFC").toLowerCase();
    const other = byName.get(key);
    if (other === undefined) byName.set(key, name);
    else
      clashes.push(
        `${shownName(other)} and ${shownName(name)} differ only ${other.normalize("NFC") === name.normalize("NFC") ? "in how their letters are encoded (Unicode normalisation)" : "in case"}`,
      );
  }
  if (duplicates.size)
    return { problem: "duplicate", text: `holds more than one member named ${[...duplicates].join(", ")}: which one is meant cannot be told` };
  if (clashes.length)
    return {
      problem: "clash",
      text: `holds names that clash: ${someOf(clashes)} (a PK3 is read without regard to case, and a system may take them for one file): which one is meant cannot be told`,
    };
  const locals = [];
  const faults = { directory: [], sizes: [], overlap: [], name: [], method: [], crc: [], local: [] };
  for (const entry of entries) {
    const local = localHeader(bytes, view, entry);
    if (Array.isArray(local)) {
      faults[local[0]].push(`${entry.filename}: ${local[1]}`);
      continue;
    }
    locals.push({ entry, local });
  }
  for (const kind of ["directory", "sizes"])
    if (faults[kind].length) return { problem: kind, text: faults[kind].join("; "), member: true };
  // Members in the order of their data; each must start where the one
  // before it has ended, and none may run into the directory.
  const order = [...locals].sort((a, b) => a.local.at - b.local.at);
  let last = null;
  for (const item of order) {
    if (last && item.local.at < last.local.dataEnd)
      faults.overlap.push(`${shownName(item.entry.filename)} lies within the bytes of ${shownName(last.entry.filename)}`);
    if (!last || item.local.dataEnd > last.local.dataEnd) last = item;
  }
  if (last && directoryOffset !== undefined && last.local.dataEnd > directoryOffset)
    faults.overlap.push(`${shownName(last.entry.filename)} runs into the archive's directory`);
  if (faults.overlap.length)
    return {
      problem: "overlap",
      text: `holds members whose data overlap: ${someOf(faults.overlap)}: one member's bytes taken again for others, which would make it look far larger than it is`,
    };
  for (const { entry, local } of locals) {
    const descriptor = (local.flags & 8) !== 0;
    const name = entry.filename;
    if (!sameRaw(local.name, entry.rawFilename))
      faults.name.push(`${shownName(name)} is named ${shownName(new TextDecoder().decode(local.name))} in its own header`);
    if (local.method !== entry.compressionMethod)
      faults.method.push(`${name}: its own header gives compression method ${local.method}, the archive's directory ${entry.compressionMethod}`);
    if (local.crc !== entry.signature && !(descriptor && local.crc === 0))
      faults.crc.push(`${name}: its own header gives another CRC than the archive's directory`);
    if (
      (local.compressedSize !== entry.compressedSize || local.size !== entry.uncompressedSize) &&
      !(descriptor && local.compressedSize === 0 && local.size === 0)
    )
      faults.local.push(`${name}: its sizes disagree: its own header and the archive's directory give different sizes`);
  }
  if (faults.name.length)
    return { problem: "name-differs", text: `has members whose own headers give another name than the archive's directory: ${someOf(faults.name)}` };
  if (faults.method.length) return { problem: "method-differs", text: faults.method.join("; "), member: true };
  if (faults.crc.length) return { problem: "crc-differs", text: faults.crc.join("; "), member: true };
  if (faults.local.length) return { problem: "sizes", text: faults.local.join("; "), member: true };
  return null;
}

// Reads the archive (its bytes, named path on the page) and checks every
// member: first what its directory and its members' headers say (see
// screen), with nothing inflated; then every member is inflated and its
// CRC-32 and sizes compared with what the archive says; the WADs'
// contents are kept. limits: largest, the most a member may declare, and
// budget, the browser's memory in bytes (a member may declare at most
// twice what the page can hold of it at its peak, peak times its size;
// the WADs of an archive, which are held together, at most half of
// budget in all, with the archive). onProgress(done, total) is told of
// each member inflated (done may be a fraction within a large one).
//
// Gives { problem, message } for an archive that is not run (problem: one
// of empty, not-zip, truncated, too-many, directory, damaged, sizes,
// unsafe-name, duplicate, clash, overlap, name-differs, method-differs,
// crc-differs, encrypted, method, too-large, archive-inside, no-wad), or
// { members, wads, inner, comment }: members in the archive's order, each
// { entry, name, wad, data } (data the content of a WAD), wads those that
// are WADs, inner the names of the archives inside it, comment the
// archive's own comment as bytes.
export async function readArchive(
  path,
  bytes,
  { largest = 2 ** 31 - 1, budget = 4 * 2 ** 30, peak = 5, onProgress = () => {} } = {},
) {
  if (!bytes.length) return { problem: "empty", message: `${path} is empty (0 bytes): nothing to run.` };
  const listed = listedMembers(bytes);
  if (listed > MEMBER_CAP)
    return {
      problem: "too-many",
      message: `${path} lists ${listed} members, more than this page reads in one archive (${MEMBER_CAP}): ${NOTHING_RUN}`,
    };
  const reader = new ZipReader(new Uint8ArrayReader(bytes), { filenameValidation: "tolerant" });
  let entries;
  try {
    entries = await reader.getEntries();
  } catch (error) {
    return archiveFault(path, bytes, error);
  }
  // The end record says how long the archive's comment is, which ends the
  // file: an archive cut within it has lost its last bytes.
  const end = lastEndRecord(bytes);
  if (end >= 0 && end + 22 + (bytes[end + 20] | (bytes[end + 21] << 8)) > bytes.length)
    return archiveFault(path, bytes, new Error("End of central directory not found"));
  if (!entries.length)
    return { problem: "empty", message: `${path} is an empty archive: it holds no member at all, so there is nothing to run.` };
  const screened = screen(bytes, entries, reader.directoryOffset);
  if (screened)
    return {
      problem: screened.problem,
      message: screened.member
        ? `${path}: ${screened.text}: the archive is damaged, and ${NOTHING_RUN}`
        : `${path} ${screened.text}, so ${NOTHING_RUN}`,
    };
  const locked = [];
  const unknown = [];
  const tooLarge = [];
  let held = bytes.length;
  for (const entry of entries) {
    if (entry.encrypted) locked.push(entry.filename);
    else if (!entry.directory && entry.compressionMethod !== 0 && entry.compressionMethod !== 8)
      unknown.push(`${entry.filename} (method ${entry.compressionMethod})`);
    if (entry.uncompressedSize > largest || entry.uncompressedSize * peak > budget * 2) tooLarge.push(entry);
    if (!entry.directory && isWadName(entry.filename)) held += entry.uncompressedSize;
  }
  if (locked.length)
    return {
      problem: "encrypted",
      message: `${path}: ${locked.join(", ")} ${locked.length === 1 ? "is" : "are"} encrypted, and this page cannot check or read ${locked.length === 1 ? "it" : "them"}: ${NOTHING_RUN}`,
    };
  if (unknown.length)
    return {
      problem: "method",
      message: `${path}: ${unknown.join(", ")}: compressed in a way this page cannot read (it reads stored and deflated members): ${NOTHING_RUN}`,
    };
  if (tooLarge.length)
    return {
      problem: "too-large",
      message:
        `${path}: ${tooLarge.map((e) => `${e.filename} declares ${e.uncompressedSize} bytes`).join(", ")}, ` +
        `more than this page can hold (a WAD is at most ${largest} bytes, and the browser has about ${formatSize(budget)}): ` +
        `nothing was inflated or run.`,
    };
  if (held > budget / 2)
    return {
      problem: "too-large",
      message:
        `${path}: its WADs declare ${held - bytes.length} bytes in all, which the page would hold at once with the archive ` +
        `(${formatSize(held)}): more than this page can hold (half of the browser's ${formatSize(budget)}): ` +
        `nothing was inflated or run.`,
    };

  // Every member inflated and checked; all faults are named, not only the
  // first.
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const members = [];
  const faults = [];
  const total = entries.length;
  for (const [index, entry] of entries.entries()) {
    const name = entry.filename;
    const member = { entry, name, wad: !entry.directory && isWadName(name), data: null };
    members.push(member);
    onProgress(index, total);
    if (entry.directory) continue;
    const local = localHeader(bytes, view, entry);
    const packed = bytes.subarray(local.dataStart, local.dataEnd);
    const checked = checkMember(packed, entry, member.wad, (part) => onProgress(index + part, total));
    if (checked.fault) faults.push({ problem: checked.fault[0], text: `${name}: ${checked.fault[1]}` });
    else {
      member.data = checked.data;
      member.head = checked.head;
    }
  }
  onProgress(total, total);
  if (faults.length) {
    for (const m of members) m.data = null;
    const problem = faults.find((f) => f.problem === "damaged") ? "damaged" : faults[0].problem;
    return {
      problem,
      message: `${path}: ${faults.map((f) => f.text).join("; ")}: the archive is damaged, and ${NOTHING_RUN}`,
    };
  }
  const wads = members.filter((m) => m.wad);
  const inner = members
    .filter((m) => !m.wad && !m.entry.directory && (isArchiveName(m.name) || startsLikeArchive(m.head)))
    .map((m) => m.name);
  if (!wads.length && inner.length)
    return {
      problem: "archive-inside",
      message:
        `${path} holds an archive inside (${inner.join(", ")}): open it first, then choose what it holds: ${NOTHING_RUN}`,
    };
  if (!wads.length)
    return { problem: "no-wad", message: `${path} holds no WAD (no member whose name ends in .wad): nothing to run.` };
  return { members, wads, inner, comment: reader.comment };
}

const sameBytes = (a, b) => {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
};

// Whether a WAD's output rewrites it: an output equal to the input is not
// a rewrite, and the member is copied as it is.
export const rewrites = (input, output) => Boolean(output) && !sameBytes(input, output);

const writerTo = (onChunk) =>
  new WritableStream({
    write(chunk) {
      onChunk(chunk);
    },
  });

// The -tidy archive of an archive read by readArchive: the archive's
// bytes, its members in order, and outputs, a Map from a member to its
// rewritten content. Every other member is copied as it lies in the
// archive (its local header and compressed data, and its central record
// as it was but for where its header now lies); a rewritten one keeps the
// member's name, time, attributes, comment and extra fields, deflated at
// level 9. The archive's comment stays. The new archive goes out chunk by
// chunk to onChunk; gives its size. onProgress(done, total) is told of
// the members written.
export async function writeTidyArchive(bytes, { members, comment }, outputs, onChunk, onProgress = () => {}) {
  let size = 0;
  const writer = new ZipWriter(
    writerTo((chunk) => {
      size += chunk.length;
      onChunk(chunk);
    }),
    { keepOrder: true, useWebWorkers: false },
  );
  // Runs of members kept as they are go over in one copy each.
  let run = [];
  let written = 0;
  const copyRun = async () => {
    if (!run.length) return;
    const offsets = new Set(run.map((m) => m.entry.offset));
    run = [];
    await writer.appendZip(new Uint8ArrayReader(bytes), {
      filter: (entry) => {
        if (!offsets.has(entry.offset)) return false;
        onProgress(++written, members.length);
        return true;
      },
      readerOptions: { filenameValidation: "tolerant" },
    });
  };
  for (const member of members) {
    const output = outputs.get(member);
    if (!output) {
      run.push(member);
      continue;
    }
    await copyRun();
    const { entry } = member;
    // The library takes a member's times of access and creation and its
    // owner from its local header, which it reads for that alone here
    // (the members were checked without it).
    await entry.getData(undefined, { checkOverlappingEntryOnly: true });
    const hasUnixTime = entry.rawExtraField && hasExtraField(entry.rawExtraField, 0x5455);
    await writer.add(member.name, new Uint8ArrayReader(output), {
      entry,
      level: 9,
      rawLastModDate: entry.rawLastModDate,
      extendedTimestamp: Boolean(hasUnixTime),
      ntfsTimestamp: false,
      dataDescriptor: false,
    });
    onProgress(++written, members.length);
  }
  await copyRun();
  await writer.close(comment && comment.length ? comment : undefined);
  return { size };
}

// Whether an extra field (its raw bytes) holds a record of the type.
function hasExtraField(raw, type) {
  const view = new DataView(raw.buffer, raw.byteOffset, raw.byteLength);
  for (let at = 0; at + 4 <= raw.length; at += 4 + view.getUint16(at + 2, true))
    if (view.getUint16(at, true) === type) return true;
  return false;
}

// "Download all": a ZIP of parts, each { name, blob }, stored (every part
// is a WAD or an archive already), chunk by chunk to onChunk; gives its
// size.
export async function writeStoredArchive(parts, onChunk) {
  let size = 0;
  const writer = new ZipWriter(
    writerTo((chunk) => {
      size += chunk.length;
      onChunk(chunk);
    }),
    { level: 0, keepOrder: true, useWebWorkers: false },
  );
  for (const part of parts) await writer.add(part.name, new BlobReader(part.blob), { level: 0 });
  await writer.close();
  return { size };
}

const bytesText = (n) => {
  const text = formatSize(n);
  return /bytes?$/.test(text) ? text : `${text} (${n} bytes)`;
};

// The archive's line on the page, before its download (when it has one):
// what became of its WADs and other members, and both sizes.
// counts: { rewritten, same, refused, failed, others, inner }; path and outName
// the archive's and its -tidy archive's names; inputSize and outputSize
// (null when no -tidy archive was made).
export function archiveLine(path, outName, counts, inputSize, outputSize) {
  const { rewritten, same, refused, failed = 0, others, inner = [] } = counts;
  const wads = rewritten + same + refused + failed;
  const kept = [];
  if (same) kept.push(`${same} already tidy`);
  if (refused) kept.push(`${refused} refused`);
  if (failed) kept.push(`${failed} not run to its end`);
  let text =
    `${path}: ${rewritten} of ${plural(wads, "WAD")} rewritten` +
    (kept.length ? ` (${kept.join(", ")}, kept as ${wads - rewritten === 1 ? "it was" : "they were"})` : "") +
    `, ${plural(others, "other member")} copied as ${others === 1 ? "it is" : "they are"}` +
    (inner.length
      ? ` (${inner.join(", ")}: ${inner.length === 1 ? "an archive inside, kept as it is: open it first to tidy its WADs" : "archives inside, kept as they are: open them first to tidy their WADs"})`
      : "") +
    ". ";
  if (outputSize === null || outputSize === undefined)
    return text + `Nothing in it changed, so there is no ${outName}: ${path} stays as it is, ${bytesText(inputSize)}.`;
  const diff = inputSize - outputSize;
  text += `${path} ${bytesText(inputSize)}; ${outName} ${bytesText(outputSize)}: `;
  if (diff > 0) text += `${diff} bytes (${((100 * diff) / inputSize).toFixed(1)} %) smaller.`;
  else if (diff === 0) text += `not smaller, the same size.`;
  else text += `not smaller, ${-diff} bytes larger.`;
  return text + " ";
}

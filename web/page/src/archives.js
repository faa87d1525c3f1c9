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
// The library reads and writes in this thread, without workers, and
// inflates and deflates with its own JavaScript codec rather than the
// browser's compression streams: the page's content security policy
// needs nothing more, a damaged member is named the same way in every
// browser, and level 9 is the library's own.
import {
  BlobReader,
  Uint8ArrayReader,
  Uint8ArrayWriter,
  ZipReader,
  ZipWriter,
  configure,
} from "@zip.js/zip.js/lib/zip-core-native.js";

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

const plural = (n, one, many = one + "s") => `${n} ${n === 1 ? one : many}`;
const NOTHING_RUN = "nothing in it was run.";

// What is wrong with a member, from the library's error: [problem, text].
function memberFault(error) {
  const message = String((error && error.message) || error);
  if (/Invalid CRC32/i.test(message)) return ["damaged", "its CRC does not match"];
  if (/Invalid uncompressed size/i.test(message))
    return ["sizes", "its sizes disagree: it inflates to another size than the archive gives"];
  if (/Ambiguous archive/i.test(message))
    return ["sizes", "its sizes disagree: its own header and the archive's directory give different sizes"];
  if (/out of bounds/i.test(message))
    return ["sizes", "its sizes disagree: its compressed size runs past the end of the archive"];
  if (/Invalid compressed data|invalid|incorrect/i.test(message))
    return ["damaged", "its compressed data is damaged (it does not inflate)"];
  if (/Local file header not found/i.test(message))
    return ["directory", "the central directory points where no member starts"];
  return ["damaged", `it cannot be read (${message})`];
}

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

// A writable stream that keeps only the first bytes it is given and the
// count of them: a member read to check it, not to keep it.
function checkingSink() {
  const sink = { size: 0, head: new Uint8Array(4), stream: null };
  sink.stream = new WritableStream({
    write(chunk) {
      if (sink.size < 4) sink.head.set(chunk.subarray(0, 4 - sink.size), sink.size);
      sink.size += chunk.length;
    },
  });
  return sink;
}

// Reads the archive (its bytes, named path on the page) and checks every
// member: every member is inflated and its CRC-32 and sizes compared with
// what the archive says; the WADs' contents are kept. limits: largest,
// the most a member may declare, and budget, the browser's memory in
// bytes (a member may declare at most twice what the page can hold of it
// at its peak, peak times its size).
//
// Gives { problem, message } for an archive that is not run (problem: one
// of not-zip, truncated, directory, damaged, sizes, encrypted, method,
// duplicate, too-large, archive-inside, no-wad), or
// { members, wads, inner, comment }: members in the archive's order, each
// { entry, name, wad, data } (data the content of a WAD), wads those that
// are WADs, inner the names of the archives inside it, comment the
// archive's own comment as bytes.
export async function readArchive(path, bytes, { largest = 2 ** 31 - 1, budget = 4 * 2 ** 30, peak = 5 } = {}) {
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
  const names = new Set();
  const duplicates = [];
  const locked = [];
  const unknown = [];
  const tooLarge = [];
  for (const entry of entries) {
    if (names.has(entry.filename)) duplicates.push(entry.filename);
    names.add(entry.filename);
    if (entry.encrypted) locked.push(entry.filename);
    else if (!entry.directory && entry.compressionMethod !== 0 && entry.compressionMethod !== 8)
      unknown.push(`${entry.filename} (method ${entry.compressionMethod})`);
    if (entry.uncompressedSize > largest || entry.uncompressedSize * peak > budget * 2) tooLarge.push(entry);
  }
  if (duplicates.length)
    return {
      problem: "duplicate",
      message: `${path} holds more than one member named ${duplicates.join(", ")}: which one is meant cannot be told, so ${NOTHING_RUN}`,
    };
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

  // Every member inflated and checked; all faults are named, not only the
  // first.
  const members = [];
  const faults = [];
  for (const entry of entries) {
    const name = entry.filename;
    const member = { entry, name, wad: !entry.directory && isWadName(name), data: null };
    members.push(member);
    if (entry.directory) continue;
    try {
      if (member.wad) {
        member.data = await entry.getData(new Uint8ArrayWriter(), { checkCrc32: true });
        member.head = member.data.subarray(0, 4);
      } else {
        const sink = checkingSink();
        await entry.getData(sink.stream, { checkCrc32: true });
        member.head = sink.head.subarray(0, Math.min(4, sink.size));
      }
    } catch (error) {
      const [problem, text] = memberFault(error);
      faults.push({ problem, text: `${name}: ${text}` });
      member.data = null;
    }
  }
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
// chunk to onChunk; gives its size.
export async function writeTidyArchive(bytes, { members, comment }, outputs, onChunk) {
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
  const copyRun = async () => {
    if (!run.length) return;
    const offsets = new Set(run.map((m) => m.entry.offset));
    run = [];
    await writer.appendZip(new Uint8ArrayReader(bytes), {
      filter: (entry) => offsets.has(entry.offset),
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
    const hasUnixTime = entry.rawExtraField && hasExtraField(entry.rawExtraField, 0x5455);
    await writer.add(member.name, new Uint8ArrayReader(output), {
      entry,
      level: 9,
      rawLastModDate: entry.rawLastModDate,
      extendedTimestamp: Boolean(hasUnixTime),
      ntfsTimestamp: false,
      dataDescriptor: false,
    });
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

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the page offers for a completed WAD and for an archive, beyond the
// program's own output: the merge of identical entries (merge.js), made in
// the worker when "Merge identical entries" (#merge) is on, and the
// original kept where what was made is larger than what went in
// ("Download all keeps the smaller", #keep-smaller). The program's output
// stays what it is: its size and SHA-256 are always the row's own, the
// merge is told apart as a step of its own. No DOM: the worker and the page
// bundle this module and the tests import it in Node.
import { mergeIdentical } from "./merge.js";
import { count } from "./names.js";
import { formatSize } from "./summary.js";

// Whether a run's entries are aligned on 4 bytes: `al` is on unless the
// last `al` switch of args turns it off.
export function alignOf(args) {
  let on = true;
  for (const arg of args) if (/^[+-]al$/.test(arg)) on = arg[0] === "+";
  return on;
}

// The merge of the program's output (bytes, a completed run's whole WAD)
// for a run of args, in the worker: { bytesSaved, entriesMerged,
// copiesShared } and, when it saved bytes, { size, sha256, blob } of the
// merged WAD (hex, as hashHex(bytes) gives it: the worker's sha256Hex)
// and, when wantBytes (an archive's WAD), its bytes. A merge
// that saves nothing offers nothing: the program's output stays the
// download. A file the merge cannot read is left as it is ({ error }).
export async function mergeOutput(bytes, args, hashHex, { wantBytes = false } = {}) {
  let merged;
  try {
    merged = mergeIdentical(bytes, { align: alignOf(args) });
  } catch (error) {
    return { bytesSaved: 0, entriesMerged: 0, copiesShared: 0, error: String(error.message || error) };
  }
  const { bytesSaved, entriesMerged, copiesShared } = merged;
  if (bytesSaved <= 0) return { bytesSaved, entriesMerged, copiesShared };
  return {
    bytesSaved,
    entriesMerged,
    copiesShared,
    size: merged.bytes.length,
    sha256: await hashHex(merged.bytes),
    blob: new Blob([merged.bytes], { type: "application/octet-stream" }),
    bytes: wantBytes ? merged.bytes : null,
  };
}

// What a completed row offers as its download: the merged WAD where the
// merge saved bytes, else the program's output. { blob, size, sha256,
// merged } (sha256 the offered bytes').
export function offeredOf(outcome) {
  const m = outcome.merged;
  if (m && m.blob && m.bytesSaved > 0) return { blob: m.blob, size: m.size, sha256: m.sha256, merged: true };
  return { blob: outcome.blob, size: outcome.outputSize, sha256: outcome.sha256, merged: false };
}

// What the merge did, in a few words, for the row (null when it was not
// asked for).
export function mergeText(outcome) {
  const m = outcome.merged;
  if (!m) return null;
  if (m.error) return `the merge could not read it: ${m.error}`;
  if (m.bytesSaved <= 0) return "the merge found no identical entries to share";
  return `the merge saved ${formatSize(m.bytesSaved)} (${m.bytesSaved} bytes), ${count(m.entriesMerged, "entry", "entries")} sharing ${count(m.copiesShared, "copy", "copies")}`;
}

// Whether what is offered (size bytes) is larger than what went in, and
// by how much, in words said before the download: null when it is not.
// what: "the output", "the merged WAD", an archive's name.
export function largerText(inputSize, size, what, inputName) {
  if (size <= inputSize) return null;
  return `${what} is ${size - inputSize} bytes larger than ${inputName} (${formatSize(inputSize)} in, ${formatSize(size)} out): keep the original`;
}

// The part of Download all for one WAD or archive: what was made, or,
// when keepSmaller and what was made is larger than the input, the
// input's own bytes under its own path. made: { name, blob }; input:
// { name, blob }.
export function smallerPart(made, input, keepSmaller) {
  if (keepSmaller && input && input.blob && made.blob.size > input.blob.size) return { name: input.name, blob: input.blob, original: true };
  return { name: made.name, blob: made.blob, original: false };
}

// The archive's line, when its -tidy archive holds merged WADs or is
// larger than the archive: what it says first, and what it says after the
// program's line (archiveLine). merged: how many of its WADs went in
// merged; larger: largerText of the -tidy archive, or null.
export function archiveNotes(merged, larger) {
  return {
    first: larger ? `${larger}. ` : "",
    after: merged ? `Identical entries merged in ${count(merged, "rewritten WAD")}. ` : "",
  };
}

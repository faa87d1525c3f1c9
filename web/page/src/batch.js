// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The batch: the files chosen, one row record per WAD, each run's outcome,
// the queue that runs them a few at a time within the browser's memory,
// and what the batch comes to (totals, progress, the refusals by reason,
// the WADs to run again with +is, the summary of the whole batch, the
// status line). Pure functions over plain records, no DOM: the page
// bundles this module, keeps the records and draws them; the tests import
// it in Node.
import { consoleRecord, streamText } from "./consolelog.js";
import { baseName, commandOf, count, downloadNameOf, outputNameOf } from "./names.js";
import { REFUSALS, explainRun, runMeaning } from "./refusals.js";
import { formatSize, noFigures, percentText } from "./summary.js";
import { withSwitch } from "./switches.js";
import { offeredOf, smallerPart } from "./offers.js";

// The page's peak is up to about 3 times the WAD (2.6 measured on 1 GiB):
// the input and the output while the program runs, then the output and
// the copies that the browser's digest and the Blob make of it (the
// program's own memory stays at a few MiB). A WAD cannot be larger than
// 2 GiB (its offsets are 32-bit).
export const PEAK = 3;
export const GiB = 2 ** 30;
export const LARGEST = 2 ** 31 - 1;

// The memory the page may count on: what the browser reports (Chromium
// gives a rounded figure, at most 8 GiB), or 4 GiB where it says nothing.
export const budgetOf = (deviceMemory) => Math.max(2, deviceMemory || 4) * GiB;

// ------------------------------------------------------------ choice

// The files chosen, each once: a file of the same name, size and bytes as
// one before it (the same file chosen twice) is left out. items: [{file:
// {name, size}, path}]; sameBytes(a, b): a promise of whether two items'
// bytes are equal, asked only of items of the same name and size. Gives
// {items, twice: [{path, as}]} (as: the path of the one kept).
export async function distinctItems(items, sameBytes) {
  const kept = [];
  const twice = [];
  for (const item of items) {
    let first = null;
    for (const k of kept)
      if (baseName(k.path) === baseName(item.path) && k.file.size === item.file.size && (await sameBytes(k, item))) {
        first = k;
        break;
      }
    if (first) twice.push({ path: item.path, as: first.path });
    else kept.push(item);
  }
  return { items: kept, twice };
}

// Whether any two items share their name and size (only then may one be
// the same file as another).
export function hasLookalikes(items) {
  const seen = new Set();
  for (const item of items) {
    const key = `${baseName(item.path)}\0${item.file.size}`;
    if (seen.has(key)) return true;
    seen.add(key);
  }
  return false;
}

// Whether two chosen files ({file}) hold the same bytes, read a slice at a
// time.
export async function sameFileBytes(a, b, step = 16 * 2 ** 20) {
  if (a.file.size !== b.file.size) return false;
  for (let at = 0; at < a.file.size; at += step) {
    const [x, y] = await Promise.all([a.file.slice(at, at + step).arrayBuffer(), b.file.slice(at, at + step).arrayBuffer()]);
    const u = new Uint8Array(x);
    const v = new Uint8Array(y);
    for (let i = 0; i < u.length; i++) if (u[i] !== v[i]) return false;
  }
  return true;
}

// The note on files chosen twice, or "".
export function twiceNote(twice) {
  if (!twice.length) return "";
  const same = twice.map((t) => (t.path === t.as ? `${t.path} was chosen twice` : `${t.path} is the same file as ${t.as}`));
  return `${same.join("; ")}: ${twice.length === 1 ? "it runs" : "each runs"} once.`;
}

// The warning for files that this browser can likely not hold, or "".
// Only a browser that reports its memory (deviceMemory, in GiB) is judged
// by it; a file beyond 2 GiB cannot be a WAD in any browser.
export function memoryWarning(items, deviceMemory) {
  const known = typeof deviceMemory === "number" && deviceMemory > 0;
  const budget = budgetOf(deviceMemory);
  const beyond = items.filter((item) => item.file.size > LARGEST);
  const large = known ? items.filter((item) => item.file.size <= LARGEST && item.file.size * PEAK > budget) : [];
  const parts = [];
  if (beyond.length)
    parts.push(
      `${beyond.map((item) => item.path).join(", ")}: larger than 2 GiB, more than a WAD can be ` +
        `(its offsets are 32-bit) and more than this page can hold.`,
    );
  if (large.length)
    parts.push(
      `${large.map((item) => item.path).join(", ")}: ${large.length === 1 ? "this file is" : "these files are"} ` +
        `larger than this browser can likely hold. The page needs about ${PEAK} times a WAD's size ` +
        `in memory (${formatSize(large[0].file.size * PEAK)} here), and the browser reports ` +
        `${formatSize(budget)}. The run may fail for memory; the command-line program has no such limit.`,
    );
  return parts.join(" ");
}

// What was chosen, in one line.
export function chosenText(items, total) {
  const names = items.map((item) => item.path);
  if (items.length === 1) return `${names[0]} (${count(items[0].file.size, "byte")})`;
  return `${count(items.length, "file")} (${formatSize(total)}): ${names.slice(0, 5).join(", ")}${items.length > 5 ? ", ..." : ""}`;
}

// A file's bytes (a Blob's) as one ArrayBuffer, read a slice at a time, a
// few slices at once: a browser reads a large file so in less time than
// in one piece.
export async function readWhole(file, slice = 64 * 2 ** 20, readers = 4) {
  if (file.size <= slice) return file.arrayBuffer();
  const buffer = new ArrayBuffer(file.size);
  const bytes = new Uint8Array(buffer);
  let next = 0;
  const reader = async () => {
    while (next < file.size) {
      const at = next;
      next += slice;
      const part = new Uint8Array(await file.slice(at, at + slice).arrayBuffer());
      if (part.length !== Math.min(slice, file.size - at)) throw new Error(`${file.name || "the file"} changed while it was read`);
      bytes.set(part, at);
    }
  };
  await Promise.all(Array.from({ length: readers }, reader));
  return buffer;
}

// ------------------------------------------------------------ rows

// One WAD's row: what it is (its name as chosen, or an archive's name and
// the member's path), how it runs, and all that becomes of it. names: what
// outputNamer (names.js) gave for its path ({label, output, download});
// archiveLabel: the name its archive's row shows.
export function newRow({ name, size, args, archive = null, names = null, archiveLabel = archive }) {
  const output = names ? names.output : outputNameOf(archive ? `${archive}/${name}` : name);
  return {
    name, // the path as chosen, or the member's path in its archive
    archive, // the archive's path, or null
    // The name the row shows: a member's path (its archive's name stands
    // above it), or the file's, numbered where it is the second of its path.
    label: names && !archive ? names.label : name,
    archiveLabel,
    runName: baseName(name), // the input's name in the program's run
    outputPath: output, // the output's path in Download all
    downloadName: names ? names.download : downloadNameOf(output), // its own download's name
    args,
    inputSize: size,
    state: "queued", // running, done, cancelled
    stage: null, // after the program's end: what the page does with its output
    log: consoleRecord(),
    outcome: null,
    output: null, // an archive's WAD: the output's bytes, for its archive
    url: null,
  };
}

// A row's outcome from the worker's last message: {kind: "ok", "refused"
// or "failed", status, meaning, cellText, statusText, refusal, and for a
// completed run outputSize, sha256, figures, blob}.
export function outcomeOf(row, message, seconds) {
  const stdout = streamText(row.log, "stdout");
  const stderr = streamText(row.log, "stderr");
  const time = `${seconds.toFixed(2)} s`;
  if (message.kind === "exit") {
    const refusal = explainRun({ status: message.status, stdout, stderr, args: row.args });
    const meaning = runMeaning(message.status, refusal);
    const o = {
      kind: message.status === 0 ? "ok" : "refused",
      status: message.status,
      meaning,
      refusal,
      cellText: `${message.status}: ${meaning}`,
      statusText: `${message.status}: ${meaning} (exit status ${message.status}, ${time})`,
      stderr,
    };
    if (message.status === 0 && message.blob) {
      o.outputSize = message.outputSize;
      o.sha256 = message.sha256;
      o.figures = message.figures;
      o.blob = message.blob;
      // The merge of identical entries, when it was asked for (offers.js).
      o.merged = message.merged || null;
    }
    return o;
  }
  // The browser stopped the run: explained from the page's own message.
  const refusal = explainRun({ status: null, stdout, stderr, args: row.args, message: message.message });
  const memory = Boolean(message.memory);
  return {
    kind: "failed",
    status: null,
    meaning: refusal ? refusal.meaning : "the run stopped without an exit status",
    refusal,
    cellText: memory ? "out of memory" : "failed",
    statusText:
      message.stage === "load"
        ? `The program could not be started: ${message.message}`
        : memory
          ? `The browser ran out of memory for ${row.name}: ${message.message}. Close other tabs, or run fewer or smaller files at once, or use the command-line program.`
          : message.stage === "read"
            ? `The browser could not read ${row.name}: ${message.message}`
            : `The program stopped without an exit status: ${message.message}`,
    stderr,
  };
}

// The sizes of one run in a line, in bytes.
export function sizeReport(inName, inSize, outName, outSize) {
  const diff = inSize - outSize;
  const change =
    diff > 0
      ? `${diff} bytes saved`
      : diff < 0
        ? `${-diff} bytes added`
        : "the same size";
  return `${inName}: ${inSize} bytes; ${outName}: ${outSize} bytes; ${change}.`;
}

// What the page does with a completed run's output after the program's
// last line, in words ("" before and after).
const STAGES = {
  checking: "checking the output",
  summarising: "summarising the output",
  hashing: "hashing the output",
  handing: "handing the output over",
};
export const stageText = (stage) => STAGES[stage] || "";

// ------------------------------------------------------------ the batch

// The totals of the rows: WADs; the completed ones, with the bytes of
// their inputs, of their outputs and what they saved; the refused ones
// (every run that ended without an output: refused, or stopped by the
// browser) and the ones not run (queued, running or cancelled), each with
// the bytes of their inputs. mergedBytes: the completed WADs' bytes as
// offered, the merged WAD's where the merge saved bytes (merged of them),
// the program's output's elsewhere.
export function totalsOf(rows) {
  const t = {
    wads: rows.length,
    completed: 0,
    inputBytes: 0,
    outputBytes: 0,
    mergedBytes: 0,
    merged: 0,
    savedBytes: 0,
    refused: 0,
    refusedBytes: 0,
    notRun: 0,
    notRunBytes: 0,
  };
  for (const row of rows) {
    if (!row.outcome) {
      t.notRun++;
      t.notRunBytes += row.inputSize;
    } else if (row.outcome.kind === "ok") {
      t.completed++;
      t.inputBytes += row.inputSize;
      t.outputBytes += row.outcome.outputSize;
      const offered = offeredOf(row.outcome);
      t.mergedBytes += offered.size;
      if (offered.merged) t.merged++;
      t.savedBytes += row.inputSize - row.outcome.outputSize;
    } else {
      t.refused++;
      t.refusedBytes += row.inputSize;
    }
  }
  return t;
}

// The totals in words: [label, value, exact] pairs for the page to lay out
// (the WADs not run only when there are some). The bytes in, out and saved
// are those of the completed runs, the share saved one of their inputs, as
// the summary gives it.
export function totalsCells(t, seconds) {
  const saved = t.savedBytes >= 0 ? formatSize(t.savedBytes) : `${formatSize(-t.savedBytes)} added`;
  const percent = t.inputBytes ? ` (${percentText((100 * t.savedBytes) / t.inputBytes)})` : "";
  const cells = [
    ["WADs", String(t.wads), null],
    ["completed", String(t.completed), null],
    ["refused", String(t.refused), `${count(t.refusedBytes, "byte")} in`],
  ];
  if (t.notRun) cells.push(["not run", String(t.notRun), `${count(t.notRunBytes, "byte")} in`]);
  cells.push(
    ["bytes in", formatSize(t.inputBytes), `${t.inputBytes} bytes, of the completed runs`],
    ["bytes out", formatSize(t.outputBytes), `${t.outputBytes} bytes, of the completed runs`],
    ["bytes saved", saved + percent, `${t.savedBytes} bytes`],
  );
  if (t.merged) {
    const more = t.outputBytes - t.mergedBytes;
    cells.push([
      "after the merge",
      `${formatSize(t.mergedBytes)} (${formatSize(more)} less)`,
      `${t.mergedBytes} bytes, ${more} bytes less than the program's outputs: identical entries merged in ${count(t.merged, "WAD")}`,
    ]);
  }
  cells.push(
    ["time", seconds === null ? "" : `${seconds.toFixed(2)} s`, null],
  );
  return cells;
}

// The time a batch has run: the sum of its spans ([start, end] in ms; an
// end of null is the span running at now), its first run and every run
// again with +is, without the time between them.
export function spentSeconds(spans, now) {
  return spans.reduce((ms, [start, end]) => ms + (end === null ? now : end) - start, 0) / 1000;
}

// A row's "Saved" cell: the bytes and their share of the input, each kept
// whole (no-break spaces), so that a narrow column wraps between the two
// alone; a share too small to show at 0.01 % is "< 0.01 %", the sign
// staying with the bytes.
export function savedText(saved, size) {
  const whole = (text) => text.replace(/ /g, "\u00a0");
  const share = size ? (100 * saved) / size : 0;
  const p = Math.abs(share);
  const text = p === 0 ? "0 %" : p < 0.01 ? percentText(share) : `${share < 0 ? "-" : ""}${percentText(share)}`;
  return `${whole(formatSize(saved))} (${whole(text)})`;
}

// Progress: the WADs done of all, "k of N".
export function progressOf(rows) {
  const done = rows.filter((row) => row.outcome || row.state === "cancelled").length;
  return { value: done, max: rows.length, text: `${done} of ${rows.length}` };
}

// The refused rows by reason, in the order of REFUSALS (the reasons the
// page does not explain last): [{id, meaning, rows}].
export function refusalGroups(rows) {
  const groups = new Map();
  for (const row of rows) {
    if (!row.outcome || row.outcome.kind === "ok") continue;
    const id = row.outcome.refusal ? row.outcome.refusal.id : `status-${row.outcome.status}`;
    if (!groups.has(id)) groups.set(id, { id, meaning: row.outcome.meaning, rows: [] });
    groups.get(id).rows.push(row);
  }
  const rank = (id) => {
    const i = REFUSALS.findIndex((r) => r.id === id);
    return i < 0 ? REFUSALS.length : i;
  };
  return [...groups.values()].sort((a, b) => rank(a.id) - rank(b.id));
}

// The rows in the order shown: the refused ones first, by reason, then the
// others in the order chosen.
export function displayOrder(rows) {
  const refused = refusalGroups(rows).flatMap((g) => g.rows);
  const set = new Set(refused);
  return [...refused, ...rows.filter((row) => !set.has(row))];
}

// The rows that +is may let through: refused for their marker syntax, run
// without +is.
export function rerunIsRows(rows) {
  return rows.filter(
    (row) => row.outcome && row.outcome.refusal && row.outcome.refusal.action === "offer-is" && !row.args.includes("+is"),
  );
}

// A row made ready to run again with +is: its own arguments with +is (the
// other rows keep theirs, and the switches of the page stay as they are
// for the next run), its outcome and console cleared.
export function rerunWithIs(row) {
  Object.assign(row, {
    args: withSwitch(row.args, "is", true),
    state: "queued",
    stage: null,
    outcome: null,
    url: null,
    done: false,
    log: consoleRecord(),
  });
  return row;
}

// The figures of the summary summed over the completed runs (null when
// none completed): the summary of the whole batch.
export function sumFigures(list) {
  if (!list.length) return null;
  const sum = noFigures(0, 0);
  for (const f of list) {
    sum.inputBytes += f.inputBytes;
    sum.outputBytes += f.outputBytes;
    sum.savedBytes += f.savedBytes;
    for (const key of ["removed", "nul", "outside", "pictures", "blockmaps", "sounds", "other"]) {
      if (!f[key]) continue;
      sum[key].count += f[key].count;
      sum[key].bytes += f[key].bytes;
    }
    sum.removed.names.push(...f.removed.names);
    sum.padding.bytes += f.padding.bytes;
    if (f.layout) sum.layout.bytes += f.layout.bytes;
  }
  sum.savedPercent = sum.inputBytes ? (100 * sum.savedBytes) / sum.inputBytes : 0;
  return sum;
}

// The status line at the end of a batch. problems: the archives not run.
export function batchEnding(t, { problems = 0, seconds }) {
  return (
    `${count(t.wads, "WAD")}: ${t.completed} completed, ${t.refused} refused` +
    (t.notRun ? `, ${t.notRun} not run` : "") +
    (problems ? `; ${count(problems, "archive")} not run` : "") +
    ` (${seconds.toFixed(2)} s).`
  );
}

// The status line after a Cancel: why, and in a batch, what was done.
export function cancelEnding(why, t) {
  if (t.wads < 2) return `Run ${why}.`;
  return `Run ${why}. ${t.completed} of ${count(t.wads, "WAD")} completed, ${t.refused} refused, ${t.notRun} not run.`;
}

// Download all: what goes into it, or null when it has nothing to add to
// the rows' own downloads. rows: the batch's rows; groups: its archives
// opened ({rows, output, download, zip: {blob} or null}: the -tidy
// archive's path in Download all and its own download's name); one:
// whether one archive alone was chosen. Gives {name, parts: [{name,
// blob}], single} (single: the one archive's -tidy archive, offered as it
// is, under its download's name). Every completed WAD
// that is not an archive's goes in under its output's path (the merged
// WAD where the merge saved bytes), every -tidy archive made under its
// own; after a Cancel, what was done. keepSmaller: a WAD or archive whose
// output is larger than its input (row.inputFile, group.item.file) goes
// in as it was, under its own path (part.original).
export function downloadAllPlan(rows, groups, one, { keepSmaller = false } = {}) {
  const archivePart = (g, name) => smallerPart({ name, blob: g.zip.blob }, { name: g.item ? g.item.path : name, blob: g.item && g.item.file }, keepSmaller);
  if (one && groups.length === 1) {
    const g = groups[0];
    if (!g.zip) return null;
    const part = archivePart(g, g.download);
    return { name: part.original ? part.name.replace(/^.*\//, "") : g.download, parts: [part], single: true };
  }
  const inArchive = new Set(groups.flatMap((g) => g.rows));
  const outputs = rows.filter((row) => row.outcome && row.outcome.kind === "ok" && row.outcome.blob && !inArchive.has(row));
  const made = groups.filter((g) => g.zip);
  if (!(outputs.length + made.length > 1 || (rows.length > 1 && outputs.length))) return null;
  const parts = outputs.map((row) =>
    smallerPart({ name: row.outputPath, blob: offeredOf(row.outcome).blob }, { name: row.name, blob: row.inputFile }, keepSmaller),
  );
  for (const g of made) parts.push(archivePart(g, g.output));
  return { name: "tarvelin-tidy.zip", parts, single: false };
}

// Download all's text.
export function downloadAllText(plan) {
  if (plan.single) return `Download all: ${plan.name} (${plan.parts[0].blob.size} bytes)`;
  const bytes = plan.parts.reduce((n, part) => n + part.blob.size, 0);
  return `Download all: ${plan.name}, ${count(plan.parts.length, "file")} (${formatSize(bytes)})`;
}

// What the page says when the ZIP of Download all could not be made: the
// cause, as the error tells it.
export function zipFailureText(name, error) {
  const message = String((error && error.message) || error);
  const memory = (error && error.name === "RangeError") || /memory|allocation/i.test(message);
  const cause = memory
    ? `the browser ran out of memory (${message})`
    : /already exists/i.test(message)
      ? `two of its files would have the same name (${message})`
      : `the browser could not write it: ${message}`;
  return `${name} could not be made: ${cause}. Download the outputs one by one.`;
}

// The log of a batch, as "Save log" writes it in a batch: every row in the
// table's order, a line with its name, command line and outcome, then its
// console as printed (nothing for a WAD not run).
export function batchLogText(rows) {
  return rows
    .map((row, i) => {
      const what = row.archive ? `${row.archiveLabel}: ${row.label}` : row.label;
      const outcome = row.outcome ? row.outcome.cellText : row.state === "cancelled" ? "cancelled" : "not run";
      const head = `==== ${i + 1} of ${rows.length}: ${what} (${outcome})\n$ ${commandOf(row.runName, row.args)}\n`;
      const text = row.log.chunks.map((c) => c.text).join("");
      return head + text + (text && !text.endsWith("\n") ? "\n" : "");
    })
    .join("\n");
}

// The message for a folder in which the page found nothing to run: seen,
// the number of files in it.
export function emptyFolderText(seen) {
  return seen
    ? `No WAD, ZIP or PK3 in the folder chosen (${count(seen, "file")} in it, none of them .wad, .zip or .pk3): choose another folder, or the files themselves.`
    : "The folder chosen is empty: choose another folder, or the files themselves.";
}

// The offer to run the marker-syntax refusals again with +is, or "".
export const rerunIsText = (n) => (n ? `Run the ${n === 1 ? "WAD" : `${n} WADs`} refused for marker syntax again with +is` : "");

// ------------------------------------------------------------ the queue

// Runs the jobs ({size}) with run(job), a promise, at most slots at once,
// and while more than one runs, only as long as their memory (PEAK times
// their sizes) stays within half of budget. Ends when all have ended, or
// at once when cancelled() says so (the runs under way end by their own
// stops).
export function runQueue(jobs, { slots, budget, run, cancelled = () => false }) {
  let next = 0;
  let inUse = 0;
  let running = 0;
  return new Promise((resolve) => {
    const pump = () => {
      if (cancelled()) return resolve();
      while (next < jobs.length && running < slots) {
        const need = (jobs[next].size || 0) * PEAK;
        if (running && inUse + need > budget / 2) break;
        const job = jobs[next++];
        inUse += need;
        running++;
        Promise.resolve()
          .then(() => run(job))
          .catch(() => {})
          .then(() => {
            inUse -= need;
            running--;
            pump();
          });
      }
      if (!running && next >= jobs.length) resolve();
    };
    pump();
  });
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Why a run ended as it did, in plain words: one table, REFUSALS, whose
// first matching row explains a run from its exit status and the program's
// own message (the page shows that message, then the row's explanation and
// its action). A completed run with nothing to report has no row. Pure
// functions, no DOM: the page bundles this module and the tests import it
// in Node.

import { PROGRAM } from "./program.js";

// The options as a run takes them: the defaults of the usage screen, then
// each "+xx" / "-xx" in order, the last one winning.
const DEFAULTS = Object.fromEntries(PROGRAM.switches.map((s) => [s.name, s.on ? 1 : 0]));

export function optionsOf(args = []) {
  const on = { ...DEFAULTS };
  for (const arg of args) {
    const name = arg.slice(1);
    if ((arg[0] === "+" || arg[0] === "-") && name in on) on[name] = arg[0] === "+" ? 1 : 0;
  }
  return on;
}

// How far a run got, from the lines it prints at verbosity 2 and above:
// "writing" once it writes the entries' data, "sorting" while it files the
// directory, "unknown" when those lines are not shown (v0, v1).
export function stageOf(stdout = "") {
  if (/^writing output file data \(/m.test(stdout)) return "writing";
  if (/^(reading input directory \(|sorting input directory\.\.\.$)/m.test(stdout))
    return "sorting";
  return "unknown";
}

// The rows, tried in order. status: the exit status the row is for (null:
// the run ended without one, the browser stopped it; a status that the
// program never gives counts as 3). match: a pattern of the console
// (standard output, then standard error, then the page's own message), or
// null for any text.
// when: an optional further test of the run. help: the program's message
// ends with its hint to run it with no arguments (the page's help panel
// shows that usage screen). action: "offer-is" (run again with +is),
// "show-help" (show the usage screen), "report" (report it, with the
// console), or null. usageHelps: the usage screen tells what to change
// (the page offers it), which a file that is no WAD, or an empty one, it
// does not.
export const REFUSALS = [
  {
    id: "marker-syntax",
    status: 1,
    match: /^(parse error at |unrecognized section header: )/m,
    meaning: "the WAD's marker syntax was refused",
    explanation:
      "The WAD's marker blocks do not follow the strict syntax: an END marker " +
      "must close the innermost block with the same prefix (FF_START ... F_END " +
      "is refused), and only S_START, P_START and F_START blocks are known " +
      "(TX_START, HI_START, A_START, C_START and V_START are refused). Run " +
      "again with +is (ignore WAD marker syntax): an END marker then closes " +
      "the innermost block whatever its name, and the blocks of other letters " +
      "go to the lumps as they stand.",
    action: "offer-is",
    help: true,
    usageHelps: true,
  },
  {
    id: "not-a-wad",
    status: 1,
    match: / (is not a WAD file|has an invalid directory entry count) !$/m,
    meaning: "the file is not a WAD",
    explanation:
      "This file is not a WAD, or it is damaged: its header does not say IWAD " +
      "or PWAD, or its entry count cannot be right. Choose the WAD itself " +
      "(a WAD inside a ZIP archive must be taken out of it, or the archive " +
      "given as a whole).",
    action: null,
    help: true,
  },
  {
    id: "damaged-wad",
    status: 2,
    match:
      /^file IO error: (error reading |error fseeking |fseek failed |error incrementing current position )/m,
    meaning: "the WAD is empty or cut short",
    explanation:
      "This file is not a WAD, or it is damaged: it is empty, or shorter than " +
      "its header and directory say (cut short by a download or a copy), so " +
      "the program could not read the part named above. Get the WAD again " +
      "from where it came from. The output is not offered.",
    action: null,
    help: false,
  },
  {
    id: "section-limit",
    status: 2,
    match: /^out of memory: will not attempt to reallocate to 65712 bytes$/m,
    when: (run) => stageOf(run.stdout) !== "writing",
    meaning: "a section holds more than 4043 entries",
    explanation:
      "A section's directory is one memory block of at most 65535 bytes, so a " +
      "section holds at most 4043 entries (with rr on, after duplicates have " +
      "been removed). This WAD has more in one section. No switch lifts this " +
      "limit; such a WAD cannot be rewritten.",
    action: null,
    help: false,
  },
  {
    id: "marker-nesting",
    status: 2,
    match: /^out of memory: will not attempt to reallocate to \d+ bytes$/m,
    when: (run) =>
      stageOf(run.stdout) === "sorting" ||
      (stageOf(run.stdout) === "unknown" && !optionsOf(run.args).rb),
    meaning: "too many marker blocks open at once",
    explanation:
      "The WAD opens thousands of marker blocks (S_START, P_START ...) " +
      "without closing them, more than the program keeps track of (8191; " +
      "16383 on the page). This file is not a WAD that an engine can use, or " +
      "it is damaged; no switch lifts this limit.",
    action: null,
    help: false,
  },
  {
    id: "blockmap-limit",
    status: 2,
    match: /^out of memory: will not attempt to (allocate|reallocate to) \d+ bytes$/m,
    meaning: "a rebuilt BLOCKMAP would be 64 KiB or more",
    explanation:
      "A BLOCKMAP is rebuilt (rb) in memory blocks of at most 65535 bytes, so a " +
      "BLOCKMAP of 65536 bytes or more, or a rebuild that needs that much, ends " +
      "the run; real WADs reach it with +rb +pb +pp too. Run without rb " +
      "(rebuilding is off by default): every BLOCKMAP is then copied as it " +
      "stands, whatever its size. When only unpacking makes it too large, run " +
      "with rb but without ub.",
    action: null,
    help: false,
  },
  {
    id: "browser-file-or-memory",
    status: 2,
    match: null,
    meaning: "a memory or file failure",
    explanation:
      "The program could not get the memory it asked for, or could not write " +
      "its output. In the browser both live in the page's memory, which holds " +
      "the whole input and output, two to three times the WAD's size at the " +
      "peak: close other tabs or windows and run again, or rewrite this WAD " +
      "with the command-line program. The output is not offered.",
    action: null,
    help: false,
  },
  {
    id: "usage",
    status: 1,
    match: /^Usage: tarvelin /m,
    meaning: "the usage screen was shown",
    explanation:
      "The program was given no input and output WAD, so it showed its usage " +
      "screen: the two names, then the switches and the verbosity.",
    action: "show-help",
    help: false,
    usageHelps: true,
  },
  {
    id: "command-line",
    status: 1,
    match: null,
    meaning: "the command line was refused",
    explanation:
      "The program refused its command line: a file named on it could not be " +
      "opened (the input must be a file that can be read, not a folder, and " +
      "the output one that can be written), or the input and the output are " +
      "the same file. The usage screen shows what it takes: the input WAD, " +
      "the output WAD, then {+|-} switches and vN.",
    action: "show-help",
    help: true,
    usageHelps: true,
  },
  {
    id: "internal-error",
    status: 3,
    match: null,
    meaning: "an internal error",
    // Also every status that the program never gives.
    explanation:
      "The program met an internal error: a fault of the program, not of the " +
      "WAD. Please report it, with the console (Save log) and, if you can, " +
      "the WAD and the switches.",
    action: "report",
    help: false,
  },
  {
    id: "memory-leak-bug",
    status: 0,
    match: /^ERROR: MEMORY LEAKAGE BUG/m,
    meaning: "the run completed, with an internal error",
    explanation:
      "The run completed, but the program found that it did not give back all " +
      "of its memory: a fault of the program. The output is as it should be; " +
      "please report it, with the console (Save log).",
    action: "report",
    help: false,
  },
  {
    id: "browser-out-of-memory",
    status: null,
    match: /memory|allocation failed|allocate/i,
    meaning: "the browser ran out of memory",
    explanation:
      "The browser ran out of memory and stopped the run: the page holds the " +
      "whole input and output in memory, two to three times the WAD's size at " +
      "the peak. Close other tabs or windows and run again, or rewrite this " +
      "WAD with the command-line program.",
    action: null,
    help: false,
  },
  {
    id: "browser-stopped",
    status: null,
    match: null,
    meaning: "the browser stopped the run",
    explanation:
      "The browser stopped the run before the program ended (it could not " +
      "read the file, start the program, or keep its worker running). Run " +
      "again; if it happens again, the browser may be short of memory: close " +
      "other tabs, or use the command-line program.",
    action: null,
    help: false,
  },
];

// What each exit status means for a WAD run on the page (where nobody
// types a command line).
const MEANINGS = {
  0: "the run completed",
  1: "the WAD or the switches were refused",
  2: "the WAD could not be read or written, or memory ran short",
  3: "an internal error",
};

// The plain meaning of an exit status (null or undefined: there was none).
export function statusMeaning(status) {
  if (status === null || status === undefined) return "the run stopped without an exit status";
  return MEANINGS[status] || "an unknown exit status";
}

// The meaning shown for a run: its refusal's own words where a row of
// REFUSALS explains it (the empty WAD, the marker syntax ...), the exit
// status's otherwise.
export function runMeaning(status, refusal) {
  return refusal ? refusal.meaning : statusMeaning(status);
}

// Whether the console tells the user to run the program with no
// arguments (the page offers its help panel there instead).
export function saysRunWithNoArguments(text = "") {
  return /run tarvelin with no arguments\./.test(text);
}

// The row that explains a run: status (a number, or null when the browser
// stopped the run before the program ended), its standard output and
// error, its arguments, and for a run stopped by the browser the page's own
// message. Null for a completed run with nothing to report.
export function explainRun({ status = null, stdout = "", stderr = "", args = [], message = "" }) {
  const text = [stdout, stderr, message].filter(Boolean).join("\n");
  const run = { status, stdout, stderr, args, message };
  const known = status === null || status in MEANINGS ? status : 3;
  for (const row of REFUSALS) {
    if (row.status !== known) continue;
    if (row.match && !row.match.test(text)) continue;
    if (row.when && !row.when(run)) continue;
    return row;
  }
  return null;
}

// The row of an id (the page's data-refusal attribute), or null.
export function rowById(id) {
  return REFUSALS.find((row) => row.id === id) || null;
}

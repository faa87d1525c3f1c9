// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's names, switches and batch (web/page/src/names.js,
// switches.js, batch.js): the names of outputs and command lines, the
// switches' notes and arguments, and a batch's records against the native
// program's runs of the same WADs (totals, refusals by reason, the WADs to
// run again with +is, the summed summary, the status line), the choice of
// files (the same file twice, the memory warning) and the queue.
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  GiB,
  batchEnding,
  distinctItems,
  displayOrder,
  hasLookalikes,
  memoryWarning,
  newRow,
  outcomeOf,
  readWhole,
  progressOf,
  refusalGroups,
  rerunIsRows,
  rerunIsText,
  runQueue,
  sameFileBytes,
  sizeReport,
  sumFigures,
  totalsCells,
  totalsOf,
  twiceNote,
} from "../../web/page/src/batch.js";
import { consoleEnd, consoleWrite } from "../../web/page/src/consolelog.js";
import { commandOf, count, logNameOf, outputNameOf, shellWord } from "../../web/page/src/names.js";
import { REFUSALS } from "../../web/page/src/refusals.js";
import { formatSize, summarize } from "../../web/page/src/summary.js";
import { switchArgs, switchStates, withSwitch } from "../../web/page/src/switches.js";
import { pattern, wad } from "../browser/wad_writer.mjs";
import { runNative } from "./native.mjs";

test("names: outputs, logs, command lines and counts", () => {
  for (const [name, output] of [
    ["mymod.wad", "mymod-tidy.wad"],
    ["MAPS.WAD", "MAPS-tidy.WAD"],
    ["noext", "noext-tidy"],
    [".hidden", ".hidden-tidy"],
    ["a.b/noext", "a.b/noext-tidy"],
    ["maps/map01.wad", "maps/map01-tidy.wad"],
    ["archive.zip", "archive-tidy.zip"],
  ])
    assert.equal(outputNameOf(name), output, name);
  assert.equal(logNameOf("maps/classic flats.wad"), "classic flats-tidy.log");
  assert.equal(shellWord("it's.wad"), `'it'\\''s.wad'`);
  assert.equal(commandOf("my map.wad", ["+rb", "v4"]), "tarvelin 'my map.wad' 'my map-tidy.wad' +rb v4");
  assert.deepEqual([count(1, "file"), count(2, "file"), count(0, "WAD"), count(1, "archive")], ["1 file", "2 files", "0 WADs", "1 archive"]);
});

const DEFAULTS = { switches: { rr: true, tw: true, rb: false, pb: false, ub: false, rp: true, pp: false, up: false, al: true, is: false }, verbosity: 3 };

test("switches: what each needs, which one wins while it is on, and the arguments", () => {
  const off = switchStates({ ...DEFAULTS.switches, pb: true });
  assert.deepEqual(off.pb, { checked: false, disabled: true, note: "acts only with rb: turn rb on first", overridden: false });
  const cases = [
    // [switches on, name, note, overridden]
    [{ rb: true }, "pb", "acts only with rb", false],
    [{ rb: true, ub: true }, "pb", "ub is on and wins over it", false],
    [{ rb: true, ub: true, pb: true }, "pb", "ub wins over it: ub is on", true],
    [{ rb: true, pb: true }, "pb", "acts only with rb", false],
    [{ rp: true, up: false, pp: true }, "pp", "acts only with rp", false],
    [{ rp: true, up: true }, "pp", "up is on and wins over it", false],
    [{ rb: true }, "ub", "acts only with rb", false],
  ];
  for (const [on, name, note, overridden] of cases) {
    const s = switchStates({ ...DEFAULTS.switches, rp: false, ...on })[name];
    assert.equal(s.note, note, `${JSON.stringify(on)} ${name}`);
    assert.equal(s.overridden, overridden, `${JSON.stringify(on)} ${name}`);
    assert.equal(s.disabled, false);
  }
  assert.deepEqual(switchArgs({ ...DEFAULTS.switches, rb: true, al: false }, "4", DEFAULTS), ["+rb", "-al", "v4"]);
  assert.deepEqual(switchArgs(DEFAULTS.switches, "3", DEFAULTS), []);
  assert.deepEqual(withSwitch(["+rb", "v4"], "is", true), ["+rb", "+is", "v4"]);
  assert.deepEqual(withSwitch(["-is", "+rb"], "is", true), ["+is", "+rb"]);
  assert.deepEqual(withSwitch([], "is", true), ["+is"]);
});

// ------------------------------------------------------------ a batch

const none = new Uint8Array(0);
const flat = pattern(4096, 7);
const WADS = [
  { name: "sample one.wad", bytes: wad([["MAP01", none], ["THINGS", pattern(21, 1)], ["TEXT", pattern(301, 2)], ["TEXT", pattern(301, 2)]]) },
  { name: "classic flats.wad", bytes: wad([["FF_START", none], ["FLOOR7_1", flat], ["F_END", none]]) },
  { name: "empty.wad", bytes: none },
  { name: "more flats.wad", bytes: wad([["FF_START", none], ["FLOOR7_2", pattern(4096, 3)], ["FF_END", none], ["FF_START", none], ["X", flat], ["F_END", none]]) },
  { name: "notes.wad", bytes: new TextEncoder().encode("\x89PNG not a WAD at all\n") },
  { name: "two.wad", bytes: wad([["NOTE", pattern(13, 5)], ["F_START", none], ["FLAT1", flat], ["FLAT1", flat], ["F_END", none]]) },
];

// A row of the batch run as the page runs it: its console as the worker
// hands it over (cut into pieces), then its last message, made from the
// native program's run.
function runRow(w, args = []) {
  const row = newRow({ name: w.name, size: w.bytes.length, args });
  const run = runNative({ name: w.name, bytes: w.bytes, args });
  const enc = new TextEncoder();
  for (const stream of ["stdout", "stderr"]) {
    const bytes = enc.encode(run[stream]);
    for (let i = 0; i < bytes.length; i += 5) consoleWrite(row.log, stream, bytes.subarray(i, i + 5));
  }
  consoleEnd(row.log);
  const message = { kind: "exit", status: run.status };
  if (run.status === 0)
    Object.assign(message, {
      outputSize: run.output.length,
      sha256: "x",
      figures: summarize({ input: w.bytes, output: run.output, args }),
      blob: {},
    });
  row.outcome = outcomeOf(row, message, 0.25);
  row.state = "done";
  return { row, run };
}

test("a batch's totals, refusals and status line, against the native program's runs", () => {
  const runs = WADS.map((w) => runRow(w));
  const rows = runs.map((r) => r.row);
  const completed = runs.filter((r) => r.run.status === 0);
  const t = totalsOf(rows);
  assert.deepEqual(t, {
    wads: WADS.length,
    completed: completed.length,
    refused: WADS.length - completed.length,
    pending: 0,
    inputBytes: WADS.reduce((n, w) => n + w.bytes.length, 0),
    completedInputBytes: completed.reduce((n, r) => n + r.row.inputSize, 0),
    outputBytes: completed.reduce((n, r) => n + r.run.output.length, 0),
    savedBytes: completed.reduce((n, r) => n + r.row.inputSize - r.run.output.length, 0),
  });
  assert.equal(completed.length, 2);
  // In words: what was saved as a share of the completed runs' inputs.
  const words = Object.fromEntries(totalsCells(t, 1.5).map(([label, value]) => [label, value]));
  const share = (100 * t.savedBytes) / t.completedInputBytes;
  assert.equal(words["bytes saved"], `${formatSize(t.savedBytes)} (${share < 0.1 ? share.toFixed(2) : share.toFixed(1)} %)`);
  assert.deepEqual([words.WADs, words.completed, words.refused, words.time], ["6", "2", "4", "1.50 s"]);
  // Every row's status and meaning: its refusal's words where there is one.
  const cells = rows.map((r) => r.outcome.cellText);
  assert.deepEqual(cells, [
    "0: the run completed",
    "1: the WAD's marker syntax was refused",
    "2: the WAD is empty or cut short",
    "1: the WAD's marker syntax was refused",
    "1: the file is not a WAD",
    "0: the run completed",
  ]);
  assert.match(rows[2].outcome.statusText, /^2: the WAD is empty or cut short \(exit status 2, 0\.25 s\)$/);
  // By reason, in the table's order; the refused first when shown alone.
  assert.deepEqual(
    refusalGroups(rows).map((g) => [g.id, g.rows.map((r) => r.name)]),
    [
      ["marker-syntax", ["classic flats.wad", "more flats.wad"]],
      ["not-a-wad", ["notes.wad"]],
      ["damaged-wad", ["empty.wad"]],
    ],
  );
  assert.deepEqual(displayOrder(rows).map((r) => r.name), ["classic flats.wad", "more flats.wad", "notes.wad", "empty.wad", "sample one.wad", "two.wad"]);
  assert.equal(batchEnding(t, { seconds: 1.5 }), "6 WADs: 2 completed, 4 refused (1.50 s).");
  assert.equal(batchEnding(totalsOf(rows.slice(0, 1)), { seconds: 0.1, problems: 1 }), "1 WAD: 1 completed, 0 refused; 1 archive not run (0.10 s).");
  assert.deepEqual(progressOf(rows), { value: 6, max: 6, text: "6 of 6" });
  assert.deepEqual(progressOf([...rows, newRow({ name: "q.wad", size: 1, args: [] })]).text, "6 of 7");
});

test("the WADs run again with +is: those refused for marker syntax, and their new results", () => {
  const rows = WADS.map((w) => runRow(w).row);
  const again = rerunIsRows(rows);
  assert.deepEqual(again.map((r) => r.name), ["classic flats.wad", "more flats.wad"]);
  assert.equal(rerunIsText(again.length), "Run the 2 WADs refused for marker syntax again with +is");
  assert.equal(rerunIsText(1), "Run the WAD refused for marker syntax again with +is");
  assert.equal(rerunIsText(0), "");
  // Run again with +is, as the page does: their rows get the new results,
  // and none is offered again.
  for (const r of again) {
    const w = WADS.find((x) => x.name === r.name);
    rows[rows.indexOf(r)] = runRow(w, withSwitch(r.args, "is", true)).row;
  }
  assert.deepEqual(rerunIsRows(rows), []);
  // A WAD refused for its marker syntax with +is already is not offered
  // +is again.
  const refusedWithIs = runRow(WADS[1]).row;
  refusedWithIs.args = ["+is"];
  assert.deepEqual(rerunIsRows([refusedWithIs]), []);
  const t = totalsOf(rows);
  assert.equal(t.completed, 4);
  assert.equal(t.refused, 2);
});

test("the summary of a batch sums its completed runs' figures", () => {
  const runs = WADS.map((w) => runRow(w, ["+rb"])).filter((r) => r.run.status === 0);
  const figures = runs.map((r) => r.row.outcome.figures);
  const sum = sumFigures(figures);
  const add = (get) => figures.reduce((n, f) => n + get(f), 0);
  assert.equal(sum.inputBytes, add((f) => f.inputBytes));
  assert.equal(sum.outputBytes, add((f) => f.outputBytes));
  assert.equal(sum.savedBytes, add((f) => f.savedBytes));
  for (const key of ["removed", "pictures", "blockmaps", "sounds", "other"]) {
    assert.equal(sum[key].count, add((f) => f[key].count), key);
    assert.equal(sum[key].bytes, add((f) => f[key].bytes), key);
  }
  assert.ok(figures.every((f) => f.padding.bytes > 0), "both outputs are padded");
  assert.equal(sum.padding.bytes, add((f) => f.padding.bytes));
  assert.equal(sum.layout.bytes, add((f) => f.layout.bytes));
  assert.deepEqual(sum.removed.names, figures.flatMap((f) => f.removed.names));
  assert.ok(sum.removed.count >= 2, "the duplicates of both WADs");
  assert.equal(sum.savedPercent, (100 * sum.savedBytes) / sum.inputBytes);
  assert.equal(sumFigures([]), null);
});

test("a run the browser stopped, and a console character split between writes", () => {
  const row = newRow({ name: "big.wad", size: 10, args: [] });
  const bytes = new TextEncoder().encode("tarvelin é\n");
  consoleWrite(row.log, "stdout", bytes.subarray(0, 10));
  consoleWrite(row.log, "stdout", bytes.subarray(10));
  consoleEnd(row.log);
  assert.equal(row.log.chunks.map((c) => c.text).join(""), "tarvelin é\n");
  const o = outcomeOf(row, { kind: "failed", stage: "run", message: "RangeError: Array buffer allocation failed", memory: true }, 1);
  assert.equal(o.kind, "failed");
  assert.equal(o.cellText, "out of memory");
  assert.equal(o.refusal.id, "browser-out-of-memory");
  assert.match(o.statusText, /^The browser ran out of memory for big\.wad/);
  const read = outcomeOf(row, { kind: "failed", stage: "read", message: "NotFoundError" }, 1);
  assert.equal(read.statusText, "The browser could not read big.wad: NotFoundError");
  assert.equal(totalsOf([row]).pending, 1);
  row.outcome = o;
  assert.deepEqual([totalsOf([row]).refused, totalsOf([row]).outputBytes], [1, 0]);
});

// ------------------------------------------------------------ the choice

const fileItem = (path, bytes) => ({ path, file: { name: path.slice(path.lastIndexOf("/") + 1), size: bytes.length }, bytes });
const sameBytes = async (a, b) => a.bytes.length === b.bytes.length && a.bytes.every((x, i) => x === b.bytes[i]);

test("the same file chosen twice runs once; files that only look alike both run", async () => {
  const a = pattern(100, 1);
  const b = pattern(100, 2);
  const items = [fileItem("x.wad", a), fileItem("y.wad", a), fileItem("x.wad", a), fileItem("maps/x.wad", b), fileItem("old/x.wad", a), fileItem("new/x.wad", pattern(101, 1))];
  assert.ok(hasLookalikes(items));
  assert.ok(!hasLookalikes([fileItem("x.wad", a), fileItem("y.wad", a), fileItem("x.wad", pattern(99, 1))]));
  const asked = [];
  const got = await distinctItems(items, async (p, q) => {
    asked.push([p.path, q.path]);
    return sameBytes(p, q);
  });
  assert.deepEqual(got.items.map((i) => i.path), ["x.wad", "y.wad", "maps/x.wad", "new/x.wad"]);
  assert.deepEqual(got.twice, [{ path: "x.wad", as: "x.wad" }, { path: "old/x.wad", as: "x.wad" }]);
  // Bytes are compared only between files of one name and size.
  assert.ok(asked.every(([p, q]) => p.endsWith("x.wad") && q.endsWith("x.wad") && !p.startsWith("new") && !q.startsWith("new")), JSON.stringify(asked));
  assert.equal(twiceNote(got.twice), "x.wad was chosen twice; old/x.wad is the same file as x.wad: each runs once.");
  assert.equal(twiceNote(got.twice.slice(0, 1)), "x.wad was chosen twice: it runs once.");
  assert.equal(twiceNote([]), "");
});

test("the memory warning: only where the browser reports its memory, and beyond 2 GiB always", () => {
  const item = (path, size) => ({ path, file: { name: path, size } });
  const large = [item("large.wad", 1.5 * GiB)];
  assert.equal(memoryWarning(large, undefined), "", "no memory reported (Firefox, WebKit)");
  assert.equal(memoryWarning(large, 8), "", "enough memory");
  assert.match(memoryWarning(large, 2), /^large\.wad: this file is larger than this browser can likely hold\. .* the browser reports 2\.00 GiB\./);
  assert.match(memoryWarning([item("huge.wad", 4 * GiB)], undefined), /^huge\.wad: larger than 2 GiB, more than a WAD can be/);
  assert.equal(memoryWarning([item("small.wad", 1000)], 0.25), "");
});

test("the queue: a few at once, the large ones alone within the memory, and cancelled", async () => {
  const MiB = 2 ** 20;
  const jobs = [1, 1, 1, 1, 1, 400, 400, 1].map((size, i) => ({ i, size: size * MiB }));
  let running = 0;
  let most = 0;
  const together = [];
  const order = [];
  await runQueue(jobs, {
    slots: 3,
    budget: 2 * GiB,
    run: async (job) => {
      running++;
      most = Math.max(most, running);
      order.push(job.i);
      together.push(running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      if (job.i === 2) throw new Error("a failed run does not stop the queue");
    },
  });
  assert.equal(most, 3);
  assert.deepEqual(order, [0, 1, 2, 3, 4, 5, 6, 7]);
  // Two WADs of 400 MiB need 2400 MiB at their peak, more than half of
  // 2 GiB: the second starts when the first has ended.
  assert.equal(together[6], 1, `the second large WAD ran beside ${together[6] - 1} others`);
  let started = 0;
  let cancelled = false;
  await runQueue(jobs, {
    slots: 2,
    budget: 2 * GiB,
    cancelled: () => cancelled,
    run: async () => {
      started++;
      cancelled = true;
    },
  });
  assert.equal(started, 2, "nothing starts once the batch is cancelled");
});

test("the usage screen is offered where it tells what to change", () => {
  assert.deepEqual(
    REFUSALS.filter((r) => r.usageHelps).map((r) => r.id),
    ["marker-syntax", "usage", "command-line"],
  );
});

test("a file read a slice at a time, a few at once, is the file", async () => {
  const bytes = pattern(1000, 9);
  for (const [slice, readers] of [[64, 4], [7, 3], [1000, 2], [999, 1], [4096, 4]]) {
    const got = new Uint8Array(await readWhole(new Blob([bytes]), slice, readers));
    assert.deepEqual(got, bytes, `slices of ${slice}, ${readers} at once`);
  }
  // A file that changes while it is read (a slice comes back short) is
  // not taken for whole.
  const shrinking = { size: 100, name: "x.wad", slice: (a, b) => new Blob([bytes.subarray(a, Math.min(b, 90))]) };
  await assert.rejects(readWhole(shrinking, 30, 2), /x\.wad changed while it was read/);
});

test("two files compared a slice at a time, and the sizes of a run in a line", async () => {
  const a = pattern(100, 3);
  const b = a.slice();
  b[77] ^= 1;
  const item = (bytes) => ({ file: new Blob([bytes]) });
  for (const step of [7, 100, 4096]) {
    assert.equal(await sameFileBytes(item(a), item(a.slice()), step), true, `slices of ${step}`);
    assert.equal(await sameFileBytes(item(a), item(b), step), false, `slices of ${step}: a byte differs in the last slice but one`);
  }
  assert.equal(await sameFileBytes(item(a), item(a.subarray(0, 99))), false);
  assert.deepEqual(
    [sizeReport("a.wad", 10, "a-tidy.wad", 7), sizeReport("a.wad", 7, "a-tidy.wad", 10), sizeReport("a.wad", 7, "a-tidy.wad", 7)],
    [
      "a.wad: 10 bytes; a-tidy.wad: 7 bytes; 3 bytes saved.",
      "a.wad: 7 bytes; a-tidy.wad: 10 bytes; 3 bytes added.",
      "a.wad: 7 bytes; a-tidy.wad: 7 bytes; the same size.",
    ],
  );
});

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
  batchLogText,
  cancelEnding,
  distinctItems,
  downloadAllPlan,
  downloadAllText,
  emptyFolderText,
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
  rerunWithIs,
  runQueue,
  sameFileBytes,
  savedText,
  sizeReport,
  spentSeconds,
  sumFigures,
  totalsCells,
  totalsOf,
  twiceNote,
  zipFailureText,
} from "../../web/page/src/batch.js";
import { consoleEnd, consoleWrite } from "../../web/page/src/consolelog.js";
import { commandOf, count, logNameOf, outputNameOf, outputNamer, shellWord } from "../../web/page/src/names.js";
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
  // Bytes in and out over the same WADs, the completed ones; the refused
  // counted apart, with their bytes.
  const refused = runs.filter((r) => r.run.status !== 0);
  assert.deepEqual(t, {
    wads: WADS.length,
    completed: completed.length,
    inputBytes: completed.reduce((n, r) => n + r.run.input.length, 0),
    outputBytes: completed.reduce((n, r) => n + r.run.output.length, 0),
    // No merge asked for: the bytes offered are the program's outputs.
    mergedBytes: completed.reduce((n, r) => n + r.run.output.length, 0),
    merged: 0,
    savedBytes: completed.reduce((n, r) => n + r.run.input.length - r.run.output.length, 0),
    refused: refused.length,
    refusedBytes: refused.reduce((n, r) => n + r.run.input.length, 0),
    notRun: 0,
    notRunBytes: 0,
  });
  assert.equal(completed.length, 2);
  assert.equal(t.inputBytes + t.refusedBytes, WADS.reduce((n, w) => n + w.bytes.length, 0));
  // In words: what was saved as a share of the completed runs' inputs.
  const cells = totalsCells(t, 1.5);
  const words = Object.fromEntries(cells.map(([label, value]) => [label, value]));
  const share = (100 * t.savedBytes) / t.inputBytes;
  assert.equal(words["bytes saved"], `${formatSize(t.savedBytes)} (${share < 0.1 ? share.toFixed(2) : share.toFixed(1)} %)`);
  assert.deepEqual([words.WADs, words.completed, words.refused, words.time], ["6", "2", "4", "1.50 s"]);
  assert.equal(words["bytes in"], formatSize(t.inputBytes));
  assert.equal(cells.find(([label]) => label === "refused")[2], `${t.refusedBytes} bytes in`);
  assert.ok(!("not run" in words), "no WAD left unrun: no cell for them");
  // Every row's status and meaning: its refusal's words where there is one.
  assert.deepEqual(rows.map((r) => r.outcome.cellText), [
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
  assert.deepEqual([totalsOf([row]).notRun, totalsOf([row]).notRunBytes], [1, 10]);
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

// ------------------------------------------------------------ names of outputs

test("every output under a name of its own: folders kept, the same name numbered", () => {
  // [paths chosen in order, then each one's output in Download all, its
  // own download and the name its row shows]
  const cases = [
    [
      "two MAP01.wad from two folders",
      ["a/MAP01.wad", "b/MAP01.wad"],
      [["a/MAP01-tidy.wad", "a_MAP01-tidy.wad", "a/MAP01.wad"], ["b/MAP01-tidy.wad", "b_MAP01-tidy.wad", "b/MAP01.wad"]],
    ],
    [
      "three different mod.pk3 chosen one after the other",
      ["mod.pk3", "mod.pk3", "mod.pk3"],
      [["mod-tidy.pk3", "mod-tidy.pk3", "mod.pk3"], ["mod-tidy (2).pk3", "mod-tidy (2).pk3", "mod.pk3 (2)"], ["mod-tidy (3).pk3", "mod-tidy (3).pk3", "mod.pk3 (3)"]],
    ],
    [
      "names equal but for case, and a folder that flattens onto a name chosen",
      ["maps/E1M1.WAD", "Maps/e1m1.wad", "maps_E1M1.WAD"],
      [["maps/E1M1-tidy.WAD", "maps_E1M1-tidy.WAD", "maps/E1M1.WAD"], ["Maps/e1m1-tidy (2).wad", "Maps_e1m1-tidy (2).wad", "Maps/e1m1.wad"], ["maps_E1M1-tidy (3).WAD", "maps_E1M1-tidy (3).WAD", "maps_E1M1.WAD"]],
    ],
    [
      "a name with no extension, an archive and its member",
      ["noext", "noext", "x/mod.zip", "x/mod.zip/maps/MAP01.wad"],
      [["noext-tidy", "noext-tidy", "noext"], ["noext-tidy (2)", "noext-tidy (2)", "noext (2)"], ["x/mod-tidy.zip", "x_mod-tidy.zip", "x/mod.zip"], ["x/mod.zip/maps/MAP01-tidy.wad", "x_mod.zip_maps_MAP01-tidy.wad", "x/mod.zip/maps/MAP01.wad"]],
    ],
  ];
  for (const [what, paths, want] of cases) {
    const namer = outputNamer();
    const got = paths.map((p) => namer.take(p));
    assert.deepEqual(got.map((g) => [g.output, g.download, g.label]), want, what);
    for (const key of ["output", "download"])
      assert.equal(new Set(got.map((g) => g[key].toLowerCase())).size, got.length, `${what}: every ${key} its own, whatever the case`);
    assert.equal(new Set(got.map((g) => g.label)).size, got.length, `${what}: every row's name its own`);
  }
  // A row made without a namer: its path's output, as before.
  const row = newRow({ name: "a/MAP01.wad", size: 1, args: [] });
  assert.deepEqual([row.label, row.runName, row.outputPath, row.downloadName], ["a/MAP01.wad", "MAP01.wad", "a/MAP01-tidy.wad", "a_MAP01-tidy.wad"]);
});

// A completed row, with a Blob of its output, for Download all.
const doneRow = (name, size, out, extra = {}) => {
  const row = newRow({ name, size, args: [], ...extra });
  row.outcome = { kind: "ok", status: 0, outputSize: out, blob: new Blob([new Uint8Array(out)]), cellText: "0: the run completed" };
  row.state = "done";
  return row;
};

test("Download all: every completed output under its path, archives' too, and what is done after a Cancel", () => {
  const namer = outputNamer();
  const a = doneRow("a/MAP01.wad", 10, 7, { names: namer.take("a/MAP01.wad") });
  const b = doneRow("b/MAP01.wad", 10, 8, { names: namer.take("b/MAP01.wad") });
  const c = doneRow("MAP01.wad", 10, 9, { names: namer.take("MAP01.wad") });
  const d = doneRow("MAP01.wad", 10, 6, { names: namer.take("MAP01.wad") });
  const refused = newRow({ name: "c/bad.wad", size: 5, args: [], names: namer.take("c/bad.wad") });
  refused.outcome = { kind: "refused", status: 1, cellText: "1: refused" };
  const queued = newRow({ name: "c/later.wad", size: 5, args: [], names: namer.take("c/later.wad") });
  const own = namer.take("x/mod.pk3");
  const member = doneRow("maps/MAP01.wad", 10, 7, { archive: "x/mod.pk3", archiveLabel: own.label, names: namer.take("x/mod.pk3/maps/MAP01.wad") });
  // A member's row shows its path in the archive, under the archive's name.
  assert.deepEqual([member.label, member.archiveLabel, member.downloadName], ["maps/MAP01.wad", "x/mod.pk3", "x_mod.pk3_maps_MAP01-tidy.wad"]);
  const group = { rows: [member], output: own.output, download: own.download, zip: { blob: new Blob([new Uint8Array(30)]) } };
  const plan = downloadAllPlan([a, b, c, d, refused, queued, member], [group], false);
  assert.deepEqual(
    plan.parts.map((p) => [p.name, p.blob.size]),
    [["a/MAP01-tidy.wad", 7], ["b/MAP01-tidy.wad", 8], ["MAP01-tidy.wad", 9], ["MAP01-tidy (2).wad", 6], ["x/mod-tidy.pk3", 30]],
  );
  assert.equal(plan.name, "tarvelin-tidy.zip");
  assert.equal(downloadAllText(plan), "Download all: tarvelin-tidy.zip, 5 files (60 bytes)");
  // After a Cancel: the archive was not made, the outputs done are offered.
  const cancelled = downloadAllPlan([a, refused, queued, member], [{ ...group, zip: null }], false);
  assert.deepEqual(cancelled.parts.map((p) => p.name), ["a/MAP01-tidy.wad"]);
  // One archive chosen: its -tidy archive as it is, or nothing.
  const one = downloadAllPlan([member], [group], true);
  assert.deepEqual([one.single, one.name, downloadAllText(one)], [true, "x_mod-tidy.pk3", "Download all: x_mod-tidy.pk3 (30 bytes)"]);
  assert.equal(downloadAllPlan([member], [{ ...group, zip: null }], true), null);
  // One WAD alone: its own download is enough.
  assert.equal(downloadAllPlan([a], [], true), null);
  assert.equal(downloadAllPlan([refused, queued], [], false), null);
});

test("Download all's failure names its cause", () => {
  const cases = [
    [Object.assign(new RangeError("Array buffer allocation failed"), {}), /^x\.zip could not be made: the browser ran out of memory \(Array buffer allocation failed\)\. Download the outputs one by one\.$/],
    [new Error("File already exists"), /^x\.zip could not be made: two of its files would have the same name \(File already exists\)\./],
    [new Error("NotReadableError: the file changed"), /^x\.zip could not be made: the browser could not write it: NotReadableError: the file changed\./],
  ];
  for (const [error, want] of cases) assert.match(zipFailureText("x.zip", error), want);
  assert.doesNotMatch(zipFailureText("x.zip", new Error("File already exists")), /memory/);
});

test("totals after a Cancel: the WADs not run counted apart, with their bytes", () => {
  const rows = WADS.map((w) => runRow(w).row);
  // The last two were not run: one cancelled while it ran, one queued.
  for (const row of rows.slice(4)) {
    row.outcome = null;
    row.state = "cancelled";
  }
  const t = totalsOf(rows);
  const inputs = WADS.map((w) => w.bytes.length);
  assert.deepEqual(
    [t.completed, t.refused, t.notRun, t.inputBytes, t.refusedBytes, t.notRunBytes],
    [1, 3, 2, inputs[0], inputs[1] + inputs[2] + inputs[3], inputs[4] + inputs[5]],
  );
  assert.equal(t.outputBytes, rows[0].outcome.outputSize);
  const cells = totalsCells(t, 2);
  assert.deepEqual(cells.find(([label]) => label === "not run"), ["not run", "2", `${inputs[4] + inputs[5]} bytes in`]);
  assert.equal(batchEnding(t, { seconds: 2 }), "6 WADs: 1 completed, 3 refused, 2 not run (2.00 s).");
  assert.equal(cancelEnding("cancelled", t), "Run cancelled. 1 of 6 WADs completed, 3 refused, 2 not run.");
  assert.equal(cancelEnding("cancelled", totalsOf(rows.slice(0, 1))), "Run cancelled.");
});

test("the time of a batch is its runs' and its +is rerun's, not the time between", () => {
  assert.equal(spentSeconds([[1000, 2500]], 9000), 1.5);
  assert.equal(spentSeconds([[1000, 2500], [8000, 8260]], 9000), 1.76);
  assert.equal(spentSeconds([[1000, 2500], [8000, null]], 9000), 2.5);
  assert.equal(spentSeconds([], 9000), 0);
});

test("after the +is rerun each row's command line is its own", () => {
  const rows = WADS.map((w) => runRow(w, ["+rb"]).row);
  const before = rows.map((r) => commandOf(r.runName, r.args));
  const again = rerunIsRows(rows);
  for (const row of again) rerunWithIs(row);
  rows.forEach((row, i) => {
    const want = again.includes(row) ? commandOf(row.runName, ["+rb", "+is"]) : before[i];
    assert.equal(commandOf(row.runName, row.args), want, row.name);
  });
  assert.ok(again.every((row) => row.outcome === null && row.state === "queued" && !row.log.chunks.length));
  // The rows share no argument list: one row's +is is not another's.
  assert.equal(new Set(rows.map((r) => r.args)).size >= 2, true);
});

test("a row's Saved cell stays whole, a share too small to show is said so", () => {
  const nb = (text) => text.replace(/ /g, "\u00a0");
  const cases = [
    [-4, 159450, `${nb("-4 bytes")} (${nb("< 0.01 %")})`],
    [-2, 1000, `${nb("-2 bytes")} (${nb("-0.2 %")})`],
    [1536, 10240, `${nb("1.5 KiB")} (${nb("15.0 %")})`],
    [0, 10, `${nb("0 bytes")} (${nb("0 %")})`],
    [0, 0, `${nb("0 bytes")} (${nb("0 %")})`],
  ];
  for (const [saved, size, want] of cases) {
    const text = savedText(saved, size);
    assert.equal(text, want, `${saved} of ${size}`);
    assert.doesNotMatch(text, /-0\.0 /, "no minus zero");
    // The one place the line may break: between the bytes and the share.
    assert.equal(text.split(" ").length, 2);
  }
});

test("the batch log holds every row's console, in order, with its command line and outcome", () => {
  const runs = WADS.map((w) => runRow(w, ["+rb"]));
  const queued = newRow({ name: "later.wad", size: 3, args: ["+rb"] });
  const rows = [...runs.map((r) => r.row), queued];
  const log = batchLogText(rows);
  let at = 0;
  rows.forEach((row, i) => {
    const head = `==== ${i + 1} of ${rows.length}: ${row.name} (${row.outcome ? row.outcome.cellText : "not run"})\n$ ${commandOf(row.runName, ["+rb"])}\n`;
    const found = log.indexOf(head, at);
    assert.ok(found >= at, `${row.name}'s header, after the row before`);
    at = found + head.length;
    if (!runs[i]) return;
    // The native console, both streams, as printed.
    const text = runs[i].run.stdout + runs[i].run.stderr;
    assert.ok(log.startsWith(runs[i].run.stdout, at), `${row.name}'s console`);
    assert.ok(log.includes(runs[i].run.stderr), `${row.name}'s errors`);
    at += text.length;
  });
  assert.ok(log.length > rows.reduce((n, r) => n + r.log.chunks.reduce((m, c) => m + c.text.length, 0), 0));
});

test("a folder with no WAD is said so", () => {
  assert.equal(
    emptyFolderText(3),
    "No WAD, ZIP or PK3 in the folder chosen (3 files in it, none of them .wad, .zip or .pk3): choose another folder, or the files themselves.",
  );
  assert.match(emptyFolderText(0), /^The folder chosen is empty/);
});

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's refusal table against the native program: each case of
// tests/browser/refusal_cases.mjs is run by the program (at its switches,
// and again at v0 and v4, where the console shows less or more), and the
// table must pick the case's row, with the row's status and the right
// meaning of it. The rows that no WAD can reach (an internal error, the
// browser stopping a run) are checked on the program's and the page's own
// wording.
import { test } from "node:test";
import assert from "node:assert/strict";

import { REFUSAL_CASES } from "../browser/refusal_cases.mjs";
import {
  REFUSALS,
  explainRun,
  optionsOf,
  saysRunWithNoArguments,
  stageOf,
  statusMeaning,
} from "../../web/page/src/refusals.js";
import { root, runNative, wasm } from "./native.mjs";

const MEANING = {
  0: "the run completed",
  1: "the WAD or the switches were refused",
  2: "the WAD could not be read or written, or memory ran short",
  3: "an internal error",
};

function runCase(c, extra = []) {
  const native = c.native || {};
  return runNative({
    name: c.name,
    bytes: c.bytes(),
    args: [...c.args, ...extra],
    output: native.output,
    argv: native.argv,
    addressSpaceKiB: native.addressSpaceKiB,
  });
}

for (const c of REFUSAL_CASES) {
  test(`${c.row}: ${c.name || "(no arguments)"} ${c.args.join(" ")}`, () => {
    const row = REFUSALS.find((r) => r.id === c.row);
    assert.ok(row, `no row ${c.row} in the table`);
    for (const extra of [[], ["v0"], ["v4"]]) {
      if (c.native && c.native.argv && extra.length) continue;
      const run = runCase(c, extra);
      const what = `${c.name} ${[...c.args, ...extra].join(" ")}: ${run.stderr || run.stdout.slice(-200)}`;
      assert.equal(run.status, row.status, what);
      if (c.stderr !== undefined) assert.equal(run.stderr, c.stderr);
      const chosen = explainRun({ ...run, args: [...c.args, ...extra] });
      assert.equal(chosen && chosen.id, c.row, what);
      assert.equal(statusMeaning(run.status), MEANING[run.status]);
      // The hint to run with no arguments is where the row says it is.
      assert.equal(saysRunWithNoArguments(run.stderr), row.help, what);
      assert.equal(run.output, null, "a refused run's output is not offered");
    }
  });
}

// The cases that the page can make, run by the WebAssembly build that it
// runs: the same row.
for (const c of REFUSAL_CASES.filter((c) => c.page !== false)) {
  test(`in WebAssembly, ${c.row}: ${c.name} ${c.args.join(" ")}`, { skip: !wasm && "TARVELIN_WASM is not set" }, () => {
    const run = runNative({ name: c.name, bytes: c.bytes(), args: c.args, wasm: true });
    const what = `${c.name}: ${run.stderr}`;
    if (c.stderr !== undefined) assert.equal(run.stderr, c.stderr, what);
    assert.equal(explainRun({ ...run, args: c.args }).id, c.row, what);
  });
}

test("every row of the table has a case, or a check of its own below", () => {
  const ownChecks = ["internal-error", "memory-leak-bug", "browser-out-of-memory", "browser-stopped"];
  for (const row of REFUSALS)
    assert.ok(
      REFUSAL_CASES.some((c) => c.row === row.id) || ownChecks.includes(row.id),
      `row ${row.id} has no case`,
    );
  const ids = REFUSALS.map((r) => r.id);
  assert.equal(new Set(ids).size, ids.length, "row ids are unique");
  for (const row of REFUSALS) {
    assert.ok(row.explanation.length > 40 && row.meaning, row.id);
    assert.ok([null, "offer-is", "show-help", "report"].includes(row.action), row.id);
  }
});

test("each row's action: +is for marker syntax, the usage screen for the command line, a report for internal errors", () => {
  const actions = Object.fromEntries(REFUSALS.map((r) => [r.id, r.action]));
  assert.deepEqual(actions, {
    "marker-syntax": "offer-is",
    "not-a-wad": null,
    "damaged-wad": null,
    "section-limit": null,
    "marker-nesting": null,
    "blockmap-limit": null,
    "browser-file-or-memory": null,
    usage: "show-help",
    "command-line": "show-help",
    "internal-error": "report",
    "memory-leak-bug": "report",
    "browser-out-of-memory": null,
    "browser-stopped": null,
  });
});

test("a completed run has no explanation, and the sample completes", () => {
  const run = runNative({ path: `${root}/examples/sample.wad`, args: ["+rb"] });
  assert.equal(run.status, 0);
  assert.equal(explainRun({ ...run, args: ["+rb"] }), null);
  assert.equal(statusMeaning(0), "the run completed");
});

test("the section limit is chosen exactly when the sorting stage fails at 65712 bytes", () => {
  const message = "out of memory: will not attempt to reallocate to 65712 bytes\n";
  const sorting = "opened a.wad ok;\nopened b.wad ok;\nreading input directory (4044 entries)...\nsorting input directory...\n";
  const writing = sorting + "writing output file data (3 entries)...\n";
  const pick = (stdout, args = []) => explainRun({ status: 2, stdout, stderr: message, args }).id;
  assert.equal(pick(sorting), "section-limit");
  assert.equal(pick(""), "section-limit");
  assert.equal(pick("", ["+rb"]), "section-limit");
  assert.equal(pick(writing, ["+rb"]), "blockmap-limit");
  const other = "out of memory: will not attempt to reallocate to 65536 bytes\n";
  assert.equal(explainRun({ status: 2, stdout: sorting, stderr: other }).id, "marker-nesting");
  assert.equal(explainRun({ status: 2, stdout: "", stderr: other }).id, "marker-nesting");
  assert.equal(explainRun({ status: 2, stdout: "", stderr: other, args: ["+rb"] }).id, "blockmap-limit");
  assert.equal(explainRun({ status: 2, stdout: writing, stderr: other, args: ["+rb"] }).id, "blockmap-limit");
});

test("exit 3 and the program's own error lines are an internal error to report", () => {
  // prog_error's line, and every status that the program never gives.
  for (const status of [3, 134, -1]) {
    const row = explainRun({ status, stderr: "\x07*** PROGRAM ERROR *** in file MYLIB line 456\n" });
    assert.equal(row.id, "internal-error");
    assert.equal(row.action, "report");
  }
  assert.equal(statusMeaning(3), "an internal error");
  assert.equal(statusMeaning(134), "an unknown exit status");
  const leak = explainRun({
    status: 0,
    stdout: "All done !\nERROR: MEMORY LEAKAGE BUG: coreleft dropped from 10 to 8 bytes\n",
  });
  assert.equal(leak.id, "memory-leak-bug");
  assert.equal(leak.action, "report");
});

test("a run the browser stopped: out of memory, or stopped otherwise", () => {
  const cases = [
    ["RangeError: Array buffer allocation failed", "browser-out-of-memory"],
    ["RangeError: WebAssembly.Memory.grow(): Maximum memory size exceeded", "browser-out-of-memory"],
    ["Out of memory", "browser-out-of-memory"],
    ["NotReadableError: The requested file could not be read", "browser-stopped"],
    ["CompileError: WebAssembly.compile(): expected magic word", "browser-stopped"],
    ["", "browser-stopped"],
  ];
  for (const [message, id] of cases) {
    assert.equal(explainRun({ status: null, message }).id, id, message);
    assert.equal(explainRun({ message }).id, id, message);
  }
  assert.equal(statusMeaning(null), "the run stopped without an exit status");
  assert.equal(statusMeaning(undefined), "the run stopped without an exit status");
});

test("options and stages as the program takes them", () => {
  assert.deepEqual(
    optionsOf(["+rb", "-rr", "+ub", "-ub", "+xx", "v4"]),
    { rr: 0, tw: 1, rb: 1, pb: 0, ub: 0, rp: 1, pp: 0, up: 0, al: 1, is: 0 },
  );
  assert.equal(stageOf(""), "unknown");
  assert.equal(stageOf("opened a ok;\nreading input directory (3 entries)...\n"), "sorting");
  assert.equal(stageOf("sorting input directory...\nwriting output file data (3 entries)...\n"), "writing");
});

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the page offers beyond the program's output (web/page/src/offers.js,
// and its use in batch.js): the merge of identical entries made from the
// native program's outputs, as the worker makes it, with the run's al
// switch; which bytes a row offers and what the totals and Download all
// take; what is larger than its input said first, and the original kept
// in Download all when asked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";

import { alignOf, archiveNotes, largerText, mergeOutput, mergeText, offeredOf, smallerPart } from "../../web/page/src/offers.js";
import { mergeIdentical } from "../../web/page/src/merge.js";
import { downloadAllPlan, newRow, outcomeOf, totalsCells, totalsOf } from "../../web/page/src/batch.js";
import { outputNamer } from "../../web/page/src/names.js";
import { formatSize } from "../../web/page/src/summary.js";
import { pattern, rawWad, wad } from "../browser/wad_writer.mjs";
import { runNative } from "./native.mjs";

const hex = async (bytes) => createHash("sha256").update(bytes).digest("hex");
const bytesOf = async (blob) => new Uint8Array(await blob.arrayBuffer());

// WADs that the program rewrites: two lumps of the same 33 bytes (which
// the merge shares, and whose alignment shows in its layout); one whose
// records share one copy of their data, which the program gives each a
// copy of (its output larger than the input, the merge's not); lumps of
// one byte each, all different, which alignment makes larger, merged or
// not.
const TWINS = wad([["DATA1", pattern(33, 1)], ["OTHER", pattern(20, 2)], ["DATA2", pattern(33, 1)]]);
const SHARED = rawWad([pattern(400, 3)], [["LUMPA", 12, 400], ["LUMPB", 12, 400], ["LUMPC", 12, 400]]);
const BYTES = wad([["A", Uint8Array.of(1)], ["B", Uint8Array.of(2)], ["C", Uint8Array.of(3)]]);

function programOutput(bytes, args) {
  const run = runNative({ name: "IN.WAD", bytes, args: ["v0", ...args] });
  assert.equal(run.status, 0, run.stderr);
  return run;
}

test("alignOf: al is on unless its last switch turns it off", () => {
  const cases = [
    [[], true],
    [["+rb", "v4"], true],
    [["-al"], false],
    [["-al", "+al"], true],
    [["+al", "+rb", "-al", "v0"], false],
    [["-alx", "+xal"], true],
  ];
  for (const [args, on] of cases) assert.equal(alignOf(args), on, args.join(" "));
});

test("mergeOutput: the merge of the program's output, aligned as the run was, offered only when it saved bytes", async () => {
  for (const args of [[], ["-al"], ["+rb", "-al", "+al"]]) {
    const run = programOutput(TWINS, args);
    const got = await mergeOutput(run.output, args, hex, { wantBytes: true });
    const expected = mergeIdentical(run.output, { align: alignOf(args) });
    assert.ok(expected.bytesSaved > 0);
    const bytes = await bytesOf(got.blob);
    assert.deepEqual(bytes, expected.bytes, args.join(" "));
    assert.deepEqual(got.bytes, expected.bytes);
    assert.deepEqual(
      [got.size, got.sha256, got.bytesSaved, got.entriesMerged, got.copiesShared],
      [expected.bytes.length, await hex(expected.bytes), run.output.length - expected.bytes.length, 1, 1],
    );
    // Laid out for the other alignment, it would be other bytes.
    assert.notDeepEqual(bytes, mergeIdentical(run.output, { align: !alignOf(args) }).bytes);
  }
  // Without wantBytes (a WAD of its own) no second copy of its bytes.
  assert.equal((await mergeOutput(programOutput(TWINS, []).output, [], hex)).bytes, null);
  // Nothing identical: nothing offered but the program's output.
  const plain = await mergeOutput(programOutput(BYTES, []).output, [], hex);
  assert.deepEqual(plain, { bytesSaved: 0, entriesMerged: 0, copiesShared: 0 });
  // A file the merge cannot read is left as it is, with why.
  const broken = await mergeOutput(new Uint8Array(8), [], hex);
  assert.equal(broken.blob, undefined);
  assert.match(broken.error, /shorter than its 12-byte header/);
});

// A completed row as the page makes it from the worker's last message,
// for the program's output of bytes, merged or not.
async function rowOf(name, bytes, { merge, args = [], names } = {}) {
  const run = programOutput(bytes, args);
  const row = newRow({ name, size: bytes.length, args, names });
  row.inputFile = new Blob([bytes]);
  const message = {
    kind: "exit",
    status: 0,
    outputSize: run.output.length,
    sha256: await hex(run.output),
    blob: new Blob([run.output]),
    merged: merge ? await mergeOutput(run.output, args, hex) : null,
  };
  row.outcome = outcomeOf(row, message, 0.1);
  row.state = "done";
  return { row, run };
}

test("a merged row offers the merged WAD, the totals count it, and the program's output keeps its SHA-256", async () => {
  const namer = outputNamer();
  const twins = await rowOf("TWINS.WAD", TWINS, { merge: true, names: namer.take("TWINS.WAD") });
  const plain = await rowOf("BYTES.WAD", BYTES, { merge: true, names: namer.take("BYTES.WAD") });
  const off = await rowOf("OFF.WAD", TWINS, { merge: false, names: namer.take("OFF.WAD") });
  const merged = mergeIdentical(twins.run.output, { align: true }).bytes;

  const o = offeredOf(twins.row.outcome);
  assert.deepEqual([o.merged, o.size, o.sha256], [true, merged.length, await hex(merged)]);
  assert.deepEqual(await bytesOf(o.blob), merged);
  assert.equal(twins.row.outcome.sha256, await hex(twins.run.output));
  assert.equal(twins.row.outcome.outputSize, twins.run.output.length);
  for (const { row, run } of [plain, off]) {
    const p = offeredOf(row.outcome);
    assert.deepEqual([p.merged, p.size, p.sha256], [false, run.output.length, await hex(run.output)]);
  }

  // What the row says of the merge: its bytes and entries, or that it
  // found nothing, or nothing at all when it was not asked for.
  const saved = twins.run.output.length - merged.length;
  assert.match(mergeText(twins.row.outcome), new RegExp(`^the merge saved .* \\(${saved} bytes\\), 1 entry sharing 1 copy$`));
  assert.equal(mergeText(plain.row.outcome), "the merge found no identical entries to share");
  assert.equal(mergeText(off.row.outcome), null);

  // The totals: the program's outputs, and the merged sizes where merged.
  const rows = [twins.row, plain.row, off.row];
  const t = totalsOf(rows);
  assert.equal(t.outputBytes, 2 * twins.run.output.length + plain.run.output.length);
  assert.equal(t.mergedBytes, merged.length + plain.run.output.length + off.run.output.length);
  assert.equal(t.merged, 1);
  const cells = Object.fromEntries(totalsCells(t, 1).map(([label, , exact]) => [label, exact]));
  assert.match(cells["after the merge"], new RegExp(`^${t.mergedBytes} bytes, ${saved} bytes less than .* in 1 WAD$`));
  assert.equal(totalsCells(totalsOf([off.row]), 1).find(([label]) => label === "after the merge"), undefined);

  // Download all takes the merged WAD under the output's own path.
  const plan = downloadAllPlan(rows, [], false);
  assert.deepEqual(
    await Promise.all(plan.parts.map(async (p) => [p.name, await hex(await bytesOf(p.blob))])),
    [
      ["TWINS-tidy.WAD", await hex(merged)],
      ["BYTES-tidy.WAD", await hex(plain.run.output)],
      ["OFF-tidy.WAD", await hex(off.run.output)],
    ],
  );
});

test("larger than its input: said first, and the original kept in Download all when asked", async () => {
  const namer = outputNamer();
  // The program's output larger, its merge not: the merge is offered.
  const shared = await rowOf("d/SHARED.WAD", SHARED, { merge: true, names: namer.take("d/SHARED.WAD") });
  assert.ok(shared.run.output.length > SHARED.length);
  const so = offeredOf(shared.row.outcome);
  assert.ok(so.merged && so.size <= SHARED.length, `${so.size} of ${SHARED.length}`);
  assert.equal(largerText(SHARED.length, so.size, "The merged WAD", "SHARED.WAD"), null);
  // Without the merge, the same WAD's output is larger.
  const unmerged = await rowOf("SHARED2.WAD", SHARED, { names: namer.take("SHARED2.WAD") });
  const diff = shared.run.output.length - SHARED.length;
  assert.equal(
    largerText(SHARED.length, shared.run.output.length, "The output", "SHARED.WAD"),
    `The output is ${diff} bytes larger than SHARED.WAD (${formatSize(SHARED.length)} in, ${formatSize(shared.run.output.length)} out): keep the original`,
  );
  // Larger merged or not (alignment of one-byte lumps).
  const bytes = await rowOf("BYTES.WAD", BYTES, { merge: true, names: namer.take("BYTES.WAD") });
  assert.ok(offeredOf(bytes.row.outcome).size > BYTES.length);
  // The same size is not larger.
  assert.equal(largerText(10, 10, "The output", "X.WAD"), null);
  assert.match(largerText(10, 11, "mod-tidy.pk3", "mod.pk3"), /^mod-tidy\.pk3 is 1 bytes larger than mod\.pk3 /);

  const small = new Blob([new Uint8Array(5)]);
  const big = new Blob([new Uint8Array(50)]);
  const archive = { rows: [], output: "m/mod-tidy.pk3", download: "m_mod-tidy.pk3", item: { path: "m/mod.pk3", file: small }, zip: { blob: big } };
  const rows = [shared.row, unmerged.row, bytes.row];
  const names = (plan) => plan.parts.map((p) => [p.name, p.blob.size, p.original]);
  assert.deepEqual(names(downloadAllPlan(rows, [archive], false)), [
    ["d/SHARED-tidy.WAD", so.size, false],
    ["SHARED2-tidy.WAD", shared.run.output.length, false],
    ["BYTES-tidy.WAD", offeredOf(bytes.row.outcome).size, false],
    ["m/mod-tidy.pk3", 50, false],
  ]);
  assert.deepEqual(names(downloadAllPlan(rows, [archive], false, { keepSmaller: true })), [
    ["d/SHARED-tidy.WAD", so.size, false],
    ["SHARED2.WAD", SHARED.length, true],
    ["BYTES.WAD", BYTES.length, true],
    ["m/mod.pk3", 5, true],
  ]);
  // The inputs' own bytes go in, as they were.
  const kept = downloadAllPlan(rows, [archive], false, { keepSmaller: true }).parts[1].blob;
  assert.deepEqual(await bytesOf(kept), SHARED);
  // One archive chosen: the original under its own name, or the -tidy one.
  const one = downloadAllPlan([], [archive], true, { keepSmaller: true });
  assert.deepEqual([one.single, one.name, one.parts[0].blob.size], [true, "mod.pk3", 5]);
  const smaller = { ...archive, zip: { blob: small }, item: { path: "m/mod.pk3", file: big } };
  assert.deepEqual(names(downloadAllPlan([], [smaller], true, { keepSmaller: true })), [["m_mod-tidy.pk3", 5, false]]);
  // A part without its input (an archive's WAD) stays what was made.
  assert.deepEqual(smallerPart({ name: "a", blob: big }, null, true), { name: "a", blob: big, original: false });
});

test("an archive's line: a larger -tidy archive said first, its merged WADs after", () => {
  const larger = largerText(100, 120, "mod-tidy.pk3", "mod.pk3");
  assert.deepEqual(archiveNotes(2, larger), {
    first: "mod-tidy.pk3 is 20 bytes larger than mod.pk3 (100 bytes in, 120 bytes out): keep the original. ",
    after: "Identical entries merged in 2 rewritten WADs. ",
  });
  assert.deepEqual(archiveNotes(1, null), { first: "", after: "Identical entries merged in 1 rewritten WAD. " });
  assert.deepEqual(archiveNotes(0, null), { first: "", after: "" });
});

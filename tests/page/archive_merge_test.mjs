// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The archive worker's work (web/page/src/archive_job.js) with merged
// WADs: an archive's -tidy archive made from the merges of the native
// program's outputs counts the WADs that went in merged, and not those
// whose merge gave back their input (kept as they were), for the
// archive's line.
import { test } from "node:test";
import assert from "node:assert/strict";

import { usePageModules } from "./page_modules.mjs";
import { pattern, rawWad, wad } from "../browser/wad_writer.mjs";
import { zipOf } from "../browser/zip_writer.mjs";
import { runNative } from "./native.mjs";
import { mergeIdentical } from "../../web/page/src/merge.js";

usePageModules();
const { archiveJob } = await import("../../web/page/src/archive_job.js");
const { readZip } = await import("../browser/zip_writer.mjs");

// twins: two lumps of the same bytes, which the merge shares; shared:
// three records of one copy, which the program copies and the merge gives
// back as they were; odd: nothing to share.
const WADS = {
  "maps/TWINS.WAD": wad([["DATA1", pattern(33, 1)], ["OTHER", pattern(20, 2)], ["DATA2", pattern(33, 1)]]),
  "maps/SHARED.WAD": rawWad([pattern(400, 3)], [["LUMPA", 12, 400], ["LUMPB", 12, 400], ["LUMPC", 12, 400]]),
  "maps/ODD.WAD": wad(Array.from({ length: 30 }, (_, i) => [`O${i}`, pattern(5, i + 9)])),
};

test("the -tidy archive of merged WADs: their merges in it, counted as merged where rewritten", async () => {
  const zip = new Uint8Array(zipOf([{ name: "README.txt", data: Buffer.from("maps\n") }, ...Object.entries(WADS).map(([name, data]) => ({ name, data }))]));
  const replies = [];
  const job = archiveJob((message) => message.kind === "reply" && replies.push(message));
  await job.handle({ id: 1, kind: "open", buffer: zip.slice().buffer, path: "maps.zip", limits: {} });
  assert.deepEqual(replies[0].wads.map((w) => w.name), Object.keys(WADS));
  const expected = [];
  const results = Object.values(WADS).map((bytes) => {
    const run = runNative({ name: "IN.WAD", bytes, args: ["v0"] });
    assert.equal(run.status, 0, run.stderr);
    const m = mergeIdentical(run.output, { align: true });
    const merged = m.bytesSaved > 0;
    const output = merged ? m.bytes : run.output;
    expected.push(output);
    return { state: "done", output: output.slice().buffer, merged };
  });
  assert.deepEqual(results.map((r) => r.merged), [true, true, false]);
  // The shared WAD's merge is its input again.
  assert.deepEqual(expected[1], WADS["maps/SHARED.WAD"]);
  await job.handle({ id: 2, kind: "tidy", results });
  const { counts, zip: made } = replies[1];
  assert.deepEqual([counts.rewritten, counts.same, counts.merged], [2, 1, 1]);
  const members = readZip(Buffer.from(await made.blob.arrayBuffer())).members;
  assert.deepEqual(
    members.map((m) => [m.name, Buffer.compare(m.content, Buffer.from(expected[Object.keys(WADS).indexOf(m.name)] || "maps\n"))]),
    [["README.txt", 0], ["maps/TWINS.WAD", 0], ["maps/SHARED.WAD", 0], ["maps/ODD.WAD", 0]],
  );
  // Not merged: nothing counted as merged.
  const plain = results.map((r) => ({ ...r, output: r.output, merged: false }));
  const again = archiveJob((message) => message.kind === "reply" && replies.push(message));
  await again.handle({ id: 3, kind: "open", buffer: zip.slice().buffer, path: "maps.zip", limits: {} });
  await again.handle({ id: 4, kind: "tidy", results: plain });
  assert.equal(replies[3].counts.merged, 0);
});

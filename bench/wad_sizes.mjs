#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The WAD size table: for every WAD at hand, its size, the size of the
// native program's output with the default switches, and the size of that
// output with its identical entries merged (web/page/src/merge.js, the
// page's "merge identical entries"), with the time the merge took; then
// the totals over the WADs the program completed, and how many it
// refused. The WADs: the Freedoom IWADs and any other WAD in the games'
// directories (/usr/share/games/doom, /usr/share/dsda-doom), the repo's
// examples, the batches of tests/browser/corpus.mjs (40 real-looking WADs
// made from freedoom2.wad, 200 small ones), and each WAD named on the
// command line (the 1 GiB one of bench/make_synthetic, say).
//
//   node bench/wad_sizes.mjs [--native build/tarvelin] [--freedoom DIR]
//        [--each] [WAD...]
//
// --each prints a line for each WAD of the batches too (they are summed
// by batch otherwise).
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { realBatch, smallBatch } from "../tests/browser/corpus.mjs";
import { mergeIdentical } from "../web/page/src/merge.js";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const argv = process.argv.slice(2);
const named = [];
const opts = { native: join(root, "build", "tarvelin"), freedoom: process.env.FREEDOOM_DIR || "/usr/share/games/doom" };
let each = false;
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === "--native" || argv[i] === "--freedoom") opts[argv[i].slice(2)] = resolve(argv[++i]);
  else if (argv[i] === "--each") each = true;
  else named.push(resolve(argv[i]));
}
const scratch = mkdtempSync(join(tmpdir(), "tarvelin-wad-sizes-"));

// The program's output for a WAD (a path, or bytes written to a file of
// that name), or null where it refuses it; and the merge of the output.
function measure(name, { path, bytes }) {
  const dir = mkdtempSync(join(scratch, "run-"));
  let input = path;
  if (!path) {
    input = join(dir, basename(name));
    writeFileSync(input, bytes);
  }
  const out = join(dir, "out.wad");
  const run = spawnSync(opts.native, [input, out, "v0"], { encoding: "latin1" });
  const inputBytes = path ? readFileSync(path).length : bytes.length;
  const row = { name, input: inputBytes, status: run.status };
  if (run.status === 0) {
    const output = readFileSync(out);
    row.output = output.length;
    const started = performance.now();
    const merged = mergeIdentical(new Uint8Array(output.buffer, output.byteOffset, output.length));
    row.mergeMs = performance.now() - started;
    row.merged = merged.bytes.length;
    row.entriesMerged = merged.entriesMerged;
  }
  rmSync(dir, { recursive: true, force: true });
  return row;
}

const pct = (n, of) => (of ? `${n > of ? "+" : ""}${((100 * (n - of)) / of).toFixed(2)} %` : "");
const cells = (r) =>
  r.output === undefined
    ? `${String(r.input).padStart(13)}  refused (exit status ${r.status})`
    : `${String(r.input).padStart(13)}  ${String(r.output).padStart(13)} ${pct(r.output, r.input).padStart(9)}  ` +
      `${String(r.merged).padStart(13)} ${pct(r.merged, r.input).padStart(9)}  ${String(r.entriesMerged).padStart(7)}` +
      `${r.mergeMs === undefined ? "" : `  ${r.mergeMs.toFixed(0).padStart(6)} ms`}`;
const line = (label, r) => console.log(`${label.padEnd(54).slice(0, 54)} ${cells(r)}`);

// Sums rows into one (the merge time summed too).
function sum(name, rows) {
  const done = rows.filter((r) => r.output !== undefined);
  const total = (key) => done.reduce((n, r) => n + r[key], 0);
  return {
    name,
    count: rows.length,
    refused: rows.length - done.length,
    input: total("input"),
    output: total("output"),
    merged: total("merged"),
    entriesMerged: total("entriesMerged"),
    mergeMs: total("mergeMs"),
  };
}

console.log(
  `${"WAD".padEnd(54)} ${"input".padStart(13)}  ${"output".padStart(13)} ${"".padStart(9)}  ` +
    `${"merged".padStart(13)} ${"".padStart(9)}  ${"entries".padStart(7)}  ${"merge".padStart(9)}`,
);
const all = [];
const files = [];
for (const dir of [opts.freedoom, "/usr/share/dsda-doom", join(root, "examples")])
  if (existsSync(dir))
    for (const f of readdirSync(dir).sort()) if (/\.wad$/i.test(f)) files.push(join(dir, f));
files.push(...named);
const extra = [];
for (const path of files) {
  const row = measure(basename(path), { path });
  line(basename(path), row);
  (named.includes(path) ? extra : all).push(row);
}
const batches = [["small batch (tests/browser/corpus.mjs)", smallBatch(200)]];
const freedoom2 = join(opts.freedoom, "freedoom2.wad");
if (existsSync(freedoom2)) batches.unshift(["real-looking batch (corpus.mjs, freedoom2)", realBatch(freedoom2, 40)]);
for (const [label, batch] of batches) {
  const rows = batch.map((w) => measure(w.name, { bytes: w.bytes }));
  if (each) for (const r of rows) line(`  ${r.name}`, r);
  const s = sum(label, rows);
  line(`${label}: ${s.count - s.refused} of ${s.count}`, s);
  all.push(...rows);
}
// The totals of the WADs found here, and with the ones named, if any.
for (const [label, rows] of [["found here", all], ["with those named", [...all, ...extra]]]) {
  if (label !== "found here" && !extra.length) break;
  const s = sum(label, rows);
  line(`all ${label}: ${s.count - s.refused} completed, ${s.refused} refused`, s);
  console.log(`  the merge saves ${s.output - s.merged} bytes of the outputs (${pct(s.merged, s.output)})`);
}
rmSync(scratch, { recursive: true, force: true });

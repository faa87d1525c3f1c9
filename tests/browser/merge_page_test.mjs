#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// "Merge identical entries" (#merge) and "Download all keeps the smaller"
// (#keep-smaller) on the page tarvelin.html, opened from file:// in each
// of the three engines. With #merge on, every row's data-sha256 is still
// the native program's output's, and its merged WAD (data-merged-bytes,
// data-merged-sha256, and its download, byte for byte) is what
// web/page/src/merge.js makes of the native output under Node, aligned as
// the run's al switch says; #totals' data-merged-bytes is their sum; an
// output larger than its input is said so and the input offered as it
// was; Download all with #keep-smaller holds the merged WADs and the
// inputs of those made larger. Archives: a PK3's -tidy.pk3 with the
// merged WADs is the one the page's modules write under Node, byte for
// byte, and a ZIP whose -tidy.zip is larger says so first and offers the
// ZIP itself. The Freedoom IWADs go through too: the figures printed are
// what the merge saves on them on the page.
//
//   node merge_page_test.mjs --page tarvelin.html --native build/tarvelin
//        [--node-modules DIR] [--freedoom DIR] [--engine NAME[,NAME...]]
import { readFileSync, rmSync } from "node:fs";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";

import { ENGINES, launch } from "./engines/index.mjs";
import { waitFor } from "./engines/common.mjs";
import { readZip } from "./zip_writer.mjs";
import { mergeFixtures } from "./merge_cases.mjs";
import { usePageModules } from "../page/page_modules.mjs";
import { mergeIdentical } from "../../web/page/src/merge.js";
import { alignOf } from "../../web/page/src/offers.js";
import {
  check,
  eachEngine,
  reportChecks,
  makeFixtures,
  nativeRunner,
  outputNameOf,
  readOptions,
  readUsageScreen,
  resetChecks,
  sameText,
  sha256,
  switchesFor,
} from "./fixtures.mjs";

const { opts, usage } = readOptions(
  "merge_page_test.mjs",
  { "--page": "page", "--native": "native", "--node-modules": "modules", "--freedoom": "freedoom", "--engine": "engine" },
  { engine: Object.keys(ENGINES).join(",") },
  ["engine"],
);
for (const name of opts.engine.split(","))
  if (!ENGINES[name]) usage(`no engine ${name} (${Object.keys(ENGINES).join(", ")})`);

const { scratch, fixture, freedoom2 } = makeFixtures("tarvelin-merge-", opts.freedoom, usage);
const freedoom1 = join(opts.freedoom, "freedoom1.wad");
const cases = mergeFixtures(fixture);
const { DEFAULTS } = readUsageScreen(opts.native, usage);
const runOnce = nativeRunner(opts.native, scratch);
const nativeRuns = new Map();
const runNative = (input, args) => {
  const key = JSON.stringify([input, args]);
  if (!nativeRuns.has(key)) nativeRuns.set(key, runOnce(input, args));
  return nativeRuns.get(key);
};

// What the page must offer for a WAD run with args: the program's output,
// its merge (null when it saves nothing) and what is offered.
function expectedOf(input, args) {
  const native = runNative(input, args);
  if (native.status !== 0) throw new Error(`${input}: the native program refused it: ${native.stderr}`);
  const m = mergeIdentical(new Uint8Array(native.output), { align: alignOf(args) });
  const merged = m.bytesSaved > 0 ? Buffer.from(m.bytes) : null;
  const offered = merged || native.output;
  return { native, merged, offered, inputSize: readFileSync(input).length, entriesMerged: m.entriesMerged };
}

// An archive's -tidy archive as the page's modules write it under Node,
// with the merged WADs: its SHA-256 and size.
async function tidyOf(path) {
  usePageModules(opts.modules);
  const { readArchive, rewrites, writeTidyArchive } = await import("../../web/page/src/archives.js");
  const bytes = new Uint8Array(readFileSync(path));
  const opened = await readArchive(basename(path), bytes);
  const outputs = new Map();
  for (const m of opened.wads) {
    const { offered } = expectedOf(fixture(basename(m.name), m.data), []);
    if (rewrites(m.data, offered)) outputs.set(m, new Uint8Array(offered));
  }
  const chunks = [];
  await writeTidyArchive(bytes, opened, outputs, (c) => chunks.push(Buffer.from(c)));
  const tidy = Buffer.concat(chunks);
  return { sha256: sha256(tidy), size: tidy.length, inputSize: bytes.length };
}

const batchFiles = [freedoom1, freedoom2, cases.twins, cases.shared, cases.odd];
const expected = new Map(batchFiles.map((f) => [f, expectedOf(f, [])]));
const pk3Tidy = await tidyOf(cases.pk3);
const largerTidy = await tidyOf(cases.larger);
// The fixtures are what they are meant to be.
if (!expected.get(cases.twins).merged || expected.get(cases.shared).offered.length !== expected.get(cases.shared).inputSize)
  throw new Error("the merge fixtures do not merge as meant");
if (expected.get(cases.odd).merged || !(expected.get(cases.odd).offered.length > expected.get(cases.odd).inputSize))
  throw new Error("odd.wad is not larger, merged or not");
if (!(largerTidy.size > largerTidy.inputSize)) throw new Error("larger.zip's -tidy.zip is not larger");

// Every row as the page shows it.
function rowsShown() {
  return [...document.querySelectorAll("#results tbody tr")].map((tr) => {
    const link = tr.querySelector("a[download]:not(.keep)");
    const keep = tr.querySelector("a.keep");
    return {
      name: tr.dataset.name,
      status: tr.dataset.status,
      sha256: link?.dataset.sha256 || null,
      mergedBytes: tr.dataset.mergedBytes ?? null,
      mergedSha256: tr.dataset.mergedSha256 ?? null,
      larger: tr.dataset.larger ?? null,
      keep: keep ? keep.getAttribute("download") : null,
      text: tr.textContent,
    };
  });
}

let openSession = null;
const figures = {};

async function testEngine(name) {
  resetChecks();
  const started = Date.now();
  const s = await launch(name, { modules: opts.modules });
  openSession = s;
  await s.open(pathToFileURL(opts.page).href);
  const label0 = `${name} ${s.version}`;
  const setSwitches = async (args) => {
    const { want, level } = switchesFor(args, DEFAULTS);
    for (const [box, on] of Object.entries(want)) await s.setChecked(`#switches input[name=${box}]`, on);
    await s.select("select[name=verbosity]", level);
  };
  const runFiles = async (files, timeout = 120000) => {
    await s.setFiles("#input", files);
    await waitFor(s, () => !document.querySelector("#run").disabled, [], 10000);
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await s.click("#run");
    return waitFor(s, () => document.body.dataset.state === "done", [], timeout);
  };
  const fetched = async (selector) => s.download(selector).catch((error) => ({ name: String(error), bytes: Buffer.alloc(0) }));

  // A batch with #merge on: the Freedoom IWADs and the fixtures.
  {
    await setSwitches([]);
    await s.setChecked("#merge", true);
    await s.setChecked("#keep-smaller", false);
    check(await runFiles(batchFiles), `${name}: the batch with #merge ends`);
    const rows = await s.evaluate(rowsShown);
    let mergedSum = 0;
    for (const f of batchFiles) {
      const e = expected.get(f);
      const row = rows.find((r) => r.name === basename(f)) || {};
      const label = `${name}: ${basename(f)} with #merge`;
      mergedSum += e.offered.length;
      check(row.status === "0", `${label}: exit status 0`, `  ${row.status}`);
      check(row.sha256 === sha256(e.native.output), `${label}: data-sha256 is the native output's`, `  page ${row.sha256}`);
      sameText(
        JSON.stringify([row.mergedBytes, row.mergedSha256]),
        JSON.stringify(e.merged ? [String(e.merged.length), sha256(e.merged)] : [null, null]),
        `${label}: data-merged-bytes and -sha256 are merge.js's of the native output under Node${e.merged ? "" : " (none: nothing shared)"}`,
      );
      const larger = e.offered.length > e.inputSize ? String(e.offered.length - e.inputSize) : null;
      check(row.larger === larger && row.keep === (larger ? basename(f) : null), `${label}: ${larger ? `said ${larger} bytes larger, the input offered` : "not said larger"}`, `  ${JSON.stringify(row)}`);
      if (larger) check(/larger/.test(row.text) && row.text.indexOf("larger") < row.text.indexOf("Download"), `${label}: "larger" said before the download`, `  ${row.text}`);
      if (e.merged) check(new RegExp(`merge .*${e.entriesMerged} entr`).test(row.text), `${label}: the row says what the merge saved`, `  ${row.text}`);
      if (f === freedoom1 || f === freedoom2)
        (figures[name] ||= {})[basename(f)] = { input: e.inputSize, output: e.native.output.length, merged: Number(row.mergedBytes) || e.native.output.length };
    }
    const totals = await s.evaluate(() => ({ ...document.querySelector("#totals").dataset }));
    sameText(
      JSON.stringify([totals.outputBytes, totals.mergedBytes]),
      JSON.stringify([String(batchFiles.reduce((n, f) => n + expected.get(f).native.output.length, 0)), String(mergedSum)]),
      `${name}: #totals' data-output-bytes the program's outputs, data-merged-bytes the merged sizes where merged`,
    );
    // The downloads: the merged WAD, byte for byte, and the input kept.
    const index = (f) => batchFiles.indexOf(f) + 1;
    const merged = await fetched(`#results tbody tr:nth-child(${index(cases.twins)}) a[download]:not(.keep)`);
    check(merged.name === "twins-tidy.wad" && merged.bytes.equals(expected.get(cases.twins).merged), `${name}: twins.wad's download is the merged WAD, byte for byte`, `  ${merged.name} ${merged.bytes.length}`);
    const kept = await fetched(`#results tbody tr:nth-child(${index(cases.odd)}) a.keep`);
    check(kept.name === "odd.wad" && kept.bytes.equals(readFileSync(cases.odd)), `${name}: odd.wad's "Keep original" is odd.wad as it was`, `  ${kept.name} ${kept.bytes.length}`);
    // Download all: the merged WADs; with #keep-smaller, odd.wad as it was.
    for (const keepSmaller of [false, true]) {
      await s.setChecked("#keep-smaller", keepSmaller);
      const all = await fetched("#download-all");
      let members = [];
      try {
        members = readZip(all.bytes).members;
      } catch {}
      const want = batchFiles.map((f) => {
        const e = expected.get(f);
        return keepSmaller && e.offered.length > e.inputSize ? [basename(f), sha256(readFileSync(f))] : [outputNameOf(basename(f)), sha256(e.offered)];
      });
      sameText(
        JSON.stringify(members.map((m) => [m.name, sha256(m.content)])),
        JSON.stringify(want),
        `${name}: Download all ${keepSmaller ? "with" : "without"} #keep-smaller: the merged WADs${keepSmaller ? ", odd.wad as it was" : ""}`,
      );
    }
  }

  // One WAD with -al: the merge lays its copies out unaligned, as the run.
  {
    await setSwitches(["-al"]);
    await s.setChecked("#merge", true);
    check(await runFiles([cases.twins]), `${name}: twins.wad -al ends`);
    const e = expectedOf(cases.twins, ["-al"]);
    const shown = await s.evaluate(() => {
      const d = document.querySelector("#download");
      return { sha256: d.dataset.sha256, mergedBytes: d.dataset.mergedBytes, mergedSha256: d.dataset.mergedSha256, sizes: document.querySelector("#sizes").textContent };
    });
    sameText(
      JSON.stringify([shown.sha256, shown.mergedBytes, shown.mergedSha256]),
      JSON.stringify([sha256(e.native.output), String(e.merged.length), sha256(e.merged)]),
      `${name}: twins.wad -al: #download's data-sha256 the native output's, its merge unaligned as merge.js makes it`,
    );
    check(/merge saved/.test(shown.sizes), `${name}: twins.wad -al: the sizes line says what the merge saved`, `  ${shown.sizes}`);
    const d = await fetched("#download");
    check(d.bytes.equals(e.merged), `${name}: twins.wad -al: its download is the merged WAD`, `  ${d.bytes.length}`);
    await setSwitches([]);
  }

  // Archives with #merge: the PK3's WADs merged in its -tidy.pk3; the ZIP
  // whose -tidy.zip is larger says so first, and offers itself.
  {
    check(await runFiles([cases.pk3, cases.larger]), `${name}: the archives with #merge end`);
    const lines = await s.evaluate(() =>
      [...document.querySelectorAll("#archives li")].map((li) => ({
        name: li.dataset.name,
        larger: li.dataset.larger ?? null,
        outputBytes: li.dataset.outputBytes,
        sha256: li.querySelector("a[download]:not(.keep)")?.dataset.sha256 || null,
        keep: li.querySelector("a.keep")?.getAttribute("download") || null,
        text: li.textContent,
      })),
    );
    const pk3 = lines.find((l) => l.name === "merged.pk3") || {};
    check(
      pk3.sha256 === pk3Tidy.sha256 && pk3.outputBytes === String(pk3Tidy.size) && /1 of 2 WADs rewritten \(1 already tidy, kept as it was\).* Identical entries merged in 1 rewritten WAD\. /.test(pk3.text) && !pk3.larger && !pk3.keep,
      `${name}: merged.pk3's -tidy.pk3 holds the merged WADs, as the page's modules write it under Node, and its line says so`,
      `  ${JSON.stringify(pk3)}, want ${pk3Tidy.sha256} ${pk3Tidy.size}`,
    );
    const zip = lines.find((l) => l.name === "larger.zip") || {};
    const more = largerTidy.size - largerTidy.inputSize;
    check(
      zip.sha256 === largerTidy.sha256 && zip.larger === String(more) && zip.text.startsWith(`larger-tidy.zip is ${more} bytes larger than larger.zip`) && zip.keep === "larger.zip",
      `${name}: larger.zip's line says first that larger-tidy.zip is ${more} bytes larger, and offers larger.zip`,
      `  ${JSON.stringify(zip)}`,
    );
    const kept = await fetched("#archives li:nth-child(2) a.keep");
    check(kept.bytes.equals(readFileSync(cases.larger)), `${name}: larger.zip's "Keep the original" is larger.zip, byte for byte`, `  ${kept.name} ${kept.bytes.length}`);
  }

  const requests = await s.requests();
  check(requests.length === 0, `${name}: no network request`, requests.join("\n"));
  const errors = await s.errors();
  check(errors.length === 0, `${name}: no error on the page`, errors.join("\n"));
  openSession = null;
  await s.close();
  const seconds = ((Date.now() - started) / 1000).toFixed(0);
  for (const f of Object.keys(figures[name] || {})) {
    const g = figures[name][f];
    console.log(`merge: ${name}: ${f}: in ${g.input}, program ${g.output}, merged ${g.merged} (${g.output - g.merged} bytes, ${((100 * (g.output - g.merged)) / g.output).toFixed(1)} % of the output, saved)`);
  }
  return reportChecks("merge", label0, seconds);
}

const ok = await eachEngine(opts.engine, testEngine, () => {
  const open = openSession;
  openSession = null;
  return open;
});
rmSync(scratch, { recursive: true, force: true });
process.exit(ok ? 0 : 1);

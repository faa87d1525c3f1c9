#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Screenshots of the page tarvelin.html in the three browser engines, to
// look at by eye: the page opened from file:// in each engine, run on
// fixtures made here, and the whole page taken after each run.
//
//   node screenshots.mjs --page tarvelin.html --out DIR
//        [--node-modules DIR] [--freedoom DIR] [--engine NAME[,NAME...]]
//
// Writes DIR/ENGINE-SHOT.png for each engine (chromium, firefox, webkit;
// all three by default) and each shot:
//   batch    four WADs chosen at once, one refused for its marker syntax,
//            after the run: the results table, the status, the summary
//   archives three archives at once: a ZIP with a damaged member, a PK3
//            and a good ZIP (two WADs, a folder, a text file), after the
//            run: the archives' lines and the good ones' downloads
//   marker   one WAD refused for its marker syntax: the program's message,
//            the explanation and the offer to run again with +is
//   notwad   one file that is not a WAD: the message and the explanation
//   narrow   the batch again in a window 375 px wide (or as narrow as the
//            engine's window goes)
//   real     40 WADs as mappers share them, with names of 60 to 70
//            characters (tests/browser/corpus.mjs), five refused for
//            their marker syntax and three damaged, in a window of 1000 px
//   real-refused  the same batch with its refused WADs shown alone
//   real-narrow   the same batch at 375 px
//   same-names    two different MAP01.wad and two different mod.pk3 chosen
//            at once: the second of each numbered, in its row, its
//            download and Download all
//   rerun    the batch with its marker-syntax refusal run again with +is:
//            the time of the whole batch, the command line of that row
//   cancelled     48 WADs cancelled in the middle: the totals of the
//            completed, the refused and the not run, and Download all
//   nul      one WAD whose 39 entries of a NUL name point past its end:
//            the summary counts them, with their records alone
//   tiny     a batch in which a WAD of 159 KiB gains 4 bytes of padding:
//            its Saved cell, and its own summary's bar
//   merge    "Merge identical entries" on, a batch of WADs
//            (tests/browser/merge_cases.mjs and freedoom2.wad): what the
//            merge saved in each row, one WAD larger merged or not with
//            its original offered, the totals after the merge
//   merge-narrow  the same batch at 375 px
//   merge-one     one WAD made larger, alone: the sizes line and its offer
//   merge-archives  a PK3 whose WADs are merged and a ZIP whose -tidy.zip
//            is larger than it, with the merge on
// and prints, per shot, the viewport and whether the page is wider than
// it. Not a test: nothing is compared; see engines_test.mjs for that.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { ENGINES, launch } from "./engines/index.mjs";
import { sleep, waitFor } from "./engines/common.mjs";
import { pattern, rawWad, wad } from "./wad_writer.mjs";
import { crc32, zipOf } from "./zip_writer.mjs";
import { realBatch } from "./corpus.mjs";
import { mergeFixtures } from "./merge_cases.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..", "..");

function usage(message) {
  console.error(`screenshots.mjs: ${message}`);
  process.exit(2);
}

const opts = {
  modules: join(root, "web", "page", "node_modules"),
  freedoom: process.env.FREEDOOM_DIR || "/usr/share/games/doom",
  engine: Object.keys(ENGINES).join(","),
};
{
  const known = {
    "--page": "page",
    "--out": "out",
    "--node-modules": "modules",
    "--freedoom": "freedoom",
    "--engine": "engine",
  };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = known[argv[i]];
    if (!key || i + 1 >= argv.length) usage(`unknown argument ${argv[i]}`);
    opts[key] = key === "engine" ? argv[i + 1] : resolve(argv[i + 1]);
  }
  if (!opts.page || !opts.out) usage("--page and --out are needed");
  for (const name of opts.engine.split(","))
    if (!ENGINES[name]) usage(`no engine ${name} (${Object.keys(ENGINES).join(", ")})`);
}
mkdirSync(opts.out, { recursive: true });

// ------------------------------------------------------------ fixtures

const scratch = mkdtempSync(join(tmpdir(), "tarvelin-shots-"));
function fixture(name, bytes) {
  const path = join(scratch, name);
  writeFileSync(path, bytes);
  return path;
}

const sampleBytes = readFileSync(join(root, "examples", "sample.wad"));
const sample = fixture("sample.wad", sampleBytes);
// Flats between FF_START and F_END: refused for its marker syntax unless
// +is.
const classicFlats = fixture(
  "classic flats.wad",
  wad([
    ["FF_START", new Uint8Array(0)],
    ["FLOOR7_1", pattern(4096, 7)],
    ["F_END", new Uint8Array(0)],
  ]),
);
const longName = fixture(
  "a map pack with a name long enough to need a second line.wad",
  sampleBytes,
);
const notWad = fixture("notes.txt", "This is a text file, not a WAD.\n");
const freedoom2 = join(opts.freedoom, "freedoom2.wad");
const batchFiles = [sample, classicFlats, longName];
if (existsSync(freedoom2)) batchFiles.splice(1, 0, freedoom2);
else console.log(`screenshots: no ${freedoom2}: the batch is of three WADs`);

const realDir = join(scratch, "real");
mkdirSync(realDir);
const realFiles = existsSync(freedoom2)
  ? realBatch(freedoom2).map(({ name, bytes }) => {
      const path = join(realDir, name);
      writeFileSync(path, bytes);
      return path;
    })
  : [];

// Three archives in one batch: a good ZIP (a WAD rewritten, a refused
// one kept, a text and a folder), a PK3 with its maps as WADs, and a ZIP
// whose WAD's CRC does not match (as one byte flipped makes it).
const when = new Date(2024, 4, 1, 13, 14, 16);
const archive = fixture(
  "My Maps.zip",
  zipOf([
    { name: "first.wad", data: sampleBytes, method: 0, date: when },
    { name: "readme.txt", data: Buffer.from("Two maps for the test.\n"), date: when },
    { name: "maps/", data: Buffer.alloc(0), method: 0, date: when },
    { name: "maps/classic.wad", data: readFileSync(classicFlats), level: 6, date: when },
  ]),
);
const pk3 = fixture(
  "gothic-hall.pk3",
  zipOf([
    { name: "MAPINFO", data: Buffer.from('map MAP01 "Gothic Hall"\n'), date: when },
    { name: "maps/MAP01.wad", data: sampleBytes, date: when },
    { name: "sprites/", data: Buffer.alloc(0), method: 0, date: when },
  ]),
);
const damaged = fixture(
  "mm_allup.zip",
  zipOf([
    { name: "MM.WAD", data: sampleBytes, method: 0, date: when, crc: crc32(sampleBytes) ^ 0x10 },
    { name: "MM.TXT", data: Buffer.from("Master Levels, all in one.\n"), date: when },
  ]),
);
const archives = [damaged, pk3, archive];

// Files of one name from two folders, chosen without them.
const twoMaps = ["a", "b"].map((sub, i) => {
  mkdirSync(join(scratch, sub));
  const map = join(scratch, sub, "MAP01.wad");
  writeFileSync(map, i ? sampleBytes : wad([["MAP01", new Uint8Array(0)], ["THINGS", pattern(40, 1)], ["DEMO1", pattern(300, 2)], ["DEMO1", pattern(300, 2)]]));
  const mod = join(scratch, sub, "mod.pk3");
  writeFileSync(mod, zipOf([{ name: "maps/MAP01.wad", data: readFileSync(map), date: when }, { name: "README.txt", data: Buffer.from(`mod ${sub}\n`), date: when }]));
  return [map, mod];
});
const sameNames = [twoMaps[0][0], twoMaps[1][0], twoMaps[0][1], twoMaps[1][1]];

// 48 WADs of 900 KiB, every sixth refused for its markers.
const cancelDir = join(scratch, "cancel");
mkdirSync(cancelDir);
const lumps = [];
for (let i = 0; i < 1500; i++) lumps.push([`L${i}`, pattern(600 + (i % 7), i)]);
const cancelGood = wad([...lumps, ["L7", pattern(600, 7)]]);
const cancelFiles = Array.from({ length: 48 }, (_, i) => fixture(`cancel/run ${String(i).padStart(2, "0")}.wad`, i % 6 === 1 ? readFileSync(classicFlats) : cancelGood));

// A WAD as seen in the wild: 39 entries whose names start with a NUL
// byte, each declaring 130 MB past the end of the file.
const nulWad = (() => {
  const data = [pattern(3000, 1), pattern(1200, 2)];
  const records = [["TEXTURE1", 12, 3000], ...Array.from({ length: 39 }, (_, i) => [`\0GH${i}`, 5_000_000 + i, 130_000_000]), ["PNAMES", 3012, 1200]];
  return fixture("ghosts.wad", rawWad(data, records));
})();
// Lumps of 5, 7 and 4 bytes beside one of 159,000: the output gains 4
// bytes of padding, a share too small to show.
const tiny = fixture("tiny lumps.wad", wad([["LUMPA", pattern(5, 5)], ["LUMPB", pattern(7, 6)], ["LUMPC", pattern(4, 7)], ["BIGLUMP", pattern(159000, 8)]]));

const merging = mergeFixtures((name, bytes) => fixture(`merge-${name}`, bytes));
const mergeBatch = [sample, merging.twins, merging.shared, merging.odd];
if (existsSync(freedoom2)) mergeBatch.push(freedoom2);

// ------------------------------------------------------------ one engine

// The page's own sign that a run has ended.
const ended = () => /^(done|cancelled)$/.test(document.body.dataset.state);

// The page's width against the viewport's, after the run.
function measure() {
  return {
    width: innerWidth,
    height: innerHeight,
    scrollWidth: document.documentElement.scrollWidth,
    scrollHeight: document.documentElement.scrollHeight,
  };
}

// The tallest viewport taken, in px.
const TALLEST = 8000;

async function shootEngine(name) {
  // WebKit's window is shown on an X screen tall enough for the page.
  const s = await launch(name, { modules: opts.modules, screen: `1280x${TALLEST}x24` });
  const pageUrl = pathToFileURL(opts.page).href;
  const lines = [];
  try {
    // Runs the page on paths (the switches as they stand), then takes the
    // whole page: the viewport made as tall as the page.
    async function shot(label, width, paths, after, during, before) {
      await s.setViewport(width, 900);
      await s.open(pageUrl);
      if (before) await before();
      await s.setFiles("#input", paths);
      await waitFor(s, () => !document.querySelector("#run").disabled, [], 10000);
      await s.evaluate(() => (document.body.dataset.state = "before"));
      await s.click("#run");
      if (during) await during();
      if (!(await waitFor(s, ended, [], 180000))) throw new Error(`${label}: the run did not end`);
      if (after) await after();
      await s.evaluate(() => {
        document.activeElement?.blur();
        window.scrollTo(0, 0);
      });
      let m = await s.evaluate(measure);
      await s.setViewport(width, Math.min(TALLEST, m.scrollHeight));
      // The page drawn again at its new size (WebKit's window takes a while).
      await sleep(1000);
      m = await s.evaluate(measure);
      const path = join(opts.out, `${name}-${label}.png`);
      await s.screenshot(path);
      const status = await s.text("#status");
      const wide = m.scrollWidth > m.width ? `, WIDER THAN THE VIEWPORT (${m.scrollWidth} px)` : "";
      lines.push(`  ${path}: ${m.width}x${m.height}${wide}; status: ${status}`);
    }
    await shot("batch", 1000, batchFiles);
    await shot("archives", 1000, archives);
    await shot("marker", 1000, [classicFlats]);
    await shot("notwad", 1000, [notWad]);
    await shot("narrow", 375, batchFiles);
    await shot("same-names", 1000, sameNames);
    await shot("rerun", 1000, batchFiles, async () => {
      await s.evaluate(() => (document.body.dataset.state = "before"));
      await s.click("#rerun-is");
      await waitFor(s, ended, [], 60000);
      await s.click('#results tr[data-name="classic flats.wad"] button');
    });
    await shot("cancelled", 1000, cancelFiles, null, async () => {
      await waitFor(s, () => document.querySelectorAll("#results tr[data-status='1']").length >= 1 && document.querySelectorAll("#results tr[data-status='0']").length >= 1, [], 60000);
      await s.evaluate(() => document.querySelector("#cancel").click());
    });
    await shot("nul", 1000, [nulWad]);
    await shot("tiny", 1000, [tiny, sample], () => s.click('#results tr[data-name="tiny lumps.wad"] button'));
    const merge = () => s.setChecked("#merge", true);
    await shot("merge", 1000, mergeBatch, null, null, merge);
    await shot("merge-narrow", 375, mergeBatch, null, null, merge);
    await shot("merge-one", 1000, [merging.odd], null, null, merge);
    await shot("merge-archives", 1000, [merging.pk3, merging.larger], null, null, merge);
    if (realFiles.length) {
      await shot("real", 1000, realFiles);
      await shot("real-refused", 1000, realFiles, () => s.click("#refused-only"));
      await shot("real-narrow", 375, realFiles);
    }
  } finally {
    await s.close();
  }
  console.log(`screenshots: ${name} ${s.version}`);
  for (const line of lines) console.log(line);
}

let ok = true;
for (const name of opts.engine.split(",")) {
  try {
    await shootEngine(name);
  } catch (error) {
    console.log(`FAILED: ${name}: ${error.stack || error}`);
    ok = false;
  }
}
rmSync(scratch, { recursive: true, force: true });
process.exit(ok ? 0 : 1);

#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Times one batch of many WADs on the page tarvelin.html in one engine
// (headless Chromium by default; Firefox and WebKit through
// tests/browser/engines) against the native program on the same files, one after
// another. The page's time runs from the click on Run to the end of the
// batch (every file read, run and offered, and Download all built),
// measured inside the page, for RUNS batches after a warm-up; the
// native time is the wall time of one run per file in turn. Every output
// offered by the page must have the native output's SHA-256, and every
// exit status must be the native one.
//
//   node page_batch.mjs --page tarvelin.html --node-modules DIR
//                       --native tarvelin --corpus DIR
//                       [--generator make_synthetic | --batch real|small]
//                       [--runs N] [--args "+rb"] [--node tarvelin.mjs]
//                       [--engine chromium|firefox|webkit]
//
// --page may be given more than once (LABEL=PATH names a page, say the
// page before and after a change), and every page is timed in the same
// run, one after the other, on the same files. --node times the Node
// runner too, on each file in turn.
//
// With --batch the corpus DIR is made first from tests/browser/corpus.mjs:
// "real", 40 WADs as mappers share them, with names of 60 to 70
// characters, made of freedoom2.wad's maps and graphics (five refused for
// their marker syntax, three damaged); "small", 200 small WADs.
//
// With --generator the corpus DIR is made first, 20 WADs: the Freedoom
// IWADs (FREEDOOM, default /usr/share/games/doom), examples/sample.wad,
// seven synthetic WADs of 13 to 100 MB, and ten small WADs of the kinds the
// page explains (two refused for their markers, one at the section limit,
// BLOCKMAPs of 97544 and 32524 bytes, shared data, ...). Prints a table and
// one line of JSON.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { launch } from "../tests/browser/engines/index.mjs";
import { outputNameOf, sha256, wad } from "../tests/browser/fixtures.mjs";
import { blockmap } from "../tests/browser/wad_writer.mjs";
import { realBatch, smallBatch } from "../tests/browser/corpus.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const opts = { runs: "3", args: "", pages: [], engine: "chromium" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, "").replace("node-modules", "modules");
  if (key === "page") {
    const m = /^([^=/]+)=(.*)$/.exec(argv[i + 1]);
    opts.pages.push(m ? { label: m[1], path: resolve(m[2]) } : { label: "page", path: resolve(argv[i + 1]) });
    opts.page = true;
  } else opts[key] = ["modules", "native", "corpus", "generator", "node"].includes(key) ? resolve(argv[i + 1]) : argv[i + 1];
}
for (const need of ["page", "modules", "native", "corpus"])
  if (!opts[need]) {
    console.error(`page_batch.mjs: --${need} is needed`);
    process.exit(2);
  }

// A BLOCKMAP of 128 by 127 blocks, each with a list of its own or all
// sharing one.
const blockmap128 = (ownLists) => blockmap(128, 127, { shared: !ownLists });

function makeCorpus(dir) {
  mkdirSync(dir, { recursive: true });
  const freedoom = process.env.FREEDOOM || "/usr/share/games/doom";
  copyFileSync(join(freedoom, "freedoom1.wad"), join(dir, "freedoom1.wad"));
  copyFileSync(join(freedoom, "freedoom2.wad"), join(dir, "freedoom2.wad"));
  copyFileSync(join(root, "examples", "sample.wad"), join(dir, "sample.wad"));
  for (const percent of [1, 2, 3, 4, 5, 6, 8]) {
    const made = spawnSync(opts.generator, [join(dir, `synthetic-${percent}.wad`), String(percent)]);
    if (made.status !== 0) throw new Error(`${opts.generator} failed: ${made.stderr}`);
  }
  const flat = Buffer.alloc(4096, 7);
  const none = Buffer.alloc(0);
  const small = {
    "classic flats.wad": [["FF_START", none], ["FLOOR7_1", flat], ["F_END", none]],
    "port.wad": [["PLAYPAL", Buffer.alloc(768, 1)], ["TX_START", none], ["WALLPIC", Buffer.alloc(12, 9)], ["TX_END", none], ["ENDOOM", Buffer.alloc(4000, 2)]],
    "flats.wad": [["F_START", none], ["FLAT1", flat], ["FLAT2", Buffer.alloc(4096, 3)], ["F_END", none]],
    "own lists.wad": [["MAP01", none], ["THINGS", Buffer.alloc(12, 3)], ["BLOCKMAP", blockmap128(true)]],
    "shared lists.wad": [["MAP01", none], ["THINGS", Buffer.alloc(12, 3)], ["BLOCKMAP", blockmap128(false)]],
    "lumps 4043.wad": Array.from({ length: 4043 }, (_, i) => [`LUMP${String(i).padStart(4, "0")}`, Buffer.alloc(i % 64, i & 0xff)]),
    "duplicates.wad": Array.from({ length: 300 }, (_, i) => [`DUP${i % 150}`, Buffer.alloc(100 + i, i & 0xff)]),
    "music.wad": Array.from({ length: 40 }, (_, i) => [`D_MUS${i}`, Buffer.alloc(20000 + 997 * i, i)]),
    "texts.wad": Array.from({ length: 200 }, (_, i) => [`TEXT${i}`, Buffer.from(`line ${i}\n`.repeat(i + 1))]),
    "empty lumps.wad": Array.from({ length: 500 }, (_, i) => [`E${i}`, none]),
  };
  for (const [name, entries] of Object.entries(small)) writeFileSync(join(dir, name), wad(entries));
}

if (opts.generator) makeCorpus(opts.corpus);
if (opts.batch) {
  rmSync(opts.corpus, { recursive: true, force: true });
  mkdirSync(opts.corpus, { recursive: true });
  const freedoom = process.env.FREEDOOM || "/usr/share/games/doom";
  const made = opts.batch === "real" ? realBatch(join(freedoom, "freedoom2.wad")) : smallBatch();
  for (const { name, bytes } of made) writeFileSync(join(opts.corpus, name), bytes);
}
const files = readdirSync(opts.corpus)
  .filter((name) => /\.wad$/i.test(name))
  .sort()
  .map((name) => join(opts.corpus, name));
const args = opts.args.split(/\s+/).filter(Boolean);

// The native program on each file in turn (the outputs kept for their
// SHA-256), then timed again RUNS times.
const work = mkdtempSync(join(tmpdir(), "tarvelin-batch-"));
const native = {};
// The files one after another from a shell loop, as a user would run
// them, timed as one.
const shellLoop = (program) => {
  const list = join(work, "files.txt");
  writeFileSync(list, files.join("\n") + "\n");
  // $1: the work directory; the rest: the program; ARGS: the options.
  const script = `while IFS= read -r f; do "\${@:2}" "$f" "$1/$(basename "$f" .wad)-tidy.wad" $ARGS >/dev/null 2>&1; done < "$1/files.txt"`;
  const t0 = process.hrtime.bigint();
  spawnSync("bash", ["-c", script, "bash", work, ...program], { stdio: "ignore", env: { ...process.env, ARGS: args.join(" ") } });
  return Number(process.hrtime.bigint() - t0) / 1e6;
};
const nativeBatch = () => {
  for (const file of files) {
    const out = join(work, outputNameOf(basename(file)));
    const child = spawnSync(opts.native, [file, out, ...args], { stdio: "ignore" });
    native[basename(file)] = { status: child.status, out };
  }
};
nativeBatch();
const hashes = {};
for (const [name, { status, out }] of Object.entries(native)) {
  hashes[name] = { status, sha256: status === 0 ? sha256(readFileSync(out)) : null };
}
const nativeTimes = [];
for (let i = 0; i < Number(opts.runs); i++) nativeTimes.push(shellLoop([opts.native]));
const nodeTimes = [];
// The Node runner is slow to start: timed once.
if (opts.node) nodeTimes.push(shellLoop([process.execPath, opts.node]));
rmSync(work, { recursive: true, force: true });
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];
const bytes = files.reduce((n, f) => n + readFileSync(f).length, 0);
const nativeMs = median(nativeTimes);
let allSame = true;
const results = [];
for (const { label, path } of opts.pages) {
  const page = await launch(opts.engine, { modules: opts.modules });
  await page.open(pathToFileURL(path).href);
  const set = {};
  let level = null;
  for (const arg of args) {
    if (arg[0] === "v") level = arg.slice(1);
    else set[arg.slice(1)] = arg[0] === "+";
  }
  for (const [name, on] of Object.entries(set)) await page.setChecked(`#switches input[name=${name}]`, on);
  if (level) await page.select("select[name=verbosity]", level);
  await page.setFiles("#input", files);
  const pageTimes = [];
  let rows = [];
  for (let run = 0; run <= Number(opts.runs); run++) {
    const ms = await page.evaluate(
      () =>
        new Promise((done) => {
          const started = performance.now();
          const watch = new MutationObserver(() => {
            if (document.body.dataset.state === "done") {
              watch.disconnect();
              done(performance.now() - started);
            }
          });
          watch.observe(document.body, { attributes: true });
          document.querySelector("#run").click();
        }),
    );
    if (run > 0) pageTimes.push(ms);
    rows = await page.evaluate(() =>
      [...document.querySelectorAll("#results tbody tr")].map((tr) => ({ name: tr.dataset.name, status: Number(tr.dataset.status), sha256: tr.querySelector("a[download]")?.dataset.sha256 || null })),
    );
  }
  const version = page.version;
  await page.close();

  let same = rows.length === files.length;
  for (const row of rows) {
    const want = hashes[row.name];
    if (!want || want.status !== row.status || want.sha256 !== row.sha256) {
      same = false;
      console.error(`page_batch.mjs: ${label}: ${row.name}: page ${row.status} ${row.sha256}, native ${want?.status} ${want?.sha256}`);
    }
  }
  allSame &&= same;
  results.push({ label, pageMs: Math.round(median(pageTimes)), pageTimes: pageTimes.map(Math.round), outputsEqual: same, engine: opts.engine, version });
}
const result = {
  files: files.length,
  bytes,
  args: opts.args,
  nativeMs: Math.round(nativeMs),
  nativeTimes: nativeTimes.map(Math.round),
  nodeMs: opts.node ? Math.round(nodeTimes[0]) : null,
  pages: results,
};
console.log(`${files.length} WADs, ${bytes} bytes, options "${opts.args}": native ${result.nativeMs} ms one after another` +
  (opts.node ? `, Node runner ${result.nodeMs} ms` : "") +
  results.map((r) => `, ${r.label} ${r.pageMs} ms (${(r.pageMs / nativeMs).toFixed(1)}x, outputs equal: ${r.outputsEqual})`).join(""));
console.log(JSON.stringify(result));
process.exit(allSame ? 0 : 1);

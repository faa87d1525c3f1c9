#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The sizes of the page's -tidy archives against their archives: each
// archive made here the way mappers make them (Info-ZIP's zip, at its
// default level and at -9, where zip is installed; the tests' ZIP writer
// otherwise), its WADs rewritten by the native program with the default
// switches, and:
//   - level 9: the -tidy archive written by the page's own module
//     (web/page/src/archives.js) as the page writes it today, its
//     rewritten WADs deflated at level 9 by the ZIP library;
//   - zopfli: the same archive with the rewritten WADs deflated by
//     web/page/src/pack.js (zopfli, or level 9 where that is smaller), as a
//     "smallest archive" would write it: the level 9 archive's size less
//     the level 9 data of those members plus theirs;
//   - advzip -z -4: Debian's advancecomp (zopfli too) run over an archive
//     of the same files (the rewritten WADs and the other members), made
//     with zip -9, where both are installed;
// with the time that each deflate of the rewritten members took (the
// archive's level 9 and zopfli times are those of pack.js; advzip's the
// whole run). Each WAD is deflated once, however many archives hold it.
//
//   node bench/archive_sizes.mjs [--native build/tarvelin] [--freedoom DIR]
//        [--quick]
//
// --quick leaves out the Freedoom archives. The page's npm packages come
// from TARVELIN_PAGE_MODULES, or build-wasm/web/page/npm/node_modules.
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { readZip, zipOf } from "../tests/browser/zip_writer.mjs";
import { usePageModules } from "../tests/page/page_modules.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? resolve(argv[i + 1]) : fallback;
};
const native = option("--native", join(root, "build", "tarvelin"));
const freedoom = option("--freedoom", process.env.FREEDOOM_DIR || "/usr/share/games/doom");
const quick = argv.includes("--quick");
usePageModules();
const { readArchive, rewrites, writeTidyArchive } = await import("../web/page/src/archives.js");
const { deflateTight } = await import("../web/page/src/pack.js");

const scratch = mkdtempSync(join(tmpdir(), "tarvelin-archive-sizes-"));
const hasZip = spawnSync("zip", ["-v"]).status === 0;
const hasAdvzip = hasZip && spawnSync("advzip", ["--version"]).status === 0;

// An archive of files { name: bytes } in order, made by Info-ZIP's zip at
// level (or by the tests' writer where there is no zip).
function archiveOf(files, level) {
  const dir = join(scratch, `src-${Math.random().toString(36).slice(2)}`);
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), bytes);
  }
  if (!hasZip) return zipOf(Object.entries(files).map(([name, data]) => ({ name, data, level })));
  const out = join(scratch, "made.zip");
  rmSync(out, { force: true });
  const made = spawnSync("zip", [`-${level}`, "-q", "-X", out, ...Object.keys(files)], { cwd: dir });
  if (made.status !== 0) throw new Error(`zip: ${made.stderr}`);
  rmSync(dir, { recursive: true, force: true });
  return readFileSync(out);
}

function runNative(name, bytes) {
  const dir = mkdtempSync(join(scratch, "run-"));
  const base = name.replace(/.*\//, "");
  writeFileSync(join(dir, base), bytes);
  const out = base.replace(/(\.[^.]*)?$/, "-tidy$1");
  spawnSync(native, [base, out], { cwd: dir });
  const output = existsSync(join(dir, out)) ? new Uint8Array(readFileSync(join(dir, out))) : null;
  rmSync(dir, { recursive: true, force: true });
  return output;
}

// pack.js's deflate of bytes, once for each content.
const packed = new Map();
async function tight(bytes) {
  const key = createHash("sha256").update(bytes).digest("hex");
  if (!packed.has(key)) packed.set(key, await deflateTight(bytes));
  return packed.get(key);
}

// advzip -z -4 over an archive of files made by zip -9: { size, ms }.
function advzip(files) {
  const made = join(scratch, "adv.zip");
  writeFileSync(made, archiveOf(files, 9));
  const started = performance.now();
  const run = spawnSync("advzip", ["-z", "-4", "-q", made]);
  const ms = performance.now() - started;
  if (run.status !== 0) throw new Error(`advzip: ${run.stderr}`);
  const size = readFileSync(made).length;
  rmSync(made);
  return { size, ms };
}

const pct = (n, of) => `${n > of ? "+" : ""}${((100 * (n - of)) / of).toFixed(2)} %`;
const sec = (ms) => `${(ms / 1000).toFixed(1)} s`;
const rows = [];

async function measure(label, bytes) {
  const opened = await readArchive(label, new Uint8Array(bytes));
  if (opened.problem) throw new Error(opened.message);
  const outputs = new Map();
  // The other members' contents, for advzip, inflated by Node's zlib (the
  // module keeps only the WADs').
  const files = Object.fromEntries(readZip(bytes).members.filter((m) => !m.name.endsWith("/")).map((m) => [m.name, m.content]));
  for (const m of opened.wads) {
    const output = runNative(m.name, m.data);
    files[m.name] = output || m.data;
    if (rewrites(m.data, output)) outputs.set(m, output);
  }
  const row = { label, input: bytes.length, rewritten: outputs.size, wads: opened.wads.length };
  if (outputs.size) {
    ({ size: row.level9 } = await writeTidyArchive(new Uint8Array(bytes), opened, outputs, () => {}));
    row.zopfli = row.level9;
    row.level9Ms = 0;
    row.zopfliMs = 0;
    for (const output of outputs.values()) {
      const t = await tight(output);
      row.zopfli += t.data.length - t.level9Size;
      row.level9Ms += t.level9Ms;
      row.zopfliMs += t.zopfliMs;
    }
  }
  if (hasAdvzip) row.advzip = advzip(files);
  rows.push(row);
  const size = (n) => (n === undefined ? "-".padStart(22) : `${String(n).padStart(10)} ${pct(n, row.input).padStart(10)}`);
  console.log(
    `${label.padEnd(30)} ${String(row.input).padStart(10)}  ${size(row.level9)}  ${size(row.zopfli)}  ` +
      `${size(row.advzip?.size)}  ${row.level9Ms === undefined ? "" : `${sec(row.level9Ms)} / ${sec(row.zopfliMs)}`}` +
      `${row.advzip ? ` / ${sec(row.advzip.ms)}` : ""}  ${outputs.size} of ${opened.wads.length} WADs rewritten`,
  );
}

console.log(
  `${"archive".padEnd(30)} ${"bytes".padStart(10)}  ${"level 9".padStart(22)}  ${"zopfli".padStart(22)}  ` +
    `${"advzip -z -4".padStart(22)}  times: level 9 / zopfli${hasAdvzip ? " / advzip" : ""}`,
);
if (!hasAdvzip) console.log("(advzip or zip is not installed: Debian's advancecomp and zip bring them)");
const sample = readFileSync(join(root, "examples", "sample.wad"));
const text = Buffer.from("Title: My maps\nAuthor: someone\nDescription: Two maps, for testing.\n".repeat(30));
await measure("sample.zip (zip -6)", archiveOf({ "sample.wad": sample, "sample.txt": text }, 6));
const tidySample = runNative("sample.wad", sample);
await measure("already-tidy.zip (zip -9)", archiveOf({ "tidy.wad": tidySample, "tidy.txt": text }, 9));
for (const [name, level] of quick ? [] : [["freedoom2.wad", 6], ["freedoom2.wad", 9], ["freedoom1.wad", 6]]) {
  const path = join(freedoom, name);
  if (!existsSync(path)) {
    console.log(`${name}: not found in ${freedoom}`);
    continue;
  }
  const wad = readFileSync(path);
  const base = name.replace(/\.wad$/, "");
  await measure(`${base}.zip (zip -${level})`, archiveOf({ [name]: wad, [`${base}.txt`]: text }, level));
  if (level === 6 && name === "freedoom2.wad")
    await measure(`${base}.pk3 (maps/, zip -6)`, archiveOf({ MAPINFO: text, [`maps/${name}`]: wad, "sprites/readme.txt": text }, 6));
}
const total = (key) => rows.reduce((n, r) => n + (r[key] ?? r.input), 0);
const inputs = total("input");
console.log(
  `${"all (unrewritten as they were)".padEnd(30)} ${String(inputs).padStart(10)}  ` +
    `${String(total("level9")).padStart(10)} ${pct(total("level9"), inputs).padStart(10)}  ` +
    `${String(total("zopfli")).padStart(10)} ${pct(total("zopfli"), inputs).padStart(10)}`,
);
rmSync(scratch, { recursive: true, force: true });

#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The sizes of the page's -tidy archives against their archives: each
// archive made here the way mappers make them (Info-ZIP's zip, at its
// default level and at -9, where zip is installed; the tests' ZIP writer
// otherwise), its WADs rewritten by the native program with the default
// switches, and the -tidy archive written by the page's own module
// (web/page/src/archives.js) as the page writes it. Beside them, for
// comparison, the size of the same members all deflated again at zlib's
// level 6, as the page did before it copied the members it keeps.
//
//   node bench/archive_sizes.mjs [--native build/tarvelin] [--freedoom DIR]
//
// The page's npm packages come from TARVELIN_PAGE_MODULES, or
// build-wasm/web/page/npm/node_modules.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateRawSync } from "node:zlib";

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
usePageModules();
const { readArchive, rewrites, writeTidyArchive } = await import("../web/page/src/archives.js");

const scratch = mkdtempSync(join(tmpdir(), "tarvelin-archive-sizes-"));
const hasZip = spawnSync("zip", ["-v"]).status === 0;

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
  return readFileSync(out);
}

function runNative(name, bytes) {
  const dir = mkdtempSync(join(scratch, "run-"));
  const base = name.replace(/.*\//, "");
  writeFileSync(join(dir, base), bytes);
  const out = base.replace(/(\.[^.]*)?$/, "-tidy$1");
  spawnSync(native, [base, out], { cwd: dir });
  return existsSync(join(dir, out)) ? new Uint8Array(readFileSync(join(dir, out))) : null;
}

async function measure(label, bytes) {
  const opened = await readArchive(label, new Uint8Array(bytes));
  if (opened.problem) throw new Error(opened.message);
  const outputs = new Map();
  const contents = new Map();
  for (const m of opened.wads) {
    const output = runNative(m.name, m.data);
    contents.set(m.name, output || m.data);
    if (rewrites(m.data, output)) outputs.set(m, output);
  }
  let size = null;
  if (outputs.size) ({ size } = await writeTidyArchive(new Uint8Array(bytes), opened, outputs, () => {}));
  // Every member deflated again at level 6, headers as the original's.
  let again = 0;
  for (const m of readZip(bytes).members) {
    const content = contents.get(m.name) || m.content;
    again += m.local.length + m.central.length + (m.name.endsWith("/") ? 0 : deflateRawSync(content, { level: 6 }).length);
  }
  again += 22;
  const pct = (n) => `${n > bytes.length ? "+" : ""}${((100 * (n - bytes.length)) / bytes.length).toFixed(1)} %`;
  console.log(
    `${label.padEnd(34)} ${String(bytes.length).padStart(10)}  ` +
      `${size === null ? "(none: nothing rewritten)".padStart(22) : `${String(size).padStart(10)} ${pct(size).padStart(8)}`}  ` +
      `${String(again).padStart(10)} ${pct(again).padStart(8)}  ${outputs.size} of ${opened.wads.length} WADs rewritten`,
  );
}

console.log(`archive                             ${"bytes".padStart(10)}  ${"-tidy archive".padStart(19)}  ${"all deflated at 6".padStart(19)}`);
const sample = readFileSync(join(root, "examples", "sample.wad"));
const text = Buffer.from("Title: My maps\nAuthor: someone\nDescription: Two maps, for testing.\n".repeat(30));
await measure("sample.zip (zip -6)", archiveOf({ "sample.wad": sample, "sample.txt": text }, 6));
const tidySample = runNative("sample.wad", sample);
await measure("already-tidy.zip (zip -9)", archiveOf({ "tidy.wad": tidySample, "tidy.txt": text }, 9));
for (const [name, level] of [["freedoom2.wad", 6], ["freedoom2.wad", 9], ["freedoom1.wad", 6]]) {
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
rmSync(scratch, { recursive: true, force: true });

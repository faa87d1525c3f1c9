#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The fault check of the page's modules: each fault of tests/page/faults.txt
// is put into a scratch copy of the modules and their tests, one copy per
// fault, and the tests of tests/page/ must fail with it. Fails on a fault
// that survives, or whose line is not in its file exactly once (the list
// moves with the code). A fault runs the test files whose imports reach
// its file (the others cannot see it), or all of them when none does, one
// file at a time, the module's own test file first, until one fails.
//
//   node tests/page/faults.mjs [--only WORD] [--jobs N]
//
// The native program is TARVELIN_NATIVE, as for the tests themselves. The
// faults of the page's WASI calls (wasi.js) show only in runs of the
// WebAssembly program: they run with TARVELIN_FAULTS_WASM as the tests'
// TARVELIN_WASM, and are skipped without it.
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 && i + 1 < argv.length ? argv[i + 1] : fallback;
};
const only = option("--only", "");
const jobs = Number(option("--jobs", "4"));

// Blocks of "key: value" lines, as tests/mutants/faults.txt has them.
function parse(path) {
  const faults = [];
  let fault = null;
  readFileSync(path, "utf8").split("\n").forEach((text, i) => {
    if (text.trim().startsWith("#")) return;
    if (!text.trim()) {
      fault = null;
      return;
    }
    const m = /^(fault|file|after|line|into): ?(.*)$/.exec(text);
    if (!m) throw new Error(`${path}:${i + 1}: expected fault, file, after, line or into`);
    if (!fault) faults.push((fault = { where: `${path}:${i + 1}` }));
    fault[m[1]] = m[2];
  });
  return faults;
}

// The file with the fault in it, or an error when its line is not there
// exactly once (after the line "after", within ten lines, when given).
function inject(text, fault) {
  const lines = text.split("\n");
  const at = [];
  lines.forEach((l, i) => {
    if (l.trim() !== fault.line) return;
    if (fault.after) {
      const above = lines.slice(Math.max(0, i - 10), i).map((a) => a.trim());
      if (!above.includes(fault.after)) return;
    }
    at.push(i);
  });
  if (at.length !== 1) return null;
  const i = at[0];
  lines[i] = lines[i].slice(0, lines[i].length - lines[i].trimStart().length) + fault.into;
  return lines.join("\n");
}

// The files (from the top of the tree) that file imports, itself and on:
// static imports and re-exports, and dynamic imports of a fixed name.
function reached(file, seen = new Set()) {
  if (seen.has(file)) return seen;
  seen.add(file);
  const text = readFileSync(join(root, file), "utf8");
  for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}\/[^"']+)["']/g))
    reached(relative(root, resolve(root, dirname(file), m[1])), seen);
  return seen;
}
const testFiles = readdirSync(join(root, "tests", "page"))
  .filter((name) => name.endsWith("_test.mjs"))
  .map((name) => `tests/page/${name}`);
const testsOf = (file) => {
  const some = testFiles.filter((test) => reached(test).has(file));
  return some.length ? some : ["tests/page/"];
};

const WASM_FAULTS = new Set(["web/page/src/wasi.js"]);
const faultsWasm = process.env.TARVELIN_FAULTS_WASM ? resolve(process.env.TARVELIN_FAULTS_WASM) : "";

function runTests(dir, tests, wasm) {
  return new Promise((done) => {
    const child = spawn(process.execPath, ["--test", ...tests], {
      cwd: dir,
      stdio: ["ignore", "pipe", "pipe"],
      // The faults are of the page's modules: the native program's runs
      // show them, the WebAssembly build's would only take longer.
      // The page's npm packages are the tree's own (tests/page/page_modules.mjs).
      env: {
        ...process.env,
        TARVELIN_WASM: wasm,
        TARVELIN_NATIVE: resolve(process.env.TARVELIN_NATIVE || join(root, "build", "tarvelin")),
        TARVELIN_PAGE_MODULES: resolve(process.env.TARVELIN_PAGE_MODULES || join(root, "build-wasm", "web", "page", "npm", "node_modules")),
      },
    });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("close", (status) => done({ status, failed: [...out.matchAll(/^not ok \d+ - (.*)$/gm)].map((m) => m[1]) }));
  });
}

const faults = parse(join(root, "tests", "page", "faults.txt")).filter(
  (f) => !only || f.fault.includes(only) || f.file.includes(only),
);
const scratch = mkdtempSync(join(tmpdir(), "tarvelin-page-faults-"));
const problems = [];
let skipped = 0;
let next = 0;
async function worker() {
  while (next < faults.length) {
    const n = next++;
    const fault = faults[n];
    const wasm = WASM_FAULTS.has(fault.file) ? faultsWasm : "";
    if (WASM_FAULTS.has(fault.file) && !wasm) {
      console.log(`skipped  ${fault.fault} (no TARVELIN_FAULTS_WASM)`);
      skipped++;
      continue;
    }
    const dir = join(scratch, String(n));
    for (const part of ["web/page/src", "web/page/zopfli_bundle.mjs", "tests/page", "tests/browser", "examples"])
      cpSync(join(root, part), join(dir, part), {
        recursive: true,
        filter: (p) => !p.includes("node_modules"),
      });
    const target = join(dir, fault.file);
    const changed = inject(readFileSync(target, "utf8"), fault);
    if (changed === null) {
      problems.push(`${fault.where}: ${fault.fault}: its line is not in ${fault.file} exactly once`);
      continue;
    }
    writeFileSync(target, changed);
    // The test files one at a time, the faulted module's own first (it
    // catches most faults), the others after it, until one fails: the
    // fault is caught at its first failing file.
    const own = `tests/page/${basename(fault.file).replace(/\.m?js$/, "")}_test.mjs`;
    const tests = testsOf(fault.file);
    const order = tests.includes(own) ? [own, ...tests.filter((t) => t !== own)] : tests;
    let result = { status: 0, failed: [] };
    for (const test of order) {
      result = await runTests(dir, [test], wasm);
      if (result.status !== 0) break;
    }
    console.log(`${result.status === 0 ? "SURVIVED" : "caught  "} ${fault.fault}` +
      (result.failed.length ? ` (${result.failed.length} failed: ${result.failed[0]})` : ""));
    if (result.status === 0) problems.push(`${fault.where}: ${fault.fault}: the tests pass with it`);
    rmSync(dir, { recursive: true, force: true });
  }
}
await Promise.all(Array.from({ length: jobs }, worker));
rmSync(scratch, { recursive: true, force: true });
for (const p of problems) console.log(p);
console.log(`page faults: ${faults.length - skipped - problems.length} of ${faults.length} caught` +
  (skipped ? ` (${skipped} skipped without the WebAssembly program)` : ""));
process.exit(problems.length ? 1 : 0);

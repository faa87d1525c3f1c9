#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's waiting side by side with the native program's and the Node
// runner's, in one run, on four inputs: 200 small WADs in one batch, 40
// real-looking WADs in one batch (page_batch.mjs; the native program and
// the runner one WAD after another from a shell loop), freedoom2.wad, and
// the synthetic WAD of about 1 GiB (web_page.mjs for the page; one run of
// each program), with the page's peak memory on the 1 GiB WAD
// (page_memory.mjs). Each page given is timed on the same files in the
// same run (say the page before a change and after it), in each engine
// given (Chromium by default; --engine chromium,firefox,webkit times every
// page in each, as "LABEL ENGINE"). Every page's
// outputs must have the native outputs' SHA-256. Prints a Markdown table
// and one line of JSON.
//
//   node bench/page_table.mjs --native build/tarvelin --wasm build-wasm
//        --page after=build-wasm/tarvelin.html [--page before=OLD.html]
//        [--generator build/bench/make_synthetic] [--work DIR]
//        [--runs N] [--large 0] [--engine chromium,firefox,webkit]
//
// --wasm is the WebAssembly build (the runner tarvelin.mjs and the page's
// npm packages); --work (default $TMPDIR/tarvelin-page-table) needs about
// 3 GB; --large 0 leaves out the 1 GiB WAD. FREEDOOM is the directory of
// freedoom2.wad (default /usr/share/games/doom).
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const opts = { pages: [], runs: "3", large: "1", engine: "chromium", work: join(process.env.TMPDIR || tmpdir(), "tarvelin-page-table") };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, "");
  if (key === "page") {
    const [label, path] = argv[i + 1].includes("=") ? argv[i + 1].split("=") : ["page", argv[i + 1]];
    opts.pages.push({ label, path: resolve(path) });
  } else opts[key] = argv[i + 1];
}
if (!opts.native || !opts.wasm || !opts.pages.length) {
  console.error("page_table.mjs: --native, --wasm and --page are needed");
  process.exit(2);
}
const native = resolve(opts.native);
const runner = resolve(opts.wasm, "tarvelin.mjs");
const modules = resolve(opts.wasm, "web/page/npm/node_modules");
const generator = resolve(opts.generator || join(dirname(native), "bench", "make_synthetic"));
const freedoom = join(process.env.FREEDOOM || "/usr/share/games/doom", "freedoom2.wad");
const work = resolve(opts.work);
mkdirSync(work, { recursive: true });
// Every page in every engine: {label, path, engine}, labelled "LABEL
// ENGINE" when more than one engine is given.
const engines = opts.engine.split(",");
opts.pages = opts.pages.flatMap((p) =>
  engines.map((engine) => ({ label: engines.length > 1 ? `${p.label} ${engine}` : p.label, path: p.path, engine })),
);

function node(script, args) {
  const child = spawnSync(process.execPath, [join(here, script), ...args], { encoding: "utf8", maxBuffer: 1 << 26 });
  if (child.stderr.trim()) process.stderr.write(child.stderr);
  const last = child.stdout.trim().split("\n").pop();
  try {
    return { ...JSON.parse(last), ok: child.status === 0 };
  } catch {
    throw new Error(`${script} ${args.join(" ")}: ${child.stdout}${child.stderr}`);
  }
}
const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];

// A program's wall time in ms (median of runs after a warm-up), its
// output's SHA-256 and its peak resident memory.
function timeProgram(command, input, runs) {
  const out = join(work, "out.wad");
  const times = [];
  let sum = null;
  let rss = null;
  for (let i = 0; i <= runs; i++) {
    rmSync(out, { force: true });
    const t0 = process.hrtime.bigint();
    const child = spawnSync("/usr/bin/time", ["-f", "%M", ...command, input, out], { encoding: "utf8", stdio: ["ignore", "ignore", "pipe"] });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    rss = Number(child.stderr.trim().split("\n").pop()) * 1024;
    if (i === 0) sum = sha256(out);
    if (i > 0 || runs === 0) times.push(ms);
  }
  rmSync(out, { force: true });
  return { ms: median(times), sha256: sum, rss };
}

const rows = [];
const note = [];
for (const [label, batch] of [["200 small WADs (one batch)", "small"], ["40 real-looking WADs (one batch)", "real"]]) {
  const r = node("page_batch.mjs", [
    "--native", native, "--node", runner, "--node-modules", modules,
    "--corpus", join(work, batch), "--batch", batch, "--runs", opts.runs,
    ...opts.pages.slice(0, 1).flatMap((p) => ["--page", `${p.label}=${p.path}`]), "--engine", opts.pages[0].engine,
  ]);
  const pages = { [opts.pages[0].label]: r.pages[0].pageMs };
  let equal = r.ok;
  // The other pages and engines on the same corpus (made once).
  for (const p of opts.pages.slice(1)) {
    const o = node("page_batch.mjs", [
      "--native", native, "--node-modules", modules, "--corpus", join(work, batch), "--runs", opts.runs,
      "--page", `${p.label}=${p.path}`, "--engine", p.engine,
    ]);
    pages[p.label] = o.pages[0].pageMs;
    equal &&= o.ok;
  }
  rows.push({ input: label, bytes: r.bytes, native: r.nativeMs, node: r.nodeMs, pages, equal });
}

{
  const input = join(work, "freedoom2.wad");
  copyFileSync(freedoom, input);
  const runs = Number(opts.runs) * 2 + 1;
  const n = timeProgram([native], input, runs);
  const j = timeProgram([process.execPath, runner], input, runs);
  const pages = {};
  let equal = n.sha256 === j.sha256;
  for (const p of opts.pages) {
    const r = node("web_page.mjs", ["--page", p.path, "--node-modules", modules, "--input", input, "--runs", String(runs), "--engine", p.engine]);
    pages[p.label] = Math.round(r.median_ms);
    equal &&= r.sha256 === n.sha256;
  }
  rows.push({ input: "freedoom2.wad", bytes: statSync(input).size, native: Math.round(n.ms), node: Math.round(j.ms), pages, equal });
}

let memory = null;
if (opts.large !== "0") {
  const input = join(work, "synthetic.wad");
  spawnSync(generator, [input, "100"], { stdio: "ignore" });
  const size = statSync(input).size;
  const n = timeProgram([native], input, 0);
  const j = timeProgram([process.execPath, runner], input, 0);
  const pages = {};
  memory = { node: j.rss };
  let equal = n.sha256 === j.sha256;
  for (const p of opts.pages) {
    const r = node("web_page.mjs", ["--page", p.path, "--node-modules", modules, "--input", input, "--runs", "1", "--engine", p.engine]);
    pages[p.label] = Math.round(r.median_ms);
    equal &&= r.sha256 === n.sha256;
    note.push(`${p.label}: ${JSON.stringify(r.marks || {})}`);
    const m = node("page_memory.mjs", ["--page", p.path, "--node-modules", modules, "--input", input, "--engine", p.engine]);
    memory[p.label] = { added: m.added, overSize: m.addedOverSize };
  }
  rows.push({ input: "synthetic.wad (1 GiB)", bytes: size, native: Math.round(n.ms), node: Math.round(j.ms), pages, equal });
  rmSync(input, { force: true });
}

const labels = opts.pages.map((p) => p.label);
const ms = (v) => (v === null || v === undefined ? "" : v >= 10000 ? `${(v / 1000).toFixed(1)} s` : `${v} ms`);
console.log(`| input | bytes | native | Node runner | ${labels.map((l) => `page ${l}`).join(" | ")} | ${labels.map((l) => `${l} / native`).join(" | ")} | ${labels.map((l) => `${l} / Node`).join(" | ")} | outputs |`);
console.log(`|---|---:|---:|---:|${labels.map(() => "---:|").join("")}${labels.map(() => "---:|").join("")}${labels.map(() => "---:|").join("")}---|`);
for (const r of rows)
  console.log(
    `| ${r.input} | ${r.bytes.toLocaleString("en")} | ${ms(r.native)} | ${ms(r.node)} | ` +
      labels.map((l) => ms(r.pages[l])).join(" | ") + " | " +
      labels.map((l) => `${(r.pages[l] / r.native).toFixed(1)} ×`).join(" | ") + " | " +
      labels.map((l) => (r.node ? `${(r.pages[l] / r.node).toFixed(2)} ×` : "")).join(" | ") +
      ` | ${r.equal ? "equal" : "DIFFER"} |`,
  );
if (memory) {
  console.log("");
  console.log(`Peak memory on the 1 GiB WAD: Node runner ${(memory.node / 2 ** 20).toFixed(0)} MiB resident; ` +
    labels.map((l) => `page ${l} ${(memory[l].added / 2 ** 20).toFixed(0)} MiB over the browser's own (${memory[l].overSize} × the WAD)`).join("; ") + ".");
  for (const line of note) console.log(`Stages, ms from the click: ${line}`);
}
console.log(JSON.stringify({ rows, memory }));
process.exit(rows.every((r) => r.equal) ? 0 : 1);

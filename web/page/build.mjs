#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Builds tarvelin.html, one self-contained page: the module (base64), the
// worker with the page's WASI calls (src/wasi.js) bundled into it, the
// archive worker with the ZIP and hashing libraries bundled into it, the
// page's script (with the ZIP and hashing libraries bundled into it) and
// its style, all inline. The switches, their meanings, defaults and
// dependencies, the verbosity's range and default and the version are read
// off the module's own usage screen (src/usage.js), so the page says what
// the program says, and the usage screen itself is the page's help panel.
// What the page's modules decide by lives in src/program.js, made from
// that screen: the build fails while that file says otherwise than the
// screen, and --write-program writes it anew.
//
//   node build.mjs --wasm tarvelin.wasm [--out tarvelin.html]
//                  [--node-modules DIR] [--write-program]
//
// DIR holds the packages of this directory's package.json (npm ci), by
// default ./node_modules beside this script.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createRequire } from "node:module";
import { spawnSync } from "node:child_process";

import { zopfliExternal, zopfliPlugin } from "./zopfli_bundle.mjs";
import { UsageError, parseUsage, programModule } from "./src/usage.js";

const here = dirname(fileURLToPath(import.meta.url));

function fail(message) {
  console.error(`build.mjs: ${message}`);
  process.exit(1);
}

function options(argv) {
  const known = { "--wasm": "wasm", "--out": "out", "--node-modules": "modules" };
  const got = { modules: join(here, "node_modules"), writeProgram: false };
  for (let i = 0; i < argv.length; i += 2) {
    if (argv[i] === "--write-program") {
      got.writeProgram = true;
      i--;
      continue;
    }
    const key = known[argv[i]];
    if (!key || i + 1 >= argv.length)
      fail(`usage: node build.mjs --wasm PATH [--out PATH] [--node-modules DIR] [--write-program]`);
    got[key] = resolve(argv[i + 1]);
  }
  if (!got.wasm || !(got.out || got.writeProgram)) fail("--wasm, and --out or --write-program, are needed");
  return got;
}

// The usage screen, from the module started as the runner starts it
// (../wasi_start.mjs) in a child process, whose standard output is the
// screen.
function usageScreen(wasm) {
  const runner = `
    const { start_wasi } = await import(process.argv[1]);
    const { status, error } = await start_wasi(process.argv[2], { args: ["tarvelin"] });
    if (error) process.stderr.write(error + "\\n");
    process.exitCode = status;`;
  const start = pathToFileURL(join(here, "..", "wasi_start.mjs")).href;
  const child = spawnSync(process.execPath, ["--input-type=module", "-e", runner, start, wasm], {
    encoding: "utf8",
  });
  if (child.status !== 1 || !child.stdout.startsWith("tarvelin "))
    fail(`${wasm} did not show its usage screen (exit status ${child.status}): ${child.stderr}`);
  return child.stdout;
}

function readUsage(text) {
  try {
    return parseUsage(text);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    fail(`the usage screen is not one the page knows (${error.message}):\n${text}`);
  }
}

// src/program.js as the usage screen makes it: checked, or written anew
// with --write-program.
function program(usage, write) {
  const path = join(here, "src", "program.js");
  const text = programModule(usage);
  if (write) writeFileSync(path, text);
  else if (readFileSync(path, "utf8") !== text)
    fail(`${path} is not what the program's usage screen says: run node build.mjs --wasm PATH --write-program, and look at the change`);
}

const escapeHtml = (text) =>
  text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

async function main() {
  const opts = options(process.argv.slice(2));
  const wasm = readFileSync(opts.wasm);
  const usageText = usageScreen(opts.wasm);
  const usage = readUsage(usageText);
  program(usage, opts.writeProgram);
  if (!opts.out) return;
  const require = createRequire(join(opts.modules, "package.json"));
  let esbuild;
  try {
    esbuild = await import(pathToFileURL(require.resolve("esbuild")).href);
  } catch (error) {
    fail(`esbuild not found under ${opts.modules} (run npm ci there): ${error.message}`);
  }
  const bundle = async (entry, define) => {
    const result = await esbuild.build({
      entryPoints: [join(here, "src", entry)],
      bundle: true,
      format: "iife",
      target: "es2020",
      minify: true,
      legalComments: "inline",
      write: false,
      nodePaths: [opts.modules],
      external: zopfliExternal,
      plugins: [zopfliPlugin],
      define,
      logLevel: "silent",
    });
    return result.outputFiles[0].text;
  };
  const worker = await bundle("worker.js", {});
  const archiveWorker = await bundle("archive_worker.js", {});
  const script = await bundle("page.js", {
    TARVELIN_MODULE: JSON.stringify(wasm.toString("base64")),
    TARVELIN_WORKER: JSON.stringify(worker),
    TARVELIN_ARCHIVE_WORKER: JSON.stringify(archiveWorker),
  });
  // The labels say what the usage screen says, its one misspelling
  // mended; the usage screen in the help panel keeps its own text. Each
  // switch has a note beside it (which switch it needs, which one wins
  // over it) that the page fills in.
  const spelling = (meaning) => meaning.replace(/\bingnore\b/, "ignore");
  const switches = usage.switches
    .map(
      (s) =>
        `<div class="switch-row"><label class="switch">` +
        `<input type="checkbox" name="${s.name}"${s.on ? " checked" : ""}` +
        ` aria-describedby="note-${s.name}">` +
        `<code>${s.name}</code> ${escapeHtml(spelling(s.meaning))}</label>` +
        ` <span class="note" id="note-${s.name}"></span></div>`,
    )
    .join("\n");
  const { min, max } = usage.verbosity;
  const levels = Array.from({ length: max - min + 1 }, (_, i) => min + i)
    .map((n) => `<option value="${n}"${n === usage.verbosity.default ? " selected" : ""}>${n}</option>`)
    .join("\n");
  const css = readFileSync(join(here, "src", "page.css"), "utf8");
  if (/<\/(script|style)/i.test(script + css))
    fail("a script or the style holds a closing tag and cannot be put inline");
  // Replaced with functions, so that a "$" in the inserted text stays as
  // it is.
  const page = readFileSync(join(here, "src", "page.html"), "utf8")
    .replaceAll("@VERSION@", () => escapeHtml(usage.version))
    .replace("@STYLE@", () => css.trimEnd())
    .replace("@SWITCHES@", () => switches)
    .replace("@USAGE@", () => escapeHtml(usageText))
    .replace("@VERBOSITY@", () => levels)
    .replace("@SCRIPT@", () => script.trimEnd());
  writeFileSync(opts.out, page);
}

main().catch((error) => fail(error.stack || String(error)));

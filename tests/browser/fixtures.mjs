// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the page's two browser suites (browser_test.mjs, engines_test.mjs)
// share: their command line, the checks and their tally, the WADs made for
// them in a scratch directory, the native program's runs that the page's
// are compared with, and the switches as its usage screen gives them.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { wad as wadBytes } from "./wad_writer.mjs";
import { outputNameOf } from "../../web/page/src/names.js";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "..", "..");

// ------------------------------------------------------------ command line

// The options of script's command line: known maps each argument to its
// key, every value a path but those of the keys in plain; defaults for
// --node-modules and --freedoom, and --page and --native needed. Gives
// { opts, usage }, usage(message) ending the process with status 2.
export function readOptions(script, known, defaults = {}, plain = []) {
  const usage = (message) => {
    console.error(`${script}: ${message}`);
    process.exit(2);
  };
  const opts = {
    modules: join(root, "web", "page", "node_modules"),
    freedoom: process.env.FREEDOOM_DIR || "/usr/share/games/doom",
    ...defaults,
  };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = known[argv[i]];
    if (!key || i + 1 >= argv.length) usage(`unknown argument ${argv[i]}`);
    opts[key] = plain.includes(key) ? argv[i + 1] : resolve(argv[i + 1]);
  }
  if (!opts.page || !opts.native) usage("--page and --native are needed");
  return { opts, usage };
}

// ------------------------------------------------------------ checks

let checks = 0;
let failures = [];
export function check(ok, what, detail) {
  checks++;
  if (!ok) failures.push(detail === undefined ? what : `${what}\n${detail}`);
  return ok;
}
export function sameText(got, want, what) {
  if (got === want) return check(true, what);
  const g = String(got).split("\n");
  const w = String(want).split("\n");
  let i = 0;
  while (i < g.length && i < w.length && g[i] === w[i]) i++;
  return check(
    false,
    what,
    `  first difference at line ${i + 1}:\n  page:   ${JSON.stringify(g[i])}\n` +
      `  native: ${JSON.stringify(w[i])}`,
  );
}
// The checks made since the start (or the last resetChecks()), and the
// failures among them.
export const checkResults = () => ({ checks, failures });
export function resetChecks() {
  checks = 0;
  failures = [];
}

// The end of one engine's checks: each failure, then the count, on lines
// that begin with the suite's prefix ("engines", "merge"); true when none
// failed.
export function reportChecks(prefix, label, seconds) {
  if (failures.length) {
    for (const failure of failures) console.log(`FAILED: ${failure}`);
    console.log(`${prefix}: ${failures.length} of ${checks} checks in ${label} failed (${seconds}s)`);
    return false;
  }
  console.log(`${prefix}: ${checks} checks in ${label} passed (${seconds}s)`);
  return true;
}

// Runs testEngine for each engine of names (a comma-separated list): one
// that throws is a failure, and the session it left open (closeOpen gives
// it, or null) is closed. True when every engine passed.
export async function eachEngine(names, testEngine, closeOpen) {
  let ok = true;
  for (const name of names.split(",")) {
    try {
      ok = (await testEngine(name)) && ok;
    } catch (error) {
      console.log(`FAILED: ${name}: ${error.stack || error}`);
      ok = false;
      await closeOpen()?.close().catch(() => {});
    }
  }
  return ok;
}

// ------------------------------------------------------------ fixtures

// A PWAD of the given entries, [name, bytes], data first, then the
// directory, as a Buffer.
export const wad = (entries) => Buffer.from(wadBytes(entries));

// A scratch directory (prefix names it) with a directory fixtures in it,
// where fixture(name, bytes) writes a file and gives its path; the WADs
// that both suites run: a WAD of classic flats (classicFlats), a file
// that is not a WAD (notWad), the sample WAD and freedoom2.wad from
// freedoomDir (usage() when it is missing).
export function makeFixtures(prefix, freedoomDir, usage) {
  const scratch = mkdtempSync(join(tmpdir(), prefix));
  const fixtures = join(scratch, "fixtures");
  mkdirSync(fixtures);
  const fixture = (name, bytes) => {
    const path = join(fixtures, name);
    writeFileSync(path, bytes);
    return path;
  };
  const flat = Buffer.alloc(4096);
  for (let i = 0; i < flat.length; i++) flat[i] = (i * 7) & 0xff;
  // Flats between FF_START and F_END: refused for its marker syntax
  // unless +is.
  const classicFlats = fixture(
    "classic flats.wad",
    wad([
      ["FF_START", Buffer.alloc(0)],
      ["FLOOR7_1", flat],
      ["F_END", Buffer.alloc(0)],
    ]),
  );
  const notWad = fixture("notes.txt", "This is a text file, not a WAD.\n");
  const sample = join(root, "examples", "sample.wad");
  const freedoom2 = join(freedoomDir, "freedoom2.wad");
  if (!existsSync(freedoom2)) usage(`${freedoom2} is missing (package freedoom)`);
  return { scratch, fixtures, fixture, classicFlats, notWad, sample, freedoom2 };
}

// ------------------------------------------------------------ native

// The page's own names of its outputs (mymod.wad gives mymod-tidy.wad) and
// its words of a command line (quoted when they hold more than letters,
// digits and . + / - _).
export { outputNameOf, shellWord } from "../../web/page/src/names.js";
export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// runNative(input, args): the native program at native run on a file of
// input's name (a link to input) in a directory of its own in scratch
// (native-1, native-2, ...), with the output of the page's name for it:
// { status, stdout, stderr, output }, output null when there is none.
export function nativeRunner(native, scratch) {
  let runs = 0;
  return (input, args) => {
    const dir = join(scratch, `native-${++runs}`);
    mkdirSync(dir);
    const name = basename(input);
    symlinkSync(input, join(dir, name));
    const out = outputNameOf(name);
    const child = spawnSync(native, [name, out, ...args], { cwd: dir, encoding: "buffer" });
    const outPath = join(dir, out);
    return {
      status: child.status,
      stdout: child.stdout.toString("utf8"),
      stderr: child.stderr.toString("utf8"),
      output: existsSync(outPath) ? readFileSync(outPath) : null,
    };
  };
}

// The banner line, which holds the build date.
export const BANNER = /^tarvelin [^\n]*, built [^\n]*\n/;
export const withoutBanner = (text) => text.replace(BANNER, "");

// The native program's usage screen (usageScreen), and from it each
// switch's default (DEFAULTS, name: on) and meaning (MEANINGS); usage()
// when it does not list ten switches.
export function readUsageScreen(native, usage) {
  const usageScreen = spawnSync(native, [], { encoding: "utf8" }).stdout;
  const DEFAULTS = {};
  const MEANINGS = {};
  for (const line of usageScreen.split("\n")) {
    const row = /^ {6}([a-z]{2}) {4}(.*?) +(ON|OFF)$/.exec(line);
    if (row) {
      DEFAULTS[row[1]] = row[3] === "ON";
      MEANINGS[row[1]] = row[2];
    }
  }
  if (Object.keys(DEFAULTS).length !== 10) usage(`no usage screen from ${native}`);
  return { usageScreen, DEFAULTS, MEANINGS };
}

// The switches and the verbosity for the arguments (+rb, -al, v4, ...),
// the others at their defaults: { want: { name: on }, level }.
export function switchesFor(args, defaults) {
  const want = { ...defaults };
  let level = "3";
  for (const arg of args) {
    if (arg[0] === "v") level = arg.slice(1);
    else want[arg.slice(1)] = arg[0] === "+";
  }
  return { want, level };
}

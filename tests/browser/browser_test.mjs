#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page tarvelin.html in a real browser: Debian's Chromium, driven by
// playwright-core (no browser of its own). Every run on the page is also
// made by the native program, on a file of the same name in a directory
// of its own: the exit status, the console (the banner, which holds the
// build date, aside) and the output's bytes must be the same. The page is
// opened from file:// and must make no network request at all.
//
//   node browser_test.mjs --page tarvelin.html --native build/tarvelin
//                         [--node-modules DIR] [--freedoom DIR]
//
// DIR holds web/page's npm packages (npm ci there); the browser is
// TARVELIN_CHROMIUM, or chromium on the PATH. Prints one line when every
// check passed, and each failed check otherwise (exit status 1).
import { spawnSync } from "node:child_process";
import {
  mkdtempSync,
  readFileSync,
  rmSync,
  existsSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { findChromium, launchChromium } from "./chromium.mjs";
import { statusMeaning } from "../../web/page/src/refusals.js";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..", "..");
const started = Date.now();

function usage(message) {
  console.error(`browser_test.mjs: ${message}`);
  process.exit(2);
}

const opts = {
  modules: join(root, "web", "page", "node_modules"),
  freedoom: process.env.FREEDOOM_DIR || "/usr/share/games/doom",
};
{
  const known = {
    "--page": "page",
    "--native": "native",
    "--node-modules": "modules",
    "--freedoom": "freedoom",
  };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = known[argv[i]];
    if (!key || i + 1 >= argv.length) usage(`unknown argument ${argv[i]}`);
    opts[key] = resolve(argv[i + 1]);
  }
  if (!opts.page || !opts.native) usage("--page and --native are needed");
}

// ------------------------------------------------------------ checks

let checks = 0;
const failures = [];
function check(ok, what, detail) {
  checks++;
  if (!ok) failures.push(detail === undefined ? what : `${what}\n${detail}`);
  return ok;
}
function sameText(got, want, what) {
  if (got === want) return check(true, what);
  const g = got.split("\n");
  const w = want.split("\n");
  let i = 0;
  while (i < g.length && i < w.length && g[i] === w[i]) i++;
  return check(
    false,
    what,
    `  first difference at line ${i + 1}:\n  page:   ${JSON.stringify(g[i])}\n` +
      `  native: ${JSON.stringify(w[i])}`,
  );
}

// ------------------------------------------------------------ fixtures

const scratch = mkdtempSync(join(tmpdir(), "tarvelin-browser-"));
const fixtures = join(scratch, "fixtures");
spawnSync("mkdir", ["-p", fixtures]);

// A PWAD of the given entries, [name, bytes], data first, then the
// directory.
function wad(entries) {
  const data = Buffer.concat(entries.map(([, bytes]) => bytes));
  const directory = Buffer.alloc(16 * entries.length);
  let at = 12;
  entries.forEach(([name, bytes], i) => {
    directory.writeInt32LE(bytes.length ? at : 0, 16 * i);
    directory.writeInt32LE(bytes.length, 16 * i + 4);
    directory.write(name, 16 * i + 8, 8, "latin1");
    at += bytes.length;
  });
  const header = Buffer.alloc(12);
  header.write("PWAD", 0, "latin1");
  header.writeInt32LE(entries.length, 4);
  header.writeInt32LE(12 + data.length, 8);
  return Buffer.concat([header, data, directory]);
}

function fixture(name, bytes) {
  const path = join(fixtures, name);
  writeFileSync(path, bytes);
  return path;
}

const flat = Buffer.alloc(4096);
for (let i = 0; i < flat.length; i++) flat[i] = (i * 7) & 0xff;
const classicFlats = fixture(
  "classic flats.wad",
  wad([
    ["FF_START", Buffer.alloc(0)],
    ["FLOOR7_1", flat],
    ["F_END", Buffer.alloc(0)],
  ]),
);
const notWad = fixture("notes.txt", "This is a text file, not a WAD.\n");
const empty = fixture("empty", Buffer.alloc(0));
// A directory of 100 entries that reaches past the end of the file.
const cut = (() => {
  const header = Buffer.alloc(12);
  header.write("PWAD", 0, "latin1");
  header.writeInt32LE(100, 4);
  header.writeInt32LE(12, 8);
  return fixture("cut.wad", Buffer.concat([header, Buffer.alloc(64)]));
})();
const sample = join(root, "examples", "sample.wad");
const freedoom2 = join(opts.freedoom, "freedoom2.wad");
if (!existsSync(freedoom2)) usage(`${freedoom2} is missing (package freedoom)`);

// ------------------------------------------------------------ native

const outputNameOf = (name) => {
  const dot = name.lastIndexOf(".");
  return dot > 0
    ? name.slice(0, dot) + "-tidy" + name.slice(dot)
    : name + "-tidy";
};

let nativeRuns = 0;
function runNative(input, args) {
  const dir = join(scratch, `native-${++nativeRuns}`);
  spawnSync("mkdir", ["-p", dir]);
  const name = basename(input);
  spawnSync("ln", ["-s", input, join(dir, name)]);
  const out = outputNameOf(name);
  const child = spawnSync(opts.native, [name, out, ...args], {
    cwd: dir,
    encoding: "buffer",
  });
  const outPath = join(dir, out);
  return {
    status: child.status,
    stdout: child.stdout.toString("utf8"),
    stderr: child.stderr.toString("utf8"),
    output: existsSync(outPath) ? readFileSync(outPath) : null,
  };
}

const BANNER = /^tarvelin [^\n]*, built [^\n]*\n/;
const withoutBanner = (text) => text.replace(BANNER, "");

// ------------------------------------------------------------ the page

const usageScreen = spawnSync(opts.native, [], { encoding: "utf8" }).stdout;
const DEFAULTS = {};
const MEANINGS = {};
for (const line of usageScreen.split("\n")) {
  const row = /^ {6}([a-z]{2}) {4}(.*?) +(ON|OFF)$/.exec(line);
  if (row) {
    DEFAULTS[row[1]] = row[3] === "ON";
    MEANINGS[row[1]] = row[2];
  }
}
if (Object.keys(DEFAULTS).length !== 10) usage(`no usage screen from ${opts.native}`);

const chromiumPath = findChromium();
if (!chromiumPath) usage("no chromium on the PATH (or set TARVELIN_CHROMIUM)");
const browser = await launchChromium(opts.modules, chromiumPath);
const context = await browser.newContext({ acceptDownloads: true });
const pageUrl = pathToFileURL(opts.page).href;
// Every request but the page's own file, blob: and data: URLs.
const requests = [];
context.on("request", (request) => {
  const url = request.url();
  if (url !== pageUrl && !/^(blob|data):/.test(url)) requests.push(url);
});
const page = await context.newPage();
const pageErrors = [];
page.on("pageerror", (error) => pageErrors.push(String(error)));
page.on("console", (message) => {
  if (message.type() === "error") pageErrors.push(message.text());
});
await page.goto(pageUrl);

// The switches and the verbosity as the usage screen gives them.
{
  const shown = await page.$$eval("#switches input[type=checkbox]", (boxes) =>
    boxes.map((box) => ({
      name: box.name,
      checked: box.checked,
      label: box.closest("label").textContent.replace(/\s+/g, " ").trim(),
    })),
  );
  // The labels mend the usage screen's one misspelling.
  const want = Object.keys(DEFAULTS).map((name) => ({
    name,
    checked: DEFAULTS[name],
    label: `${name} ${MEANINGS[name].replace("ingnore", "ignore")}`,
  }));
  sameText(
    JSON.stringify(shown, null, 1),
    JSON.stringify(want, null, 1),
    "the ten switches, with the usage screen's letters, meanings and defaults",
  );
  const levels = await page.$$eval("select[name=verbosity] option", (o) =>
    o.map((x) => `${x.value}${x.selected ? "*" : ""}`).join(" "),
  );
  check(levels === "0 1 2 3* 4", "verbosity 0 to 4, 3 chosen", `  got ${levels}`);
  const text = await page.textContent("body");
  check(
    /never leaves this machine/.test(text),
    "the page says that the WAD never leaves the machine",
  );
}

// Sets the switches and verbosity for the arguments (+rb, -al, v4, ...),
// the others to their defaults.
async function setSwitches(args) {
  const want = { ...DEFAULTS };
  let level = "3";
  for (const arg of args) {
    if (arg[0] === "v") level = arg.slice(1);
    else want[arg.slice(1)] = arg[0] === "+";
  }
  for (const [name, on] of Object.entries(want))
    await page.setChecked(`#switches input[name=${name}]`, on);
  await page.selectOption("select[name=verbosity]", level);
}

// Runs the page as it stands and gathers what it shows.
async function pageResult(start) {
  await page.evaluate(() => {
    window.seenStatus = [];
    new MutationObserver(() =>
      window.seenStatus.push(document.querySelector("#status").textContent),
    ).observe(document.querySelector("#status"), {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  await start();
  // The run ends when the status shows an exit status again (a run that
  // never starts leaves the test to time out, and fail).
  await page
    .waitForFunction(
      () => window.seenStatus.some((text) => /^\d/.test(text)),
      null,
      { timeout: 60000 },
    )
    .catch(() => {});
  const shown = await page.evaluate(() => ({
    status: document.querySelector("#status").textContent,
    sizes: document.querySelector("#sizes").textContent,
    spans: [...document.querySelectorAll("#console span")].map((s) => [
      s.className,
      s.textContent,
    ]),
    console: document.querySelector("#console").textContent,
    advice: !document.querySelector("#advice").hidden,
    offer: !document.querySelector("#run-is").hidden,
    refusal: document.querySelector("#advice").dataset.refusal || null,
    download: !document.querySelector("#download").hidden,
    command: document.querySelector("#command").textContent,
    seen: window.seenStatus,
  }));
  shown.stdout = shown.spans
    .filter(([c]) => c === "stdout")
    .map(([, t]) => t)
    .join("");
  shown.stderr = shown.spans
    .filter(([c]) => c === "stderr")
    .map(([, t]) => t)
    .join("");
  shown.output = null;
  if (shown.download) {
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.click("#download"),
    ]);
    shown.downloadName = download.suggestedFilename();
    shown.output = readFileSync(await download.path());
  }
  return shown;
}

// A word as a shell takes it: quoted when it holds more than letters,
// digits and . + / - _.
const shellWord = (word) =>
  /^[\w.+/-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;

// One run on the page against the native program's run on the same file.
function compare(what, input, args, shown) {
  const name = basename(input);
  const out = outputNameOf(name);
  const native = runNative(input, args);
  const label = `${name} ${args.join(" ")}`.trim();
  sameText(
    shown.command,
    ["tarvelin", name, out, ...args].map(shellWord).join(" "),
    `${label}: the command line shown`,
  );
  check(
    shown.status.startsWith(`${native.status}: ${statusMeaning(native.status)}`),
    `${label}: status ${native.status} with its meaning (${what})`,
    `  page status: ${shown.status}`,
  );
  check(BANNER.test(shown.stdout), `${label}: the banner first`, `  ${shown.stdout.slice(0, 80)}`);
  sameText(withoutBanner(shown.stdout), withoutBanner(native.stdout), `${label}: standard output`);
  sameText(shown.stderr, native.stderr, `${label}: standard error`);
  // The program ends with what it writes to standard error: the whole
  // console is its standard output, then its standard error.
  sameText(
    withoutBanner(shown.console),
    withoutBanner(native.stdout) + native.stderr,
    `${label}: the console in the order printed`,
  );
  check(
    shown.seen.some((text) => text.startsWith("Working")),
    `${label}: the page shows that it is working`,
  );
  if (native.status === 0) {
    check(
      shown.output !== null && native.output !== null && shown.output.equals(native.output),
      `${label}: the download is the native program's output, byte for byte`,
      `  page ${shown.output?.length} bytes, native ${native.output?.length} bytes`,
    );
    check(shown.downloadName === out, `${label}: the download is named ${out}`, `  ${shown.downloadName}`);
    const inSize = readFileSync(input).length;
    const diff = inSize - native.output.length;
    const change =
      diff > 0 ? `${diff} bytes saved` : diff < 0 ? `${-diff} bytes added` : "the same size";
    check(
      shown.sizes === `${name}: ${inSize} bytes; ${out}: ${native.output.length} bytes; ${change}.`,
      `${label}: the sizes and the bytes saved`,
      `  ${shown.sizes}`,
    );
  } else {
    check(!shown.download && shown.sizes === "", `${label}: no download and no sizes after a failed run`);
  }
  return { native, label };
}

async function runOnPage(input, args) {
  if (input) await page.setInputFiles("#input", input);
  await setSwitches(args);
  return pageResult(() => page.click("#run"));
}

// The sample WAD, then again on the same input with other switches.
const cases = [
  [sample, []],
  [null, ["+rb", "+pb", "+pp", "v4"], sample],
  [freedoom2, []],
  [null, ["+rb", "+pb", "+pp"], freedoom2],
  [null, ["v4"], freedoom2],
  [notWad, []],
  [empty, []],
  [cut, []],
];
for (const [input, args, loaded] of cases) {
  const shown = await runOnPage(input, args);
  const { label } = compare(input ? "chosen" : "the loaded input again", input || loaded, args, shown);
  check(!shown.offer, `${label}: no +is offer`);
}

// A WAD refused for its marker syntax: the program's text, then the offer
// of +is, which completes the run.
{
  const shown = await runOnPage(classicFlats, []);
  const { label } = compare("refused", classicFlats, [], shown);
  check(/parse error at F_END !/.test(shown.stderr), `${label}: the program's parse error`);
  if (check(shown.advice && shown.offer, `${label}: the +is offer`)) {
    const again = await pageResult(() => page.click("#run-is"));
    compare("run again with +is from the offer", classicFlats, ["+is"], again);
    check(
      await page.isChecked("#switches input[name=is]"),
      "the +is offer checks the switch is",
    );
    check(!again.advice && !again.offer, "no +is offer after the run with +is");
  }
}

// A file dropped on the page.
{
  const bytes = readFileSync(sample).toString("base64");
  await setSwitches(["+up", "-al", "v2"]);
  const shown = await pageResult(() =>
    page.evaluate((data) => {
      const raw = atob(data);
      const buf = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) buf[i] = raw.charCodeAt(i);
      const transfer = new DataTransfer();
      transfer.items.add(new File([buf], "dropped.wad"));
      const drop = document.querySelector("#drop");
      drop.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
      document.querySelector("#run").click();
    }, bytes),
  );
  const dropped = fixture("dropped.wad", readFileSync(sample));
  compare("dropped", dropped, ["+up", "-al", "v2"], shown);
}

check(
  requests.length === 0,
  "no network request while the page loaded and ran",
  requests.map((url) => `  ${url}`).join("\n"),
);
check(pageErrors.length === 0, "no error on the page", pageErrors.map((e) => `  ${e}`).join("\n"));

const version = browser.version();
await browser.close();
rmSync(scratch, { recursive: true, force: true });
const seconds = ((Date.now() - started) / 1000).toFixed(0);
if (failures.length) {
  for (const failure of failures) console.log(`FAILED: ${failure}`);
  console.log(`browser: ${failures.length} of ${checks} checks in chromium ${version} failed (${seconds}s)`);
  process.exit(1);
}
console.log(`browser: ${checks} checks in chromium ${version} passed (${seconds}s)`);

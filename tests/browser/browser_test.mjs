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
//                         [--screenshot PNG] [--shots DIR]
//
// DIR holds web/page's npm packages (npm ci there); the browser is
// TARVELIN_CHROMIUM, or chromium on the PATH. Prints one line when every
// check passed, and each failed check otherwise (exit status 1).
import { spawnSync } from "node:child_process";
import { deflateRawSync } from "node:zlib";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";

import { findChromium, launchChromium } from "./chromium.mjs";
import { collectErrors } from "./engines/common.mjs";
import {
  BANNER,
  check,
  checkResults,
  makeFixtures,
  nativeRunner,
  outputNameOf,
  readOptions,
  readUsageScreen,
  root,
  sameText,
  sha256,
  shellWord,
  switchesFor,
  wad,
  withoutBanner,
} from "./fixtures.mjs";
import { REFUSALS, explainRun, runMeaning } from "../../web/page/src/refusals.js";
import { savedText } from "../../web/page/src/batch.js";
import { REFUSAL_CASES } from "./refusal_cases.mjs";
import { readZip, unixTimeField, zipOf as zipBytes } from "./zip_writer.mjs";
import { realBatch } from "./corpus.mjs";

const started = Date.now();

const { opts, usage } = readOptions("browser_test.mjs", {
  "--page": "page",
  "--native": "native",
  "--node-modules": "modules",
  "--freedoom": "freedoom",
  "--screenshot": "screenshot",
  "--shots": "shots",
});
// --screenshot PATH: the page after a run of three WADs (doc/page.png);
// --shots DIR: the page after the batch, the ZIP, a refusal and at 375 px.
const shot = async (name) => {
  if (opts.shots) await page.screenshot({ path: join(opts.shots, `${name}.png`), fullPage: true });
};

// ------------------------------------------------------------ fixtures

const { scratch, fixtures, fixture, classicFlats, notWad, sample, freedoom2 } = makeFixtures(
  "tarvelin-browser-",
  opts.freedoom,
  usage,
);
const empty = fixture("empty", Buffer.alloc(0));
// A directory of 100 entries that reaches past the end of the file.
const cut = (() => {
  const header = Buffer.alloc(12);
  header.write("PWAD", 0, "latin1");
  header.writeInt32LE(100, 4);
  header.writeInt32LE(12, 8);
  return fixture("cut.wad", Buffer.concat([header, Buffer.alloc(64)]));
})();

// ------------------------------------------------------------ native

const runNative = nativeRunner(opts.native, scratch);

// ------------------------------------------------------------ the page

const { usageScreen, DEFAULTS, MEANINGS } = readUsageScreen(opts.native, usage);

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
const pageErrors = [];
// The page, opened afresh, its errors gathered.
async function openPage() {
  const opened = await context.newPage();
  collectErrors(opened, pageErrors);
  await opened.goto(pageUrl);
  return opened;
}
let page = await openPage();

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
  const { want, level } = switchesFor(args, DEFAULTS);
  for (const [name, on] of Object.entries(want))
    await page.setChecked(`#switches input[name=${name}]`, on);
  await page.selectOption("select[name=verbosity]", level);
}

// Runs the page as it stands and gathers what it shows.
async function pageResult(start) {
  await page.evaluate(() => {
    window.seenStatus = [];
    window.seenStates = [];
    new MutationObserver(() =>
      window.seenStatus.push(document.querySelector("#status").textContent),
    ).observe(document.querySelector("#status"), {
      childList: true,
      characterData: true,
      subtree: true,
    });
    new MutationObserver(() => window.seenStates.push(document.body.dataset.state)).observe(document.body, {
      attributes: true,
      attributeFilter: ["data-state"],
    });
  });
  await start();
  // The run ends when the status shows an exit status again, or when the
  // batch ends without one (a file that the browser could not read); a
  // run that never starts leaves the test to time out, and fail.
  await page
    .waitForFunction(
      () =>
        window.seenStatus.some((text) => /^\d/.test(text)) ||
        window.seenStates.some((state) => state === "done" || state === "cancelled"),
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
    // Drawn on the page at all (a rule of the style could show a hidden link).
    downloadDrawn: document.querySelector("#download").getClientRects().length > 0,
    command: document.querySelector("#command").textContent,
    focus: document.activeElement?.id || document.activeElement?.tagName,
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
  const meaning = runMeaning(native.status, explainRun({ ...native, args }));
  check(
    shown.status.startsWith(`${native.status}: ${meaning}`),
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
    check(
      !shown.download && !shown.downloadDrawn && shown.sizes === "",
      `${label}: no download and no sizes after a failed run`,
    );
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
    // The run again has +is in its own command line; the switches stay
    // those of the next run, which the user chose.
    check(
      !(await page.isChecked("#switches input[name=is]")) && / \+is$/.test(again.command),
      "the +is offer runs the WAD with +is, and leaves the switch is as it was",
      `  ${await page.textContent("#command")}`,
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

// ------------------------------------------------------------ many files

const { summarize } = await import(
  pathToFileURL(join(root, "web", "page", "src", "summary.js")).href
);

// Waits for the run that start() begins to end (the page's state), and
// gathers the results table.
async function batchResult(start) {
  await page.evaluate(() => (document.body.dataset.state = "before"));
  await start();
  await page
    .waitForFunction(() => /^(done|cancelled)$/.test(document.body.dataset.state), null, {
      timeout: 120000,
    })
    .catch(() => {});
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    status: document.querySelector("#status").textContent,
    rows: [...document.querySelectorAll("#results tbody tr")].map((tr) => ({
      name: tr.dataset.name,
      archive: tr.dataset.archive || null,
      status: tr.dataset.status,
      refusal: tr.dataset.refusal || null,
      text: tr.textContent,
      link: tr.querySelector("a[download]:not(.keep)")?.getAttribute("download") || null,
      sha256: tr.querySelector("a[download]:not(.keep)")?.dataset.sha256 || null,
    })),
    archives: [...document.querySelectorAll("#archives li")].map((li) => ({
      name: li.dataset.name,
      problem: li.dataset.problem || null,
      text: li.textContent,
    })),
    all: document.querySelector("#download-all").hidden
      ? null
      : { name: document.querySelector("#download-all").dataset.name },
    focus: document.activeElement?.id || document.activeElement?.tagName,
    marked: [...document.querySelectorAll("#results tbody tr.shown")].map((tr) => tr.dataset.name),
    command: document.querySelector("#command").textContent,
  }));
}

// A download that does not come (the page made none) is a failed check
// of whoever asked for it: no name, no bytes.
async function downloadOf(selector) {
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 15000 }).catch(() => null), page.click(selector, { timeout: 15000 }).catch(() => null)]);
  if (!download) return { name: null, bytes: Buffer.alloc(0) };
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}
// The hooks of #totals, and its text.
const totalsOnPage = () =>
  page.evaluate(() => {
    const { dataset, textContent } = document.querySelector("#totals");
    const keys = ["wads", "completed", "refused", "refusedBytes", "notRun", "notRunBytes", "inputBytes", "outputBytes", "seconds"];
    return { ...Object.fromEntries(keys.map((k) => [k, dataset[k]])), text: textContent };
  });
const rowLink = (name) => `#results tr[data-name="${name.replace(/"/g, '\\"')}"] a[download]:not(.keep)`;

// The members of a ZIP archive in order: name, bytes (inflated), and
// their headers as they lie (tests/browser/zip_writer.mjs).
// A download that is no ZIP has none (and fails the checks of them).
const zipMembers = (bytes) => {
  try {
    return readZip(bytes).members.map((m) => ({ ...m, bytes: m.content }));
  } catch {
    return [];
  }
};

// Three WADs at once, one of them refused; each row's download, and
// Download all, against the native program.
{
  const three = [sample, classicFlats, freedoom2];
  await setSwitches(["+rb", "+pb"]);
  await page.setInputFiles("#input", three);
  const got = await batchResult(() => page.click("#run"));
  check(got.state === "done", "three WADs: the run ends", `  ${got.state} ${got.status}`);
  sameText(
    got.rows.map((r) => r.name).join("\n"),
    three.map((p) => basename(p)).join("\n"),
    "three WADs: one row each, in the order chosen",
  );
  check(
    got.marked.length === 1 && got.command.replace(/'/g, "").startsWith(`tarvelin ${got.marked[0]} `),
    "three WADs: the row whose command line and console are shown is marked, and it alone",
    `  marked ${JSON.stringify(got.marked)}, command ${got.command}`,
  );
  const outputs = [];
  for (const path of three) {
    const name = basename(path);
    const native = runNative(path, ["+rb", "+pb"]);
    const row = got.rows.find((r) => r.name === name) || {};
    check(
      row.status === String(native.status) && row.text.includes(`${native.status}: ${runMeaning(native.status, explainRun({ ...native, args: ["+rb", "+pb"] }))}`),
      `three WADs: ${name} has the native exit status ${native.status} and its meaning`,
      `  ${JSON.stringify(row)}`,
    );
    if (native.status === 0) {
      outputs.push({ name: outputNameOf(name), bytes: native.output });
      check(row.sha256 === sha256(native.output), `three WADs: ${name}'s link has the native output's SHA-256`, `  ${row.sha256}`);
      const saved = readFileSync(path).length - native.output.length;
      check(
        row.text.includes(savedText(saved, readFileSync(path).length)),
        `three WADs: ${name}'s row shows the bytes and % saved`,
        `  ${row.text}`,
      );
      const d = await downloadOf(rowLink(name));
      check(
        d.name === outputNameOf(name) && d.bytes.equals(native.output),
        `three WADs: ${name}'s download is the native output, byte for byte`,
        `  ${d.name} ${d.bytes.length} bytes, native ${native.output.length}`,
      );
    } else {
      check(row.refusal === "marker-syntax" && row.link === null, `three WADs: ${name} is refused for its markers, without a download`, `  ${JSON.stringify(row)}`);
      check(row.text.includes("the WAD's marker syntax was refused"), `three WADs: ${name}'s row says why it was refused`, `  ${row.text}`);
    }
  }
  check(got.status.startsWith("3 WADs: 2 completed, 1 refused"), "three WADs: the status counts them", `  ${got.status}`);
  check(got.focus === "download-all", "three WADs: the focus goes to Download all", `  ${got.focus}`);
  if (check(got.all !== null, "three WADs: Download all is offered")) {
    const d = await downloadOf("#download-all");
    const members = zipMembers(d.bytes);
    sameText(
      members.map((m) => m.name).join("\n"),
      outputs.map((o) => o.name).join("\n"),
      "Download all: one member per completed run, named -tidy",
    );
    for (const o of outputs) {
      const m = members.find((x) => x.name === o.name);
      check(m && m.bytes.equals(o.bytes), `Download all: ${o.name} is the native output, byte for byte`);
    }
    check(d.name === "tarvelin-tidy.zip", "Download all: named tarvelin-tidy.zip", `  ${d.name}`);
  }
  await shot("batch");
}

// The batch at a glance: a WAD chosen twice runs once, with a note; the
// progress while it runs (k of N, and what a completed run's output is
// going through after the program's end); #totals against the native
// runs; the refused rows alone, by reason; #rerun-is, which runs exactly
// the WADs refused for marker syntax again with +is, their rows getting
// the new results and the others staying as they were.
{
  const twiceDir = join(fixtures, "again");
  mkdirSync(twiceDir, { recursive: true });
  const sampleAgain = join(twiceDir, "sample.wad");
  writeFileSync(sampleAgain, readFileSync(sample));
  const moreFlats = fixture("more flats.wad", wad([["FF_START", Buffer.alloc(0)], ["FLAT9", Buffer.alloc(4096, 9)], ["F_END", Buffer.alloc(0)]]));
  const chosen = [sample, classicFlats, empty, freedoom2, sampleAgain, notWad, moreFlats];
  const distinct = chosen.filter((p) => p !== sampleAgain);
  await setSwitches([]);
  await page.setInputFiles("#input", chosen);
  // The files of one name and size are compared before Run can be pressed.
  await page.waitForFunction(() => !document.querySelector("#run").disabled, null, { timeout: 10000 }).catch(() => {});
  const note = await page.evaluate(() => !document.querySelector("#twice").hidden && document.querySelector("#twice").textContent);
  check(note === "sample.wad was chosen twice: it runs once.", "a file chosen twice: a note", `  ${note}`);
  await page.evaluate(() => {
    window.progressSeen = [];
    window.stagesSeen = new Set();
    const p = document.querySelector("#progress");
    const text = document.querySelector("#progress-text");
    new MutationObserver(() => window.progressSeen.push([p.value, p.max, text.textContent])).observe(p.parentNode, { attributes: true, childList: true, subtree: true, characterData: true });
    new MutationObserver(() => {
      for (const td of document.querySelectorAll("#results td.state")) {
        const m = /^running: (.*)$/.exec(td.textContent);
        if (m) window.stagesSeen.add(m[1]);
      }
    }).observe(document.querySelector("#results"), { childList: true, subtree: true, characterData: true });
  });
  const got = await batchResult(() => page.click("#run"));
  sameText(got.rows.map((r) => r.name).join("\n"), distinct.map((p) => basename(p)).join("\n"), "a file chosen twice: one row");
  const seen = await page.evaluate(() => ({ progress: window.progressSeen, stages: [...window.stagesSeen], hidden: document.querySelector("#progress-line").hidden }));
  const last = seen.progress.filter(([, max]) => max === distinct.length).map(([v, , t]) => `${v} ${t}`);
  check(
    last.includes(`0 0 of ${distinct.length}`) && last.some((x) => /^[1-5] [1-5] of 6$/.test(x)) && seen.hidden,
    "#progress: WADs done of all, k of N, while the batch runs",
    `  ${JSON.stringify(last.slice(0, 12))}`,
  );
  check(
    ["hashing the output", "summarising the output", "handing the output over"].every((x) => seen.stages.includes(x)),
    "a completed run says what its output goes through after the program's end",
    `  ${JSON.stringify(seen.stages)}`,
  );
  const natives = distinct.map((p) => runNative(p, []));
  const completed = natives.filter((n) => n.status === 0);
  const totals = await totalsOnPage();
  const sizeOf = (p) => readFileSync(p).length;
  const firstSeconds = Number(totals.seconds);
  sameText(
    JSON.stringify({ ...totals, text: undefined, seconds: undefined }),
    JSON.stringify({
      wads: String(distinct.length),
      completed: String(completed.length),
      refused: String(distinct.length - completed.length),
      refusedBytes: String(distinct.filter((p, i) => natives[i].status !== 0).reduce((n, p) => n + sizeOf(p), 0)),
      notRun: "0",
      notRunBytes: "0",
      inputBytes: String(distinct.filter((p, i) => natives[i].status === 0).reduce((n, p) => n + sizeOf(p), 0)),
      outputBytes: String(completed.reduce((n, r) => n + r.output.length, 0)),
    }),
    "#totals: bytes in and out over the completed WADs, the refused apart, as the native runs make them",
  );
  check(/WADs6completed2refused4bytes in.*bytes out.*bytes saved.*time\d+\.\d\d s/.test(totals.text), "#totals in words", `  ${totals.text}`);
  const summed = await page.evaluate(() => JSON.parse(document.querySelector("#summary").dataset.figures));
  check(
    summed.inputBytes === completed.reduce((n, r, i) => n + readFileSync(distinct[natives.indexOf(r)]).length, 0) &&
      summed.outputBytes === completed.reduce((n, r) => n + r.output.length, 0),
    "the summary sums the completed runs of the batch",
    `  ${summed.inputBytes} ${summed.outputBytes}`,
  );
  // A row's own summary and console, from its row.
  await page.click(`#results tr[data-name="freedoom2.wad"] button`);
  const own = await page.evaluate(() => ({
    summary: !document.querySelector("#row-summary").hidden && document.querySelector("#row-summary h2").textContent,
    console: document.querySelector("#console").textContent.includes("freedoom2.wad"),
  }));
  check(own.summary === "Summary: freedoom2.wad" && own.console, "a row's own summary and console open from its row", `  ${JSON.stringify(own)}`);
  // The refused alone, by reason.
  await page.check("#refused-only");
  const alone = await page.evaluate(() => ({
    rows: [...document.querySelectorAll("#results tr[data-name]")].filter((tr) => !tr.hidden).map((tr) => tr.dataset.name),
    groups: document.querySelector("#refusal-groups").textContent,
  }));
  sameText(alone.rows.join("\n"), ["classic flats.wad", "more flats.wad", "notes.txt", "empty"].join("\n"), "the refused rows alone, by reason");
  check(/^Refused: the WAD's marker syntax was refused \(2\); the file is not a WAD \(1\); the WAD is empty or cut short \(1\)/.test(alone.groups), "the reasons, with their counts", `  ${alone.groups}`);
  await page.uncheck("#refused-only");
  const before = Object.fromEntries(got.rows.map((r) => [r.name, r]));
  const hrefs = await page.$$eval("#results tr[data-name] a[download]:not(.keep)", (as) => as.map((a) => a.href));
  const offer = await page.evaluate(() => !document.querySelector("#rerun-is").hidden && document.querySelector("#rerun-is").textContent);
  check(offer === "Run the 2 WADs refused for marker syntax again with +is", "#rerun-is names how many", `  ${offer}`);
  const again = await batchResult(() => page.click("#rerun-is"));
  for (const r of again.rows) {
    const i = distinct.findIndex((p) => basename(p) === r.name);
    if (["classic flats.wad", "more flats.wad"].includes(r.name)) {
      const native = runNative(distinct[i], ["+is"]);
      check(r.status === "0" && r.sha256 === sha256(native.output), `#rerun-is: ${r.name} gets the result of +is`, `  ${JSON.stringify(r)}`);
    } else {
      check(r.status === before[r.name].status && r.sha256 === before[r.name].sha256, `#rerun-is: ${r.name} stays as it was`, `  ${JSON.stringify(r)}`);
    }
  }
  // The others were not run again: their command lines are as they were;
  // those run again have +is in theirs, and the switch is stays as it was
  // for the next run.
  for (const other of ["notes.txt", "empty", "sample.wad"]) {
    await page.click(`#results tr[data-name="${other}"] button`);
    const line = await page.textContent("#command");
    check(!/\+is/.test(line), `#rerun-is: ${other} was not run again`, `  ${line}`);
  }
  for (const rerun of ["classic flats.wad", "more flats.wad"]) {
    await page.click(`#results tr[data-name="${rerun}"] button`);
    const line = await page.textContent("#command");
    check(/ \+is$/.test(line), `#rerun-is: ${rerun}'s command line has +is`, `  ${line}`);
  }
  check(!(await page.isChecked("#switches input[name=is]")), "#rerun-is: the switch is stays off, as the next run will use it");
  // The time is the whole batch's: its first run and the rerun.
  const rerunTotals = await totalsOnPage();
  const rerunSeconds = Number(/\((\d+\.\d\d) s\)/.exec(again.status)?.[1]);
  check(
    Number(rerunTotals.seconds) > firstSeconds && Math.abs(Number(rerunTotals.seconds) - rerunSeconds) < 0.006 &&
      rerunTotals.text.endsWith(`time${rerunSeconds.toFixed(2)} s`),
    "#rerun-is: the time is the batch's, its first run and the rerun",
    `  first ${firstSeconds}, now ${rerunTotals.seconds}, status ${again.status}, ${rerunTotals.text}`,
  );
  const hrefsAfter = await page.$$eval("#results tr[data-name] a[download]:not(.keep)", (as) => as.map((a) => a.href));
  check(hrefs.every((h) => hrefsAfter.includes(h)), "#rerun-is: the other rows' downloads stay");
  check(/^6 WADs: 4 completed, 2 refused/.test(again.status) && again.rows.length === 6, "#rerun-is: the batch's status counts the new results", `  ${again.status}`);
  const after = await page.evaluate(() => ({ ...document.querySelector("#totals").dataset, rerun: document.querySelector("#rerun-is").hidden }));
  check(after.completed === "4" && after.refused === "2" && after.rerun, "#rerun-is: the totals again, and no offer left", `  ${JSON.stringify(after)}`);
  await setSwitches([]);
}

// A folder: its WADs at any depth, by their paths; other files left out.
{
  const top = join(fixtures, "My WADs");
  mkdirSync(join(top, "sub"), { recursive: true });
  writeFileSync(join(top, "a.wad"), readFileSync(sample));
  writeFileSync(join(top, "sub", "B.WAD"), readFileSync(classicFlats));
  writeFileSync(join(top, "notes.txt"), "notes\n");
  await setSwitches([]);
  await page.setInputFiles("#folder", top);
  const got = await batchResult(() => page.click("#run"));
  sameText(
    got.rows.map((r) => `${r.name} ${r.status}`).sort().join("\n"),
    ["My WADs/a.wad 0", "My WADs/sub/B.WAD 1"].join("\n"),
    "a folder: one row per WAD at any depth, by its path",
  );
  const native = runNative(join(top, "a.wad"), []);
  const row = got.rows.find((r) => r.name === "My WADs/a.wad") || {};
  check(row.sha256 === sha256(native.output), "a folder: the output is the native one");
  // A choice in either chooser clears the other.
  const counts = () =>
    page.evaluate(() => [document.querySelector("#input").files.length, document.querySelector("#folder").files.length]);
  await page.setInputFiles("#input", sample);
  sameText(String(await counts()), "1,0", "a file chosen after a folder clears the folder chooser");
  await page.setInputFiles("#folder", top);
  sameText(String(await counts()), "0,3", "a folder chosen after a file clears the file chooser");
}

// Every output under a name of its own. Two MAP01.wad from two folders
// (and a PK3 in one of them): their rows, their own downloads (the folders
// in the name: a_MAP01-tidy.wad) and Download all (the folders kept:
// a/MAP01-tidy.wad, b/mod-tidy.pk3) are their own, each the native output.
// Two different MAP01.wad chosen without a folder: the second is numbered
// (MAP01-tidy (2).wad). The batch's log holds every row's console.
{
  const top = join(fixtures, "episode");
  for (const sub of ["a", "b"]) mkdirSync(join(top, sub), { recursive: true });
  const mapA = wad([["MAP01", Buffer.alloc(0)], ["THINGS", Buffer.alloc(40, 1)], ["DEMO1", Buffer.alloc(300, 2)], ["DEMO1", Buffer.alloc(300, 2)]]);
  const mapB = wad([["MAP01", Buffer.alloc(0)], ["THINGS", Buffer.alloc(60, 3)], ["TEXT", Buffer.alloc(101, 4)], ["TEXT", Buffer.alloc(7, 5)]]);
  writeFileSync(join(top, "a", "MAP01.wad"), mapA);
  writeFileSync(join(top, "b", "MAP01.wad"), mapB);
  writeFileSync(join(top, "b", "mod.pk3"), zipBytes([{ name: "maps/MAP01.wad", data: mapA, level: 6, date: new Date(2024, 4, 1) }]));
  await setSwitches([]);
  await page.setInputFiles("#folder", top);
  const got = await batchResult(() => page.click("#run"));
  const own = got.rows.filter((r) => !r.archive);
  sameText(own.map((r) => `${r.name} ${r.link}`).join("\n"), "episode/a/MAP01.wad episode_a_MAP01-tidy.wad\nepisode/b/MAP01.wad episode_b_MAP01-tidy.wad", "two MAP01.wad from two folders: rows and downloads of their own");
  const texts = await page.$$eval("#results tbody th.name", (ths) => ths.map((th) => th.textContent));
  check(texts.includes("episode/a/MAP01.wad") && texts.includes("episode/b/MAP01.wad"), "two MAP01.wad from two folders: each row shows its folders", `  ${JSON.stringify(texts)}`);
  const archiveLink = await page.evaluate(() => document.querySelector('#archives li[data-name="episode/b/mod.pk3"] a[download]:not(.keep)')?.getAttribute("download"));
  check(archiveLink === "episode_b_mod-tidy.pk3", "a PK3 in a folder: its own download keeps its folders in its name", `  ${archiveLink}`);
  const natives = { a: runNative(join(top, "a", "MAP01.wad"), []), b: runNative(join(top, "b", "MAP01.wad"), []) };
  for (const sub of ["a", "b"]) {
    const d = await downloadOf(rowLink(`episode/${sub}/MAP01.wad`));
    check(
      d.name === `episode_${sub}_MAP01-tidy.wad` && d.bytes.equals(natives[sub].output),
      `two MAP01.wad from two folders: ${sub}'s download is its own native output under its own name`,
      `  ${d.name} ${d.bytes.length} bytes`,
    );
  }
  if (check(got.all && got.all.name === "tarvelin-tidy.zip", "two MAP01.wad from two folders: Download all is offered", `  ${JSON.stringify(got.all)} ${got.status}`)) {
    const d = await downloadOf("#download-all");
    const members = zipMembers(d.bytes);
    sameText(
      members.map((m) => m.name).join("\n"),
      ["episode/a/MAP01-tidy.wad", "episode/b/MAP01-tidy.wad", "episode/b/mod-tidy.pk3"].join("\n"),
      "Download all: the WADs and the archive under their folder paths",
    );
    check(members[0]?.bytes.equals(natives.a.output) && members[1]?.bytes.equals(natives.b.output), "Download all: each MAP01-tidy.wad is its own native output");
    const inner = members[2] && readZip(members[2].bytes).members;
    check(inner && inner[0].name === "maps/MAP01.wad" && inner[0].content.equals(natives.a.output), "Download all: the archive's -tidy archive, its WAD the native output");
  }
  // Save log in a batch: every row's console, each after a line naming it.
  await page.waitForSelector("#save-log:not([hidden])", { timeout: 5000 }).catch(() => {});
  const saved = await downloadOf("#save-log");
  const log = saved.bytes.toString("utf8");
  const rowsShown = got.rows.map((r) => (r.archive ? `${r.archive}: ${r.name}` : r.name));
  check(
    saved.name === "tarvelin-batch.log" && rowsShown.every((name, i) => log.includes(`==== ${i + 1} of ${rowsShown.length}: ${name} (0: the run completed)`)),
    "Save log in a batch: one part per row, named",
    `  ${saved.name}: ${log.split("\n").filter((l) => l.startsWith("====")).join(" | ")}`,
  );
  for (const sub of ["a", "b"])
    check(log.includes(withoutBanner(natives[sub].stdout)), `Save log in a batch: ${sub}/MAP01.wad's whole console`);

  // Two different MAP01.wad chosen without their folders.
  await page.setInputFiles("#input", [join(top, "a", "MAP01.wad"), join(top, "b", "MAP01.wad")]);
  await page.waitForFunction(() => !document.querySelector("#run").disabled, null, { timeout: 10000 }).catch(() => {});
  const two = await batchResult(() => page.click("#run"));
  const shown = await page.$$eval("#results tbody th.name", (ths) => ths.map((th) => th.textContent));
  sameText(
    two.rows.map((r, i) => `${shown[i]} ${r.link}`).join("\n"),
    "MAP01.wad MAP01-tidy.wad\nMAP01.wad (2) MAP01-tidy (2).wad",
    "two MAP01.wad without a folder: the second numbered, in its row and its download",
  );
  const d1 = await downloadOf(`#results tbody tr:nth-child(1) a[download]:not(.keep)`);
  const d2 = await downloadOf(`#results tbody tr:nth-child(2) a[download]:not(.keep)`);
  check(d1.name === "MAP01-tidy.wad" && d1.bytes.equals(natives.a.output) && d2.name === "MAP01-tidy (2).wad" && d2.bytes.equals(natives.b.output), "two MAP01.wad without a folder: each download its own output", `  ${d1.name} ${d2.name}`);
  if (check(two.all !== null, "two MAP01.wad without a folder: Download all is offered", `  ${two.status}`)) {
    const d = await downloadOf("#download-all");
    const members = zipMembers(d.bytes);
    check(
      members.map((m) => m.name).join(",") === "MAP01-tidy.wad,MAP01-tidy (2).wad" && members[0].bytes.equals(natives.a.output) && members[1].bytes.equals(natives.b.output),
      "two MAP01.wad without a folder: Download all holds both, under their own names",
      `  ${members.map((m) => m.name)} ${await page.textContent("#status")}`,
    );
  }
  await shot("same-names");
}

// A folder with no WAD, ZIP or PK3 in it is said so.
{
  const top = join(fixtures, "no wads");
  mkdirSync(top, { recursive: true });
  writeFileSync(join(top, "notes.txt"), "notes\n");
  writeFileSync(join(top, "map.png"), "png\n");
  await page.setInputFiles("#folder", top);
  const said = await page.evaluate(() => ({ status: document.querySelector("#status").textContent, run: document.querySelector("#run").disabled }));
  check(
    said.status === "No WAD, ZIP or PK3 in the folder chosen (2 files in it, none of them .wad, .zip or .pk3): choose another folder, or the files themselves." && said.run,
    "a folder with no WAD: a message, and nothing to run",
    `  ${JSON.stringify(said)}`,
  );
}

// Totals after a Cancel: the WADs completed (bytes in and out over them),
// the refused and those not run counted apart, each with their bytes; and
// Download all offers what was done.
{
  const dir = join(fixtures, "cancel");
  mkdirSync(dir, { recursive: true });
  const lumps = [];
  for (let i = 0; i < 1500; i++) lumps.push([`L${i}`, Buffer.alloc(600 + (i % 7), i & 0xff)]);
  const good = wad([...lumps, ["L7", Buffer.alloc(600, 7)]]);
  const bad = readFileSync(classicFlats);
  const paths = [];
  for (let i = 0; i < 48; i++) {
    const path = join(dir, `run ${String(i).padStart(2, "0")}.wad`);
    writeFileSync(path, i % 6 === 1 ? bad : good);
    paths.push(path);
  }
  const nativeGood = runNative(paths[0], []);
  await setSwitches([]);
  await page.setInputFiles("#input", paths);
  await page.waitForFunction(() => !document.querySelector("#run").disabled, null, { timeout: 10000 }).catch(() => {});
  const got = await batchResult(async () => {
    await page.click("#run");
    await page.waitForFunction(() => document.querySelectorAll("#results tr[data-status='1']").length >= 1 && document.querySelectorAll("#results tr[data-status='0']").length >= 1, null, { timeout: 60000, polling: 5 }).catch(() => {});
    await page.click("#cancel");
  });
  const t = await totalsOnPage();
  const ok = got.rows.filter((r) => r.status === "0");
  const refused = got.rows.filter((r) => r.status && r.status !== "0");
  const notRun = got.rows.filter((r) => !r.status);
  const size = (name) => readFileSync(join(dir, name)).length;
  check(got.state === "cancelled" && ok.length && refused.length && notRun.length, "a Cancel: WADs completed, refused and not run", `  ${ok.length} ${refused.length} ${notRun.length} ${got.state}`);
  sameText(
    JSON.stringify({ ...t, text: undefined, seconds: undefined }),
    JSON.stringify({
      wads: "48",
      completed: String(ok.length),
      refused: String(refused.length),
      refusedBytes: String(refused.reduce((n, r) => n + size(r.name), 0)),
      notRun: String(notRun.length),
      notRunBytes: String(notRun.reduce((n, r) => n + size(r.name), 0)),
      inputBytes: String(ok.reduce((n, r) => n + size(r.name), 0)),
      outputBytes: String(ok.length * nativeGood.output.length),
    }),
    "a Cancel: #totals over the completed WADs, the refused and the not run apart",
  );
  check(/not run\d+/.test(t.text) && new RegExp(`^Run cancelled\\. ${ok.length} of 48 WADs completed, ${refused.length} refused, ${notRun.length} not run\\.$`).test(got.status), "a Cancel: the totals and the status say what was not run", `  ${t.text} | ${got.status}`);
  if (check(got.all !== null, "a Cancel: Download all offers what was done", `  ${got.status}`)) {
    const d = await downloadOf("#download-all");
    const members = zipMembers(d.bytes);
    sameText(members.map((m) => m.name).join("\n"), ok.map((r) => outputNameOf(r.name)).join("\n"), "a Cancel: Download all holds each output done");
    check(members.every((m) => m.bytes.equals(nativeGood.output)), "a Cancel: each output in Download all is the native one");
  }
  await shot("cancelled");
}

// A ZIP archive: a WAD, a text file, a WAD in a folder (its extension in
// capitals), a folder and a refused WAD; stored and deflated members,
// times, extra fields and comments of their own.
const when = (day) => new Date(2024, 4, day, 13, 14, 16);
const readme = Buffer.from("My maps.\r\nPlay them in order.\n".repeat(20));
const zipped = [
  { name: "first.wad", data: readFileSync(sample), method: 0, date: when(1) },
  { name: "readme.txt", data: readme, date: when(2), extra: unixTimeField(when(2)), comment: "read me" },
  { name: "maps/Deep/SUB.WAD", data: readFileSync(sample), level: 6, date: when(3) },
  { name: "maps/", data: Buffer.alloc(0), method: 0, date: when(4) },
  { name: "maps/classic.wad", data: readFileSync(classicFlats), level: 6, date: when(5) },
];
const archive = fixture("My Maps.zip", zipBytes(zipped));

// Runs one archive on the page; gives the results, the archive's line
// and, when it offers one, its -tidy archive as downloaded.
async function runArchive(path, args = []) {
  await setSwitches(args);
  await page.setInputFiles("#input", path);
  const got = await batchResult(() => page.click("#run"));
  const line = await page.evaluate(() => {
    const li = document.querySelector("#archives li");
    const a = li?.querySelector("a[download]:not(.keep)");
    return li && { ...li.dataset, text: li.textContent, link: a?.getAttribute("download") || null, sha256: a?.dataset.sha256 || null };
  });
  const tidy = line && line.link ? await downloadOf("#archives li a[download]:not(.keep)") : null;
  return { got, line, tidy };
}

// The -tidy archive against the original: every member in order, each
// WAD that the native program rewrites as its output (deflated at least
// as tightly as zlib's level 9), every other member's local header, data
// and central record byte for byte.
function checkTidy(label, original, tidy, args = []) {
  const before = readZip(original).members;
  const after = readZip(tidy).members;
  sameText(after.map((m) => m.name).join("\n"), before.map((m) => m.name).join("\n"), `${label}: every member, in the archive's order`);
  for (const a of before) {
    const b = after.find((m) => m.name === a.name);
    if (!b) continue;
    const native = isWad(a.name) ? runNative(fixture(basename(a.name), a.content), args) : null;
    if (native && native.status === 0 && !native.output.equals(a.content)) {
      const level9 = deflateRawSync(native.output, { level: 9 }).length;
      check(b.content.equals(native.output), `${label}: ${a.name} is the native output`, `  ${b.content.length} bytes, native ${native.output.length}`);
      check(b.compressedSize <= level9, `${label}: ${a.name} is deflated at least as tightly as zlib's level 9`, `  ${b.compressedSize} bytes, level 9 ${level9}`);
      check(b.time === a.time && b.date === a.date && b.attrs === a.attrs, `${label}: ${a.name} keeps its time and attributes`);
    } else {
      check(
        b.local.equals(a.local) && b.data.equals(a.data) && b.central.equals(a.central),
        `${label}: ${a.name} is copied as it was (local header, data, central record)`,
        `  ${b.local.length}+${b.data.length} bytes, was ${a.local.length}+${a.data.length}`,
      );
    }
  }
}
const isWad = (name) => /\.wad$/i.test(name);

{
  const { got, line, tidy } = await runArchive(archive);
  const wads = zipped.filter((m) => isWad(m.name));
  sameText(
    got.rows.map((r) => r.name).join("\n"),
    wads.map((m) => m.name).join("\n"),
    "a ZIP: one row per WAD inside it, at any depth and in any case, by its path",
  );
  check(got.all && got.all.name === "My Maps-tidy.zip", "a ZIP: Download all is My Maps-tidy.zip", `  ${JSON.stringify(got.all)}`);
  check(
    got.rows.every((r) => r.archive === "My Maps.zip" && r.text.startsWith(`My Maps.zip ${r.name}`)),
    "a ZIP: each row carries its archive, shown with the member's path",
    `  ${JSON.stringify(got.rows.map((r) => [r.archive, r.text.slice(0, 40)]))}`,
  );
  const refused = got.rows.find((r) => r.name === "maps/classic.wad") || {};
  check(refused.status === "1" && /kept as it was/.test(refused.text), "a ZIP: the refused WAD's row says it is kept as it was", `  ${refused.text}`);
  for (const m of wads) {
    const native = runNative(fixture(basename(m.name), m.data), []);
    const row = got.rows.find((r) => r.name === m.name) || {};
    if (native.status === 0) check(row.sha256 === sha256(native.output), `a ZIP: ${m.name}'s link has the native output's SHA-256`);
  }
  const size = readFileSync(archive).length;
  check(
    line && line.inputBytes === String(size) && tidy && line.outputBytes === String(tidy.bytes.length) &&
      line.text.includes(`My Maps.zip: 2 of 3 WADs rewritten (1 refused, kept as it was), 2 other members copied as they are. `) &&
      line.text.includes(`${size} bytes`) && line.text.includes(`${tidy.bytes.length} bytes`),
    "a ZIP: its line says what became of its members, with both sizes",
    `  ${JSON.stringify(line)}`,
  );
  if (check(tidy && tidy.name === "My Maps-tidy.zip" && sha256(tidy.bytes) === line.sha256, "a ZIP: its -tidy.zip is offered, with its SHA-256")) {
    checkTidy("the -tidy.zip", readFileSync(archive), tidy.bytes);
    const d = await downloadOf("#download-all");
    check(d.bytes.equals(tidy.bytes), "a ZIP: Download all is its -tidy.zip");
  }
  await shot("zip");
  // #rerun-is on the archive's WAD refused for its marker syntax: its row
  // gets the result of +is, the other rows stay, and the -tidy.zip is made
  // again with it, every other member still copied as it was.
  const offer = await page.evaluate(() => !document.querySelector("#rerun-is").hidden && document.querySelector("#rerun-is").textContent);
  check(offer === "Run the WAD refused for marker syntax again with +is", "a ZIP: #rerun-is offers its refused WAD", `  ${offer}`);
  const again = await batchResult(() => page.click("#rerun-is"));
  const classic = runNative(fixture("classic.wad", readFileSync(classicFlats)), ["+is"]);
  const rerun = again.rows.find((r) => r.name === "maps/classic.wad") || {};
  check(
    rerun.status === "0" && rerun.archive === "My Maps.zip" && rerun.sha256 === sha256(classic.output),
    "a ZIP: #rerun-is gives its refused WAD the result of +is",
    `  ${JSON.stringify(rerun)}`,
  );
  check(
    ["first.wad", "maps/Deep/SUB.WAD"].every((n) => (again.rows.find((r) => r.name === n) || {}).sha256 === (got.rows.find((r) => r.name === n) || {}).sha256),
    "a ZIP: #rerun-is leaves its other WADs as they were",
  );
  check(
    again.archives.length === 1 && /My Maps\.zip: 3 of 3 WADs rewritten, 2 other members copied as they are\. /.test(again.archives[0].text),
    "a ZIP: after #rerun-is its one line counts the WAD rewritten",
    `  ${JSON.stringify(again.archives)}`,
  );
  const tidyAgain = await downloadOf("#archives li a[download]:not(.keep)");
  checkTidy("the -tidy.zip after #rerun-is", readFileSync(archive), tidyAgain.bytes, ["+is"]);
  await setSwitches([]);
}

// A PK3, and a ZIP under a name of its own (an Eternity .pke), known as
// archives by their first bytes; each gives NAME-tidy with its own
// extension.
{
  const members = [
    { name: "MAPINFO", data: Buffer.from('map MAP01 "Entryway"\n'), date: when(8) },
    { name: "maps/MAP01.wad", data: readFileSync(sample), date: when(9) },
    { name: "maps/MAP02.wad", data: readFileSync(classicFlats), date: when(10) },
  ];
  for (const name of ["mymod.pk3", "mymod.pke"]) {
    const path = fixture(name, zipBytes(members));
    const { got, line, tidy } = await runArchive(path);
    const out = outputNameOf(name);
    sameText(got.rows.map((r) => `${r.name} ${r.status}`).join("\n"), "maps/MAP01.wad 0\nmaps/MAP02.wad 1", `${name}: its WADs are run`);
    check(tidy && tidy.name === out, `${name}: ${out} is offered`, `  ${JSON.stringify(line)}`);
    if (tidy) checkTidy(out, readFileSync(path), tidy.bytes);
  }
}

// An archive in which no WAD is rewritten (one already tidy, one
// refused): no -tidy archive, and its line says that nothing changed.
{
  const tidyWad = runNative(sample, []).output;
  const path = fixture("unchanged.zip", zipBytes([
    { name: "tidy.wad", data: tidyWad, date: when(11) },
    { name: "classic.wad", data: readFileSync(classicFlats), date: when(12) },
  ]));
  const { got, line } = await runArchive(path);
  check(
    got.rows.length === 2 && line && line.link === null && line.unchanged === "" && !line.problem &&
      /0 of 2 WADs rewritten \(1 already tidy, 1 refused, kept as they were\).*Nothing in it changed, so there is no unchanged-tidy\.zip/.test(line.text),
    "nothing rewritten: no -tidy.zip, and the line says that nothing changed",
    `  ${JSON.stringify(line)}`,
  );
  check(got.all === null, "nothing rewritten: no Download all", `  ${JSON.stringify(got.all)}`);
}

// Archives that cannot be run, each with its own sentence: one without a
// WAD, one with an archive inside, a damaged member (stored and
// deflated), one cut short, a damaged central directory, sizes that
// disagree, and one whose member declares more than the page can hold
// (refused before it is inflated: its data is not even there).
{
  const good = zipBytes(zipped);
  const crcOf = (name) => readZip(good).members.find((m) => m.name === name).crc;
  const damagedMember = (name) => zipBytes(zipped.map((m) => (m.name === name ? { ...m, crc: crcOf(name) ^ 1 } : m)));
  const directoryAt = (b) => b.readUInt32LE(b.lastIndexOf(Buffer.from([0x50, 0x4b, 5, 6])) + 16);
  const cases = [
    ["texts.zip", zipBytes([{ name: "a.txt", data: readme, date: when(6) }]), "no-wad", /holds no WAD/],
    ["nested.zip", zipBytes([{ name: "a.txt", data: readme }, { name: "inner.zip", data: good }]), "archive-inside", /holds an archive inside \(inner\.zip\): open it first/],
    ["mm_allup.zip", damagedMember("first.wad"), "damaged", /^mm_allup\.zip: first\.wad: its CRC does not match: the archive is damaged/],
    ["deflated.zip", damagedMember("readme.txt"), "damaged", /readme\.txt: its CRC does not match: the archive is damaged/],
    ["cut.zip", Buffer.concat([good.subarray(0, 200), Buffer.alloc(50, 0x55)]), "truncated", /cut\.zip is cut short/],
    ["directory.zip", (() => { const b = Buffer.from(good); b[directoryAt(b)] ^= 0xff; return b; })(), "directory", /its central directory.* is damaged/],
    ["sizes.zip", zipBytes(zipped.map((m) => (m.name === "readme.txt" ? { ...m, size: readme.length + 5 } : m))), "sizes", /readme\.txt: its sizes disagree/],
    ["huge.zip", zipBytes([{ name: "huge.wad", data: Buffer.from("PWAD"), method: 0, size: 0xfffffff0 }]), "too-large", /huge\.wad declares 4294967280 bytes, more than this page can hold/],
  ];
  for (const [name, bytes, problem, text] of cases) {
    const path = fixture(name, bytes);
    await setSwitches([]);
    await page.setInputFiles("#input", path);
    const got = await batchResult(() => page.click("#run"));
    const note = got.archives[0] || {};
    check(
      got.rows.length === 0 && note.name === name && note.problem === problem && text.test(note.text),
      `${name}: no run, and the message says why (${problem})`,
      `  ${JSON.stringify(got.archives)} ${got.rows.length} rows`,
    );
    check(text.test(got.status), `${name}: the status says it too`, `  ${got.status}`);
    check(got.all === null, `${name}: nothing to download`);
  }
}

// ------------------------------------------------------------ refusals

const nativeUsage = withoutBanner(usageScreen);

// Every way a run on the page can end refused (the shared cases of the
// refusal table), with the row it must choose; exit status 3 cannot be
// reached by any input. A case that the native program meets only under a
// limit of its own (native), or whose console differs between the two
// builds, is checked on the page alone, with the standard error it gives.
{
  let helpSeen = false;
  const refusalDir = join(fixtures, "refusals");
  mkdirSync(refusalDir, { recursive: true });
  const cases = REFUSAL_CASES.filter((c) => c.page !== false).map((c) => {
    const path = join(refusalDir, c.name);
    writeFileSync(path, c.bytes());
    return [path, c.args, c.row, c];
  });
  for (const [path, args, id, c] of cases) {
    const shown = await runOnPage(path, args);
    let native;
    let label = `${basename(path)} ${args.join(" ")}`.trim();
    // The marker-nesting case stops at another marker in each build (their
    // pointers differ in size), with the same message.
    if (c.native || id === "marker-nesting") {
      native = { stderr: c.stderr || "" };
      if (c.stderr) sameText(shown.stderr, c.stderr, `${label}: standard error`);
    } else ({ native, label } = compare("refused", path, args, shown));
    const explained = await page.evaluate(() => ({
      text: document.querySelector("#advice-text").textContent,
      help: !document.querySelector("#show-help").hidden,
      row: document.querySelector("#results tbody tr")?.dataset.refusal,
      why: document.querySelector("#results tbody tr td.state .why")?.textContent,
    }));
    check(
      shown.advice && shown.refusal === id && explained.row === id && explained.text.length > 20,
      `${label}: explained by the row ${id}`,
      `  ${shown.refusal} ${explained.row}: ${explained.text}`,
    );
    const meaning = REFUSALS.find((r) => r.id === id)?.meaning;
    check(explained.why === meaning, `${label}: the row says why in a few words`, `  ${explained.why}, not ${meaning}`);
    // The usage screen where it tells what to change: not for a file that
    // is no WAD, or an empty one, though the console points to it.
    const helps = Boolean(REFUSALS.find((r) => r.id === id)?.usageHelps);
    check(
      explained.help === helps && (!helps || /run tarvelin with no arguments/.test(native.stderr)),
      `${label}: the usage screen offered where it helps (${helps})`,
    );
    check(shown.offer === (id === "marker-syntax"), `${label}: the +is offer only for marker syntax`);
    if (id === "marker-syntax" && args.length === 0 && explained.help && !helpSeen) {
      helpSeen = true;
      await page.click("#show-help");
      const help = await page.evaluate(() => ({
        open: document.querySelector("#help").open,
        text: document.querySelector("#help pre").textContent,
        focus: document.activeElement.closest("#help") !== null,
      }));
      check(help.open && help.focus, "the help panel opens, with the focus in it");
      sameText(withoutBanner(help.text), nativeUsage, "the help panel is the program's usage screen, as it prints it");
      await shot("refusal");
    }
  }
  check(helpSeen, "the help panel was tried");
  // A file that the browser cannot read once chosen: it is gone.
  const gone = fixture("gone.wad", readFileSync(sample));
  await page.setInputFiles("#input", gone);
  rmSync(gone);
  const shown = await pageResult(() => page.click("#run"));
  check(
    shown.refusal === "browser-stopped" && /could not read gone\.wad/.test(shown.status),
    "a file the browser cannot read: the browser's failure, in plain words",
    `  ${shown.refusal}: ${shown.status}`,
  );
}

// pb and ub act only with rb, pp and up only with rp; ub wins over pb.
{
  await page.setInputFiles("#input", sample);
  await setSwitches([]);
  const state = () =>
    page.evaluate(() =>
      Object.fromEntries(
        ["pb", "ub", "pp", "up"].map((n) => {
          const b = document.querySelector(`#switches input[name=${n}]`);
          return [n, { on: b.checked, disabled: b.disabled, note: document.querySelector(`#note-${n}`).textContent }];
        }),
      ),
    );
  let s = await state();
  check(s.pb.disabled && s.ub.disabled && /only with rb/.test(s.pb.note), "pb without rb: cannot be set, and says it needs rb", `  ${JSON.stringify(s.pb)}`);
  check(!s.pp.disabled && !s.up.disabled, "pp and up can be set while rp is on (its default)");
  check(!/wins/.test(s.pp.note), "up is not said to win over pp while up is off", `  ${s.pp.note}`);
  await page.setChecked("#switches input[name=up]", true);
  s = await state();
  check(s.pp.note === "up is on and wins over it", "up said to win over pp once up is on", `  ${s.pp.note}`);
  await page.setChecked("#switches input[name=up]", false);
  await page.setChecked("#switches input[name=rb]", true);
  await page.setChecked("#switches input[name=pb]", true);
  await page.setChecked("#switches input[name=ub]", true);
  s = await state();
  check(!s.pb.disabled && /ub wins over it: ub is on/.test(s.pb.note), "ub shown to win over pb", `  ${s.pb.note}`);
  sameText(await page.textContent("#command"), "tarvelin sample.wad sample-tidy.wad +rb +pb +ub", "the command line with rb, pb and ub");
  await page.setChecked("#switches input[name=rb]", false);
  s = await state();
  check(!s.pb.on && !s.ub.on && s.pb.disabled, "rb turned off turns pb and ub off");
  await page.setChecked("#switches input[name=rp]", false);
  s = await state();
  check(s.pp.disabled && s.up.disabled && /only with rp/.test(s.up.note), "pp and up need rp");
  sameText(await page.textContent("#command"), "tarvelin sample.wad sample-tidy.wad -rp", "the command line is the one that runs");
  await setSwitches([]);
}

// A run made from the keyboard alone: the chooser, a switch, Run; the
// focus then on the download.
{
  // A page of its own, which the keyboard walks from the top.
  await page.close();
  page = await openPage();
  const tabTo = async (selector) => {
    for (let i = 0; i < 80; i++) {
      if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return true;
      await page.keyboard.press("Tab");
    }
    return false;
  };
  // The driver catches the chooser only once it has told the browser to
  // (its listener's subscription goes to the browser on its own): waited
  // for from here, before the Tabs, so that the browser knows long before
  // Space opens it. Listened for together with the Space, one chooser in
  // a few dozen opened before and was lost, the test timing out.
  const chooserShown = page.waitForEvent("filechooser");
  check(await tabTo("#input"), "keyboard: Tab reaches the chooser");
  await page.keyboard.press("Space");
  const chooser = await chooserShown;
  await chooser.setFiles(sample);
  check(await tabTo("#switches input[name=rb]"), "keyboard: Tab reaches rb");
  await page.keyboard.press("Space");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Space"); // pb, now that rb is on
  check(await tabTo("#run"), "keyboard: Tab reaches Run");
  const shown = await pageResult(() => page.keyboard.press("Enter"));
  compare("from the keyboard", sample, ["+rb", "+pb"], shown);
  check(shown.focus === "download", "keyboard: after the run the focus is on the download", `  ${shown.focus}`);
  const announced = await page.evaluate(() => document.querySelector("#announce").textContent);
  check(/^Run ended\. 0: the run completed/.test(announced), "the live region announces the end of the run", `  ${announced}`);
}

// The live region speaks twice in a run (its start and its end), and the
// elapsed time is not in it.
{
  await page.evaluate(() => {
    window.spoken = [];
    new MutationObserver(() => window.spoken.push(document.querySelector("#announce").textContent)).observe(
      document.querySelector("#announce"),
      { childList: true, characterData: true, subtree: true },
    );
  });
  await runOnPage(freedoom2, ["v4"]);
  const spoken = await page.evaluate(() => window.spoken);
  check(
    spoken.length === 2 && /^Run started/.test(spoken[0]) && /^Run ended/.test(spoken[1]),
    "the live region announces only the start and the end of a run",
    `  ${JSON.stringify(spoken)}`,
  );
}

// The summary of a completed run against the two files and the console.
{
  const args = ["+rb", "+pb", "+pp"];
  await runOnPage(freedoom2, args);
  const native = runNative(freedoom2, args);
  const got = await page.evaluate(() => ({
    figures: JSON.parse(document.querySelector("#summary").dataset.figures || "null"),
    titles: [...document.querySelectorAll("#summary [title]")].map((e) => e.title).join("|"),
    hidden: document.querySelector("#summary").hidden,
  }));
  const inBytes = readFileSync(freedoom2);
  const entries = (b) => b.readInt32LE(4);
  const f = got.figures || {};
  check(!got.hidden && f.inputBytes === inBytes.length && f.outputBytes === native.output.length, "summary: the two sizes", `  ${JSON.stringify(f)}`);
  check(
    f.savedBytes === inBytes.length - native.output.length &&
      Math.abs(f.savedPercent - (100 * f.savedBytes) / inBytes.length) < 1e-9,
    "summary: the bytes and the % saved",
  );
  const duplicates = (native.stdout.match(/^duplicate entry: /gm) || []).length;
  check(
    f.removed && f.removed.count >= duplicates && f.removed.count === entries(inBytes) - entries(native.output),
    "summary: the entries removed, counted from the two directories",
    `  ${JSON.stringify(f.removed)}; directories ${entries(inBytes)} and ${entries(native.output)}`,
  );
  check(got.titles.includes(String(inBytes.length)) && got.titles.includes(String(native.output.length)), "summary: the exact bytes on hover");
  const want = summarize({ input: new Uint8Array(inBytes), output: new Uint8Array(native.output), args });
  const page2 = { ...f };
  sameText(JSON.stringify(page2), JSON.stringify(JSON.parse(JSON.stringify(want))), "summary: the page's figures are the summary of the two files and the console");
}

// The console: Save log (both streams, in the order printed) and the
// filter of warnings and errors.
{
  await runOnPage(classicFlats, ["v4"]);
  const refused = runNative(classicFlats, ["v4"]);
  const d = await downloadOf("#save-log");
  sameText(
    withoutBanner(d.bytes.toString("utf8")),
    withoutBanner(refused.stdout) + refused.stderr,
    "Save log: the console as printed, both streams",
  );
  check(d.name === "classic flats-tidy.log", "Save log: named after the output", `  ${d.name}`);
  const shown = await runOnPage(sample, ["v4"]);
  const native = runNative(sample, ["v4"]);
  await page.setChecked("#console-filter", true);
  const filtered = await page.textContent("#console");
  const want = (withoutBanner(native.stdout) + native.stderr)
    .split("\n")
    .filter((line) => /^WARNING/.test(line))
    .join("\n");
  check(
    filtered.trim() === want.trim() && filtered.length < shown.console.length,
    "the filter shows the warnings and errors only",
    `  ${JSON.stringify(filtered.slice(0, 200))}`,
  );
  await page.setChecked("#console-filter", false);
  sameText(withoutBanner(await page.textContent("#console")), withoutBanner(native.stdout) + native.stderr, "the filter off: every line again");
}

// A file chosen during a run cancels it, and the next run is the new
// file's.
{
  await setSwitches(["+rb", "+pb", "+pp", "v4"]);
  await page.setInputFiles("#input", freedoom2);
  await page.click("#run");
  await page.setInputFiles("#input", sample);
  const seen = await page.evaluate(() => ({
    state: document.body.dataset.state,
    status: document.querySelector("#status").textContent,
    chosen: document.querySelector("#chosen").textContent,
  }));
  check(
    seen.state === "cancelled" && /cancelled for the new files/.test(seen.status) && /^sample\.wad/.test(seen.chosen),
    "a file chosen during a run: the run is cancelled visibly, the new file chosen",
    `  ${JSON.stringify(seen)}`,
  );
  const shown = await pageResult(() => page.click("#run"));
  compare("chosen during a run", sample, ["+rb", "+pb", "+pp", "v4"], shown);
  // Cancel stops the run.
  // More WADs than the page runs at once (up to six), so that some wait
  // in the queue, and the batch takes seconds.
  const many = [freedoom2, ...Array.from({ length: 9 }, (_, i) => fixture(`freedoom2 again ${i + 1}.wad`, readFileSync(freedoom2)))];
  await page.setInputFiles("#input", many);
  await page.click("#run");
  await page.click("#cancel");
  // Ended, not left to finish: within a second no worker is left (a run of
  // freedoom2 with these switches takes more than two).
  const cancelledAt = Date.now();
  while (page.workers().length && Date.now() - cancelledAt < 1000) await page.waitForTimeout(50);
  const workers = page.workers().length;
  check(workers === 0, "Cancel ends the runs' workers", `  ${workers} workers left`);
  const cancelled = await page.evaluate(() => ({
    state: document.body.dataset.state,
    rows: [...document.querySelectorAll("#results tbody tr")].map((tr) => tr.dataset.status ?? "-").join(" "),
  }));
  check(cancelled.state === "cancelled" && cancelled.rows === many.map(() => "-").join(" "), "Cancel stops the running and the queued runs", `  ${JSON.stringify(cancelled)}`);
  await setSwitches([]);
}

// A file larger than the browser can likely hold is warned of before it
// is read (sparse files: nothing of them is read): one beyond 2 GiB in any
// browser; one of 1.9 GiB only where the browser reports a memory too
// small for it (Firefox and WebKit report none: no warning there, as here
// with the report taken away). The warning goes with the file.
{
  const huge = join(fixtures, "huge.wad");
  spawnSync("truncate", ["-s", "4G", huge]);
  const large = join(fixtures, "large.wad");
  spawnSync("truncate", ["-s", String(1900 * 2 ** 20), large]);
  const warningOf = async (p, path) => {
    await p.setInputFiles("#input", path);
    return p.evaluate(() => !document.querySelector("#memory").hidden && document.querySelector("#memory").textContent);
  };
  let warning = await warningOf(page, huge);
  check(warning && /larger than 2 GiB, more than a WAD can be/.test(warning), "a file beyond 2 GiB is warned of", `  ${warning}`);
  for (const [memory, warned] of [[2, true], [null, false]]) {
    const p = await context.newPage();
    collectErrors(p, pageErrors);
    await p.addInitScript((m) => {
      Object.defineProperty(Navigator.prototype, "deviceMemory", { get: () => (m === null ? undefined : m), configurable: true });
    }, memory);
    await p.goto(pageUrl);
    warning = await warningOf(p, large);
    check(
      warned ? /large\.wad: this file is larger than this browser can likely hold/.test(warning || "") : warning === false,
      `a file of 1.9 GiB ${warned ? "is warned of where the browser reports 2 GiB" : "is not warned of where the browser reports no memory"}`,
      `  ${warning}`,
    );
    if (warned) check((await warningOf(p, sample)) === false, "the warning goes with the file");
    await p.close();
  }
  await page.setInputFiles("#input", sample);
  check(await page.evaluate(() => document.querySelector("#memory").hidden), "the warning goes with the file");
}

// At 375 px: no horizontal scroll, and every control at least 24 px.
{
  const narrow = await context.newPage();
  narrow.on("pageerror", (error) => pageErrors.push(String(error)));
  await narrow.setViewportSize({ width: 375, height: 800 });
  await narrow.goto(pageUrl);
  await narrow.setInputFiles("#input", [sample, classicFlats, fixture("a name long enough to need a second line or more.wad", readFileSync(sample))]);
  await narrow.evaluate(() => (document.body.dataset.state = "before"));
  await narrow.click("#run");
  await narrow.waitForFunction(() => document.body.dataset.state === "done", null, { timeout: 60000 }).catch(() => {});
  await narrow.click("#results tbody tr:nth-child(2) button");
  const marked = await narrow.evaluate(() =>
    [...document.querySelectorAll("#results tbody tr")].map((tr) => tr.classList.contains("shown")).join(" "),
  );
  check(marked === "false true false", "Show marks its row as the one shown, and no other", `  ${marked}`);
  const got = await narrow.evaluate(() => {
    const small = [];
    for (const el of document.querySelectorAll("input, button, select, a[download], summary")) {
      const r = el.getBoundingClientRect();
      if (!r.width && !r.height) continue;
      if (r.width < 24 || r.height < 24) small.push(`${el.id || el.name || el.tagName} ${r.width.toFixed(0)}x${r.height.toFixed(0)}`);
    }
    return {
      scroll: document.documentElement.scrollWidth,
      client: document.documentElement.clientWidth,
      small,
    };
  });
  check(got.scroll <= got.client, "at 375 px: no horizontal scroll", `  scrollWidth ${got.scroll}, clientWidth ${got.client}`);
  check(got.small.length === 0, "at 375 px: every control at least 24 px", `  ${got.small.join(", ")}`);
  if (opts.shots) await narrow.screenshot({ path: join(opts.shots, "narrow.png"), fullPage: true });
  await narrow.close();
}

// The screenshot of the page after a batch (doc/page.png): eight WADs as
// mappers share them (tests/browser/corpus.mjs), one refused for its
// marker syntax.
if (opts.screenshot) {
  await page.setViewportSize({ width: 1000, height: 900 });
  await setSwitches([]);
  const shotDir = join(fixtures, "shot");
  mkdirSync(shotDir, { recursive: true });
  const eight = realBatch(freedoom2, 8).map(({ name, bytes }) => {
    writeFileSync(join(shotDir, name), bytes);
    return join(shotDir, name);
  });
  await page.setInputFiles("#input", eight);
  await batchResult(() => page.click("#run"));
  await page.evaluate(() => document.activeElement.blur());
  await page.screenshot({ path: opts.screenshot, fullPage: true });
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
const { checks, failures } = checkResults();
if (failures.length) {
  for (const failure of failures) console.log(`FAILED: ${failure}`);
  console.log(`browser: ${failures.length} of ${checks} checks in chromium ${version} failed (${seconds}s)`);
  process.exit(1);
}
console.log(`browser: ${checks} checks in chromium ${version} passed (${seconds}s)`);

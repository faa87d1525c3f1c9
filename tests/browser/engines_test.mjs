#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page tarvelin.html in the three browser engines: Chromium
// (playwright-core), Firefox (puppeteer-core over WebDriver BiDi) and
// WebKit (selenium-webdriver and WebKitWebDriver's MiniBrowser, on an X
// server of its own), each the system's own browser, the page opened from
// file://. Every run on the page is also made by the native program on a
// file of the same name: the exit status, the console (the banner, which
// holds the build date, aside) and the output must be the same; the output
// as downloaded where the engine's driver catches downloads, and always as
// the SHA-256 that the page shows on #download (data-sha256). Then what
// else an engine may do its own way: a file dropped on the page, a file
// name that is not ASCII, several files in one chooser, archives read and
// written by the bundled ZIP library (a damaged one, and a PK3 whose
// -tidy.pk3 must be the page's module's under Node, byte for byte), a
// batch of 40 real-looking WADs (its #totals against the native runs, its
// table fitting 1000 px and the page 375 px), the content security
// policy, and no network request at all.
//
//   node engines_test.mjs --page tarvelin.html --native build/tarvelin
//        [--node-modules DIR] [--freedoom DIR] [--engine NAME[,NAME...]]
//
// DIR holds web/page's npm packages (npm ci there); NAME is chromium,
// firefox or webkit (all three by default). Prints one line per engine
// whose checks all passed, and each failed check otherwise (exit status 1).
import { createServer } from "node:http";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";

import { ENGINES, launch } from "./engines/index.mjs";
import { crc32, readZip, zipOf } from "./zip_writer.mjs";
import { usePageModules } from "../page/page_modules.mjs";
import { waitFor } from "./engines/common.mjs";
import { realBatch } from "./corpus.mjs";
import { archiveChecks, archiveFixtures } from "./archive_cases.mjs";
import {
  BANNER,
  check,
  eachEngine,
  reportChecks,
  makeFixtures,
  nativeRunner,
  outputNameOf,
  readOptions,
  readUsageScreen,
  resetChecks,
  sameText,
  sha256,
  shellWord,
  switchesFor,
  wad as wadBytes,
  withoutBanner,
} from "./fixtures.mjs";

const { opts, usage } = readOptions(
  "engines_test.mjs",
  {
    "--page": "page",
    "--native": "native",
    "--node-modules": "modules",
    "--freedoom": "freedoom",
    "--engine": "engine",
  },
  { engine: Object.keys(ENGINES).join(",") },
  ["engine"],
);
for (const name of opts.engine.split(","))
  if (!ENGINES[name]) usage(`no engine ${name} (${Object.keys(ENGINES).join(", ")})`);

// ------------------------------------------------------------ fixtures

const { scratch, fixture, classicFlats, notWad, sample, freedoom2 } = makeFixtures(
  "tarvelin-engines-",
  opts.freedoom,
  usage,
);
// A name with letters beyond ASCII, in two and three bytes of UTF-8, and a
// space.
const unicodeName = fixture("Ünïcødé façade 日本.wad", readFileSync(sample));
const dropped = fixture("dropped.wad", readFileSync(sample));
// Two archives: a ZIP whose WAD's CRC does not match, and a PK3 with a map
// WAD that the program rewrites and one it refuses.
const when = new Date(2024, 4, 1, 13, 14, 16);
const damagedZip = fixture(
  "mm_allup.zip",
  zipOf([{ name: "MM.WAD", data: readFileSync(sample), method: 0, date: when, crc: crc32(readFileSync(sample)) ^ 1 }]),
);
const pk3 = fixture(
  "mymod.pk3",
  zipOf([
    { name: "MAPINFO", data: Buffer.from('map MAP01 "Entryway"\n'), date: when },
    { name: "maps/MAP01.wad", data: readFileSync(sample), date: when },
    { name: "maps/MAP02.wad", data: readFileSync(classicFlats), date: when },
  ]),
);
// The PK3's -tidy.pk3 as web/page/src/archives.js writes it under Node,
// with the native program's outputs: its SHA-256.
let expected = null;
const expectedTidy = () => (expected ||= tidyOfPk3());
async function tidyOfPk3() {
  usePageModules(opts.modules);
  const { readArchive, rewrites, writeTidyArchive } = await import("../../web/page/src/archives.js");
  const bytes = new Uint8Array(readFileSync(pk3));
  const opened = await readArchive("mymod.pk3", bytes);
  const outputs = new Map();
  for (const m of opened.wads) {
    const run = runNative(fixture(basename(m.name), m.data), []);
    if (run.status === 0 && rewrites(m.data, run.output)) outputs.set(m, new Uint8Array(run.output));
  }
  const chunks = [];
  await writeTidyArchive(bytes, opened, outputs, (c) => chunks.push(Buffer.from(c)));
  return sha256(Buffer.concat(chunks));
}
// Archives long, hostile and empty (archive_cases.mjs).
const archiveCases = await archiveFixtures(fixture, readFileSync(sample));
// Each engine's longest stall, Cancel delays and memory, printed.
const archiveFigures = {};
// 40 WADs as mappers share them, with names of 60 to 70 characters, five
// refused for their marker syntax and three damaged.
const realDir = join(scratch, "real");
mkdirSync(realDir);
const realFiles = realBatch(freedoom2).map(({ name, bytes }) => {
  writeFileSync(join(realDir, name), bytes);
  return join(realDir, name);
});

// Two different WADs of one name, MAP01.wad, in two folders (chosen
// without them).
const sameNames = ["a", "b"].map((sub, i) => {
  mkdirSync(join(scratch, "same", sub), { recursive: true });
  const path = join(scratch, "same", sub, "MAP01.wad");
  writeFileSync(path, i ? readFileSync(sample) : wadOf(0));
  return path;
});
// 48 WADs, every sixth refused for its markers, to cancel in the middle.
const cancelDir = join(scratch, "cancel");
mkdirSync(cancelDir);
const cancelGood = wadOf(2);
const cancelFiles = Array.from({ length: 48 }, (_, i) => {
  const path = join(cancelDir, `run ${String(i).padStart(2, "0")}.wad`);
  writeFileSync(path, i % 6 === 1 ? readFileSync(classicFlats) : cancelGood);
  return path;
});

// A WAD of 1,500 lumps (about 900 KiB) and a duplicate, of its own seed.
function wadOf(seed) {
  const lumps = [];
  for (let i = 0; i < 1500; i++) lumps.push([`L${i}`, Buffer.alloc(600 + ((i + seed) % 7), (i + seed) & 0xff)]);
  return wadBytes([...lumps, ["L7", Buffer.alloc(600, 7)]]);
}

// ------------------------------------------------------------ native

// Each run once: the engines repeat the same runs.
const nativeRuns = new Map();
const runOnce = nativeRunner(opts.native, scratch);
function runNative(input, args) {
  const key = JSON.stringify([input, args]);
  if (!nativeRuns.has(key)) nativeRuns.set(key, runOnce(input, args));
  return nativeRuns.get(key);
}

const { DEFAULTS } = readUsageScreen(opts.native, usage);

// A server on the loopback that counts what reaches it: the page must
// never reach it, even when told to.
const hits = [];
const server = createServer((request, response) => {
  hits.push(request.url);
  response.end("x");
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const serverUrl = `http://127.0.0.1:${server.address().port}`;

// ------------------------------------------------------------ in the page

// The page's way of saying that a run ended: its status starts with the
// exit status, or says that the file could not be read or the program not
// started.
const ENDED = /^\d|could not|stopped without/;

function startWatch() {
  const status = document.querySelector("#status");
  window.__seen = [];
  new MutationObserver(() => window.__seen.push(status.textContent)).observe(status, {
    childList: true,
    characterData: true,
    subtree: true,
  });
}

function pageShows() {
  const download = document.querySelector("#download");
  const spans = [...document.querySelectorAll("#console .stdout, #console .stderr")];
  const of = (kind) =>
    spans
      .filter((s) => s.classList.contains(kind))
      .map((s) => s.textContent)
      .join("");
  return {
    status: document.querySelector("#status").textContent,
    console: document.querySelector("#console").textContent,
    stdout: of("stdout"),
    stderr: of("stderr"),
    // The +is offer: the explanation shown, with its button.
    advice:
      !document.querySelector("#advice").hidden &&
      !document.querySelector("#run-is").hidden,
    refusal: document.querySelector("#advice").hidden
      ? null
      : document.querySelector("#advice").getAttribute("data-refusal"),
    download: !download.hidden,
    downloadName: download.getAttribute("download"),
    sha256: download.getAttribute("data-sha256"),
    command: document.querySelector("#command").textContent,
  };
}

// The exit status the page shows, or null.
function statusOf(text) {
  const m = /^(\d+):/.exec(text) || /exit status (\d+)/.exec(text);
  return m ? Number(m[1]) : null;
}

// ------------------------------------------------------------ one engine

// The batch as the page shows it: its totals, and how its table and the
// page fit the window.
function batchShows() {
  const wrap = document.querySelector(".table-wrap").getBoundingClientRect();
  const links = [...document.querySelectorAll("#results tr[data-name] a[download]:not(.keep)")];
  return {
    totals: ["wads", "completed", "refused", "refusedBytes", "notRun", "notRunBytes", "inputBytes", "outputBytes"].map((k) => [k, document.querySelector("#totals").dataset[k]]),
    rows: document.querySelectorAll("#results tr[data-name]").length,
    tableScroll: [document.querySelector(".table-wrap").scrollWidth, document.querySelector(".table-wrap").clientWidth],
    pageScroll: [document.documentElement.scrollWidth, innerWidth],
    linksOut: links.filter((a) => a.getBoundingClientRect().right > wrap.right + 0.5).length,
    links: links.length,
    names: [...document.querySelectorAll("#results tr[data-name] th")].every((th) => th.title === th.closest("tr").dataset.name),
    rerun: document.querySelector("#rerun-is").hidden ? null : document.querySelector("#rerun-is").textContent,
  };
}

// The session open, closed by whatever ends its tests early.
let openSession = null;

async function testEngine(name) {
  resetChecks();
  const started = Date.now();
  const s = await launch(name, { modules: opts.modules });
  openSession = s;
  const pageUrl = pathToFileURL(opts.page).href;
  await s.open(pageUrl);
  const label0 = `${name} ${s.version}`;

  async function setSwitches(args) {
    const { want, level } = switchesFor(args, DEFAULTS);
    for (const [box, on] of Object.entries(want))
      await s.setChecked(`#switches input[name=${box}]`, on);
    await s.select("select[name=verbosity]", level);
  }

  // Runs the page as it stands (start clicks) and gathers what it shows,
  // and the download where the driver catches it.
  async function pageResult(start) {
    await s.evaluate(startWatch);
    await start();
    const ended = await waitFor(
      s,
      (pattern) => window.__seen.some((text) => new RegExp(pattern).test(text)),
      [ENDED.source],
      120000,
    );
    const shown = await s.evaluate(pageShows);
    shown.ended = Boolean(ended);
    shown.seen = await s.evaluate(() => window.__seen);
    shown.output = null;
    if (shown.download)
      shown.caught = await s.download("#download").catch((error) => ({ error: String(error) }));
    return shown;
  }

  async function runOnPage(input, args) {
    if (input) await s.setFiles("#input", [input]);
    await setSwitches(args);
    return pageResult(() => s.click("#run"));
  }

  // One run on the page against the native program's on the same file.
  function compare(input, args, shown) {
    const file = basename(input);
    const out = outputNameOf(file);
    const native = runNative(input, args);
    const label = `${name}: ${file} ${args.join(" ")}`.trim();
    if (!check(shown.ended, `${label}: the run ends`, `  status: ${shown.status}`)) return { native, label };
    sameText(
      shown.command,
      ["tarvelin", file, out, ...args].map(shellWord).join(" "),
      `${label}: the command line shown`,
    );
    check(
      statusOf(shown.status) === native.status,
      `${label}: exit status ${native.status}, as the native program's`,
      `  page status: ${shown.status}`,
    );
    check(shown.seen.some((text) => /^Working/.test(text)), `${label}: the page shows that it is working`);
    check(BANNER.test(shown.stdout), `${label}: the banner first`, `  ${shown.stdout.slice(0, 80)}`);
    sameText(withoutBanner(shown.stdout), withoutBanner(native.stdout), `${label}: standard output`);
    sameText(shown.stderr, native.stderr, `${label}: standard error`);
    sameText(
      withoutBanner(shown.console),
      withoutBanner(native.stdout) + native.stderr,
      `${label}: the console in the order printed`,
    );
    if (native.status === 0) {
      check(shown.download, `${label}: a download`);
      check(shown.downloadName === out, `${label}: the download is named ${out}`, `  ${shown.downloadName}`);
      check(
        shown.sha256 === sha256(native.output),
        `${label}: data-sha256 is the native output's SHA-256`,
        `  page ${shown.sha256}\n  native ${sha256(native.output)}`,
      );
      if (s.canDownload) {
        const caught = shown.caught;
        check(
          caught?.bytes?.equals(native.output),
          `${label}: the download is the native program's output, byte for byte`,
          caught?.error
            ? `  ${caught.error}`
            : `  page ${caught?.bytes?.length} bytes, native ${native.output.length} bytes`,
        );
        check(caught?.name === out, `${label}: the file saved is named ${out}`, `  ${caught?.name}`);
      }
    } else {
      check(!shown.download, `${label}: no download after a failed run`, shown.caught?.error);
    }
    return { native, label };
  }

  // The runs the issue names, each from file://, each chosen in the
  // page's file chooser.
  for (const [input, args] of [
    [sample, ["+rb", "+pb", "+pp", "v4"]],
    [freedoom2, []],
    [notWad, []],
    [unicodeName, []],
  ]) {
    const shown = await runOnPage(input, args);
    const { native, label } = compare(input, args, shown);
    check(!shown.advice, `${label}: no +is offer`);
    const refusal = native.status === 0 ? null : "not-a-wad";
    check(
      shown.refusal === refusal,
      `${label}: explained as ${refusal}, not ${shown.refusal}`,
    );
  }

  // A WAD refused for its marker syntax, then the offer of +is, which
  // completes the run.
  {
    const shown = await runOnPage(classicFlats, []);
    const { label } = compare(classicFlats, [], shown);
    check(/parse error at F_END !/.test(shown.stderr), `${label}: the program's parse error`);
    check(shown.refusal === "marker-syntax", `${label}: explained as marker-syntax, not ${shown.refusal}`);
    if (check(shown.advice, `${label}: the +is offer`)) {
      const again = await pageResult(() => s.click("#run-is"));
      compare(classicFlats, ["+is"], again);
      check(!again.advice, `${name}: no +is offer after the run with +is`);
    }
  }

  // A file dropped on the page: a file of the disk (from a chooser of the
  // test's own), as a user drags one from a file manager.
  {
    await s.evaluate(() => {
      const other = document.createElement("input");
      other.type = "file";
      other.id = "test-files";
      other.multiple = true;
      document.body.appendChild(other);
    });
    await s.setFiles("#test-files", [dropped]);
    await setSwitches(["+up", "-al", "v2"]);
    const shown = await pageResult(() =>
      s.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(document.querySelector("#test-files").files[0]);
        document
          .querySelector("#drop")
          .dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
        document.querySelector("#run").click();
      }),
    );
    compare(dropped, ["+up", "-al", "v2"], shown);
  }

  // Several files in one chooser, read whole in the page's thread, with
  // their names as they are on the disk.
  {
    const paths = [unicodeName, sample];
    await s.setFiles("#test-files", paths);
    const read = await s.evaluate(async () => {
      const files = [...document.querySelector("#test-files").files];
      const out = [];
      for (const f of files) {
        const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", await f.arrayBuffer()));
        out.push([f.name, f.size, Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("")]);
      }
      return out;
    });
    sameText(
      JSON.stringify(read),
      JSON.stringify(paths.map((p) => [basename(p), readFileSync(p).length, sha256(readFileSync(p))])),
      `${name}: two files chosen at once, their names and bytes`,
    );
  }

  // A run from the keyboard: Tab from the start of the page until Run has
  // the focus, then Enter.
  {
    await s.setFiles("#input", [sample]);
    await setSwitches([]);
    await s.evaluate(() => {
      document.activeElement?.blur();
      window.scrollTo(0, 0);
    });
    let tabs = 0;
    let focused = "";
    while (tabs < 40 && focused !== "run") {
      await s.press("Tab");
      tabs++;
      focused = await s.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
    }
    if (check(focused === "run", `${name}: Tab reaches Run`, `  after ${tabs} presses: ${focused}`)) {
      const shown = await pageResult(() => s.press("Enter"));
      compare(sample, [], shown);
    }
  }

  // Archives, read and written by the library bundled into the page: a
  // PK3 whose -tidy.pk3 must be, byte for byte, what the page's module
  // writes under Node, and a ZIP with a damaged member, named as such.
  {
    await setSwitches([]);
    await s.setFiles("#input", [damagedZip, pk3]);
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await s.click("#run");
    await waitFor(s, () => document.body.dataset.state === "done", [], 60000);
    const lines = await s.evaluate(() =>
      [...document.querySelectorAll("#archives li")].map((li) => ({
        name: li.dataset.name,
        problem: li.dataset.problem || null,
        link: li.querySelector("a[download]:not(.keep)")?.getAttribute("download") || null,
        sha256: li.querySelector("a[download]:not(.keep)")?.dataset.sha256 || null,
        text: li.textContent,
      })),
    );
    const [bad, good] = [basename(damagedZip), basename(pk3)].map((n) => lines.find((l) => l.name === n) || {});
    check(
      bad.problem === "damaged" && /MM\.WAD: its CRC does not match: the archive is damaged/.test(bad.text) && !bad.link,
      `${name}: a ZIP with a damaged member is named as damaged, and not run`,
      `  ${JSON.stringify(bad)}`,
    );
    const want = await expectedTidy();
    check(
      good.link === "mymod-tidy.pk3" && good.sha256 === want,
      `${name}: the PK3's mymod-tidy.pk3 is the one the page's module writes, byte for byte`,
      `  ${JSON.stringify(good)}, want ${want}`,
    );
  }

  // A batch of 40 real-looking WADs in a window of 1000 px: the totals
  // as the native program's runs make them, every row's download in
  // sight and no horizontal scroll; then nothing wider than a window of
  // 375 px (447 px in MiniBrowser).
  {
    await setSwitches([]);
    await s.setViewport(1000, 800);
    await s.setFiles("#input", realFiles);
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await s.click("#run");
    const done = await waitFor(s, () => document.body.dataset.state === "done", [], 120000);
    const natives = realFiles.map((f) => runNative(f, []));
    const ok = natives.filter((n) => n.status === 0);
    const bytesOf = (keep) => String(realFiles.filter((f, i) => keep(natives[i])).reduce((n, f) => n + readFileSync(f).length, 0));
    const want = [
      ["wads", String(realFiles.length)],
      ["completed", String(ok.length)],
      ["refused", String(realFiles.length - ok.length)],
      ["refusedBytes", bytesOf((n) => n.status !== 0)],
      ["notRun", "0"],
      ["notRunBytes", "0"],
      ["inputBytes", bytesOf((n) => n.status === 0)],
      ["outputBytes", String(ok.reduce((n, r) => n + r.output.length, 0))],
    ];
    const got = await s.evaluate(batchShows);
    check(done, `${name}: the batch of 40 ends`);
    sameText(JSON.stringify(got.totals), JSON.stringify(want), `${name}: #totals of the batch of 40, as the native runs make them`);
    check(
      got.tableScroll[0] <= got.tableScroll[1] && got.pageScroll[0] <= got.pageScroll[1] && got.linksOut === 0 && got.links === ok.length,
      `${name}: at 1000 px the results fit, every download in sight`,
      `  table ${got.tableScroll}, page ${got.pageScroll}, ${got.linksOut} of ${got.links} downloads out of sight`,
    );
    check(got.names, `${name}: every row's whole name on hover`);
    await s.setViewport(800, 800);
    const at800 = await s.evaluate(batchShows);
    check(
      at800.tableScroll[0] <= at800.tableScroll[1] && at800.pageScroll[0] <= at800.pageScroll[1] && at800.linksOut === 0,
      `${name}: at 800 px the results fit, every download in sight`,
      `  table ${at800.tableScroll}, page ${at800.pageScroll}, ${at800.linksOut} downloads out of sight`,
    );
    const markers = natives.filter((n) => /parse error at /.test(n.stderr)).length;
    check(got.rerun === `Run the ${markers} WADs refused for marker syntax again with +is`, `${name}: #rerun-is names the ${markers} WADs`, `  ${got.rerun}`);
    await s.setViewport(375, 800);
    const narrow = await s.evaluate(batchShows);
    check(narrow.pageScroll[0] <= narrow.pageScroll[1], `${name}: at ${narrow.pageScroll[1]} px nothing is wider than the window`, `  ${narrow.pageScroll}`);
  }

  // Two different MAP01.wad chosen without their folders: the second is
  // numbered, in its row, its own download and Download all, whatever the
  // engine makes of a name with spaces and brackets.
  {
    await setSwitches([]);
    await s.setViewport(1000, 800);
    await s.setFiles("#input", sameNames);
    await waitFor(s, () => !document.querySelector("#run").disabled, [], 10000);
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await s.click("#run");
    await waitFor(s, () => document.body.dataset.state === "done", [], 60000);
    const got = await s.evaluate(() =>
      [...document.querySelectorAll("#results tbody tr")].map((tr) => `${tr.querySelector("th").textContent} ${tr.querySelector("a[download]:not(.keep)")?.getAttribute("download")}`),
    );
    sameText(got.join("\n"), "MAP01.wad MAP01-tidy.wad\nMAP01.wad (2) MAP01-tidy (2).wad", `${name}: two MAP01.wad without a folder, the second numbered`);
    const natives = sameNames.map((f) => runNative(f, []));
    if (s.canDownload) {
      const d = await s.download("#results tbody tr:nth-child(2) a[download]:not(.keep)").catch((error) => ({ name: String(error), bytes: Buffer.alloc(0) }));
      check(d.name === "MAP01-tidy (2).wad" && d.bytes.equals(natives[1].output), `${name}: the second MAP01.wad downloads as MAP01-tidy (2).wad, its own output`, `  ${d.name}`);
      const all = await s.download("#download-all").catch((error) => ({ name: String(error), bytes: Buffer.alloc(0) }));
      let members = [];
      try {
        members = readZip(all.bytes).members;
      } catch {}
      check(
        all.name === "tarvelin-tidy.zip" && members.map((m) => m.name).join(",") === "MAP01-tidy.wad,MAP01-tidy (2).wad" &&
          members[0].content.equals(natives[0].output) && members[1].content.equals(natives[1].output),
        `${name}: Download all holds both MAP01.wad's outputs under their own names`,
        `  ${all.name}: ${members.map((m) => m.name)}; ${await s.text("#status")}`,
      );
    }
  }

  // Totals after a Cancel: the WADs completed (bytes in and out over
  // them), the refused and those not run apart, with their bytes; Download
  // all offers what was done.
  {
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await s.setFiles("#input", cancelFiles);
    await waitFor(s, () => !document.querySelector("#run").disabled, [], 10000);
    await s.click("#run");
    await waitFor(s, () => document.querySelectorAll("#results tr[data-status='1']").length >= 1 && document.querySelectorAll("#results tr[data-status='0']").length >= 1, [], 60000);
    // Clicked where it is: the rows coming in move it.
    await s.evaluate(() => document.querySelector("#cancel").click());
    await waitFor(s, () => document.body.dataset.state === "cancelled", [], 10000);
    const got = await s.evaluate(() => ({
      totals: ["completed", "refused", "refusedBytes", "notRun", "notRunBytes", "inputBytes", "outputBytes"].map((k) => [k, document.querySelector("#totals").dataset[k]]),
      rows: [...document.querySelectorAll("#results tbody tr")].map((tr) => [tr.dataset.name, tr.dataset.status || null]),
      all: !document.querySelector("#download-all").hidden,
      status: document.querySelector("#status").textContent,
    }));
    const size = (n) => readFileSync(join(cancelDir, n)).length;
    const cancelOutput = runNative(cancelFiles[0], []).output;
    const ok = got.rows.filter(([, st]) => st === "0");
    const refused = got.rows.filter(([, st]) => st && st !== "0");
    const notRun = got.rows.filter(([, st]) => !st);
    const sum = (rows) => String(rows.reduce((n, [file]) => n + size(file), 0));
    sameText(
      JSON.stringify(got.totals),
      JSON.stringify([
        ["completed", String(ok.length)],
        ["refused", String(refused.length)],
        ["refusedBytes", sum(refused)],
        ["notRun", String(notRun.length)],
        ["notRunBytes", sum(notRun)],
        ["inputBytes", sum(ok)],
        ["outputBytes", String(ok.length * cancelOutput.length)],
      ]),
      `${name}: #totals after a Cancel, over the completed WADs, the refused and the not run apart`,
    );
    check(ok.length && refused.length && notRun.length && got.all, `${name}: after a Cancel, WADs of each kind, and Download all of what was done`, `  ${ok.length} ${refused.length} ${notRun.length} ${got.status}`);
    await s.screenshot(join(scratch, `${name}-cancelled.png`));
  }

  // Long and hostile archives.
  await setSwitches([]);
  archiveFigures[name] = {};
  await archiveChecks(s, name, archiveCases, archiveFigures[name]);
  console.log(`engines: ${name}: archives: ${JSON.stringify(archiveFigures[name])}`);

  // No request while the page loaded and ran, and none refused by the
  // content security policy.
  const requests = await s.requests();
  check(
    requests.length === 0,
    `${name}: no network request while the page loaded and ran (${s.requestsFrom})`,
    requests.map((url) => `  ${url}`).join("\n"),
  );
  const refused = await s.refused();
  check(refused.length === 0, `${name}: nothing refused by the content security policy`, refused.join("\n"));

  const errors = await s.errors();
  check(errors.length === 0, `${name}: no error on the page`, errors.map((e) => `  ${e}`).join("\n"));

  // The policy holds in this engine: a request the page is made to try
  // is refused and never reaches the server.
  {
    const tried = await s.evaluate(async (url) => {
      const outcome = [];
      try {
        await fetch(`${url}/fetch`);
        outcome.push("fetch went through");
      } catch {
        outcome.push("fetch refused");
      }
      const image = new Image();
      image.src = `${url}/image.png`;
      await new Promise((done) => {
        image.onload = image.onerror = done;
      });
      await new Promise((done) => setTimeout(done, 200));
      return outcome;
    }, serverUrl);
    const refusals = await s.refused();
    check(
      tried[0] === "fetch refused" && refusals.length >= 2 && hits.length === 0,
      `${name}: the content security policy refuses a fetch and an image from the network`,
      `  ${tried}, refused ${JSON.stringify(refusals)}, the server had ${JSON.stringify(hits)}`,
    );
  }

  // The driver's viewport and screenshot.
  {
    await s.setViewport(500, 700);
    const size = await s.evaluate(() => [innerWidth, innerHeight]);
    check(size[0] === 500 && size[1] === 700, `${name}: the viewport set to 500 by 700`, `  ${size}`);
    const shot = join(scratch, `${name}.png`);
    await s.screenshot(shot);
    const png = readFileSync(shot);
    check(
      png.subarray(1, 4).toString("latin1") === "PNG" && png.readUInt32BE(16) >= 500,
      `${name}: a screenshot`,
    );
  }

  openSession = null;
  await s.close();
  const seconds = ((Date.now() - started) / 1000).toFixed(0);
  return reportChecks("engines", label0, seconds);
}

const ok = await eachEngine(opts.engine, testEngine, () => {
  const open = openSession;
  openSession = null;
  return open;
});
server.close();
rmSync(scratch, { recursive: true, force: true });
process.exit(ok ? 0 : 1);

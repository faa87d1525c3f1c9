#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Times runs of tarvelin.html in headless Chromium: the time from the click
// on Run to the exit status on the page, measured inside the page, for RUNS
// runs on one input loaded once (the first run is a warm-up). Prints one
// line of JSON: the median and every time in ms, the exit status, the
// output's size and SHA-256 (from the download of the last run), and the
// browser's version.
//
//   node web_page.mjs --page tarvelin.html --node-modules DIR --input WAD
//                     [--runs N] [--args "+rb +pb +pp"]
import { createHash } from "node:crypto";
import { createReadStream } from "node:fs";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { findChromium, launchChromium } from "../tests/browser/chromium.mjs";

const opts = { runs: 5, args: "" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, "").replace("node-modules", "modules");
  opts[key] = ["page", "modules", "input"].includes(key) ? resolve(argv[i + 1]) : argv[i + 1];
}
const chromiumPath = findChromium();
if (!chromiumPath) {
  console.error("web_page.mjs: no chromium on the PATH (or set TARVELIN_CHROMIUM)");
  process.exit(2);
}
const browser = await launchChromium(opts.modules, chromiumPath);
const context = await browser.newContext({ acceptDownloads: true });
const page = await context.newPage();
await page.goto(pathToFileURL(opts.page).href);
await page.setInputFiles("#input", opts.input);
const set = {};
for (const arg of opts.args.split(/\s+/).filter(Boolean)) {
  if (arg[0] === "v") await page.selectOption("select[name=verbosity]", arg.slice(1));
  else set[arg.slice(1)] = arg[0] === "+";
}
for (const [name, on] of Object.entries(set))
  await page.setChecked(`#switches input[name=${name}]`, on);

const times = [];
let status = "";
let marks = [];
for (let run = 0; run <= Number(opts.runs); run++) {
  const result = await page.evaluate(
    () =>
      new Promise((done) => {
        const line = document.querySelector("#status");
        performance.clearMarks();
        const started = performance.now();
        const watch = new MutationObserver(() => {
          if (/^\d/.test(line.textContent) || /^The /.test(line.textContent)) {
            watch.disconnect();
            // The page's marks of a run's stages (where it makes them):
            // the input read, the program ended (stages of the worker
            // after it), the outcome shown.
            const marks = performance.getEntriesByType("mark").map((m) => [m.name.replace(/^tarvelin:/, ""), Math.round(m.startTime - started)]);
            done({ ms: performance.now() - started, status: line.textContent, marks });
          }
        });
        watch.observe(line, { childList: true, characterData: true, subtree: true });
        document.querySelector("#run").click();
      }),
  );
  status = result.status;
  marks = result.marks;
  if (run > 0) times.push(result.ms);
}
let size = null;
let sha256 = null;
if (await page.isVisible("#download")) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
  const hash = createHash("sha256");
  size = 0;
  for await (const chunk of createReadStream(await download.path())) {
    hash.update(chunk);
    size += chunk.length;
  }
  sha256 = hash.digest("hex");
}
const sorted = [...times].sort((a, b) => a - b);
console.log(
  JSON.stringify({
    median_ms: sorted[Math.floor((sorted.length - 1) / 2)],
    times_ms: times.map((t) => Math.round(t)),
    status,
    marks: Object.fromEntries(marks),
    size,
    sha256,
    browser: browser.version(),
  }),
);
await browser.close();

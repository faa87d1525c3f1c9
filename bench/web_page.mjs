#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Times runs of tarvelin.html in one engine (headless Chromium by default;
// Firefox and WebKit through tests/browser/engines): the time from the click
// on Run to the exit status on the page, measured inside the page, for RUNS
// runs on one input loaded once (the first run is a warm-up). Prints one
// line of JSON: the median and every time in ms, the exit status, the
// output's SHA-256 (the page's data-sha256 of the last run's download), and
// the browser's version.
//
//   node web_page.mjs --page tarvelin.html --node-modules DIR --input WAD
//                     [--runs N] [--args "+rb +pb +pp"]
//                     [--engine chromium|firefox|webkit]
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { launch } from "../tests/browser/engines/index.mjs";

const opts = { runs: 5, args: "", engine: "chromium" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, "").replace("node-modules", "modules");
  opts[key] = ["page", "modules", "input"].includes(key) ? resolve(argv[i + 1]) : argv[i + 1];
}
const page = await launch(opts.engine, { modules: opts.modules });
await page.open(pathToFileURL(opts.page).href);
await page.setFiles("#input", [opts.input]);
const set = {};
for (const arg of opts.args.split(/\s+/).filter(Boolean)) {
  if (arg[0] === "v") await page.select("select[name=verbosity]", arg.slice(1));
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
const sha256 = /^0\b/.test(status) ? await page.attribute("#download", "data-sha256") : null;
const sorted = [...times].sort((a, b) => a - b);
console.log(
  JSON.stringify({
    median_ms: sorted[Math.floor((sorted.length - 1) / 2)],
    times_ms: times.map((t) => Math.round(t)),
    status,
    marks: Object.fromEntries(marks),
    sha256,
    engine: opts.engine,
    browser: page.version,
  }),
);
await page.close();

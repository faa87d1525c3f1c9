#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The peak memory of one run on the page tarvelin.html in one engine
// (Chromium by default; Firefox and WebKit through tests/browser/engines):
// the resident memory of all the browser's processes together (every
// process this one started, but the X server and the WebDriver server),
// read from /proc every 20 ms from the click on Run to the end of the
// run, less what they held just before the click. Prints one line of JSON
// (peak and baseline in bytes, and the peak over the WAD's size).
//
//   node page_memory.mjs --page tarvelin.html --node-modules DIR --input WAD
//                        [--args "+rb +pb +pp"] [--engine chromium|firefox|webkit]
import { statSync } from "node:fs";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { launch } from "../tests/browser/engines/index.mjs";
import { browserRss } from "./procs.mjs";

const opts = { args: "", engine: "chromium" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, "").replace("node-modules", "modules");
  opts[key] = ["page", "modules", "input"].includes(key) ? resolve(argv[i + 1]) : argv[i + 1];
}

const s = await launch(opts.engine, { modules: opts.modules });
await s.open(pathToFileURL(opts.page).href);
const set = {};
for (const arg of opts.args.split(/\s+/).filter(Boolean)) {
  if (arg[0] === "v") await s.select("select[name=verbosity]", arg.slice(1));
  else set[arg.slice(1)] = arg[0] === "+";
}
for (const [box, on] of Object.entries(set)) await s.setChecked(`#switches input[name=${box}]`, on);
await s.setFiles("#input", [opts.input]);
await new Promise((done) => setTimeout(done, 1000));
const baseline = browserRss();
let peak = baseline;
const timer = setInterval(() => {
  peak = Math.max(peak, browserRss());
}, 20);
await s.evaluate(
  () =>
    new Promise((done) => {
      const line = document.querySelector("#status");
      const watch = new MutationObserver(() => {
        if (/^\d|could not|stopped without/.test(line.textContent) || /^The /.test(line.textContent)) {
          watch.disconnect();
          done();
        }
      });
      watch.observe(line, { childList: true, characterData: true, subtree: true });
      document.querySelector("#run").click();
    }),
);
await new Promise((done) => setTimeout(done, 200));
peak = Math.max(peak, browserRss());
clearInterval(timer);
const version = s.version;
await s.close();
const size = statSync(opts.input).size;
console.log(JSON.stringify({ engine: opts.engine, version, input: opts.input, size, baseline, peak, added: peak - baseline, addedOverSize: +((peak - baseline) / size).toFixed(2) }));

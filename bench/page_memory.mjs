#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The peak memory of one run on the page tarvelin.html in headless
// Chromium: the resident memory of all the browser's processes together,
// read from /proc every 20 ms from the click on Run to the end of the run,
// less what they held just before the click. Prints one line of JSON
// (peak and baseline in bytes, and the peak over the WAD's size).
//
//   node page_memory.mjs --page tarvelin.html --node-modules DIR --input WAD
//                        [--args "+rb +pb +pp"]
import { readFileSync, statSync } from "node:fs";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { findChromium, launchChromium } from "../tests/browser/chromium.mjs";
import { processes } from "./procs.mjs";

const opts = { args: "" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, "").replace("node-modules", "modules");
  opts[key] = ["page", "modules", "input"].includes(key) ? resolve(argv[i + 1]) : argv[i + 1];
}

// The resident bytes of the process tree under pid.
function treeRss(pid) {
  const children = new Map();
  const rss = new Map();
  for (const p of processes()) {
    rss.set(p.pid, p.rss);
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p.pid);
  }
  let total = 0;
  const walk = (p) => {
    total += rss.get(p) || 0;
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return total;
}

const browser = await launchChromium(opts.modules, findChromium());
// The browser's own process: the launcher's child whose command line is
// chromium's, found as the ancestor of the pages' renderers.
const page = await browser.newPage();
await page.goto(pathToFileURL(opts.page).href);
const self = process.pid;
const root = (() => {
  for (const p of processes()) {
    if (p.ppid !== self) continue;
    try {
      if (/chrom/.test(readFileSync(`/proc/${p.pid}/cmdline`, "utf8"))) return p.pid;
    } catch {}
  }
  return null;
})();
if (!root) {
  console.error("page_memory.mjs: the browser's process was not found");
  process.exit(2);
}
for (const arg of opts.args.split(/\s+/).filter(Boolean)) {
  if (arg[0] === "v") await page.selectOption("select[name=verbosity]", arg.slice(1));
  else await page.setChecked(`#switches input[name=${arg.slice(1)}]`, arg[0] === "+");
}
await page.setInputFiles("#input", opts.input);
await page.waitForTimeout(500);
const baseline = treeRss(root);
let peak = baseline;
const timer = setInterval(() => {
  peak = Math.max(peak, treeRss(root));
}, 20);
await page.evaluate(
  () =>
    new Promise((done) => {
      const line = document.querySelector("#status");
      const watch = new MutationObserver(() => {
        if (/^\d/.test(line.textContent) || /^The /.test(line.textContent)) {
          watch.disconnect();
          done();
        }
      });
      watch.observe(line, { childList: true, characterData: true, subtree: true });
      document.querySelector("#run").click();
    }),
);
await page.waitForTimeout(200);
peak = Math.max(peak, treeRss(root));
clearInterval(timer);
await browser.close();
const size = statSync(opts.input).size;
console.log(JSON.stringify({ input: opts.input, size, baseline, peak, added: peak - baseline, addedOverSize: +((peak - baseline) / size).toFixed(2) }));

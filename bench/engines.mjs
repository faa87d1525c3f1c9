#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page tarvelin.html in each browser engine (Chromium, Firefox,
// WebKit, through the test harness of tests/browser/engines) against the
// native program, on one input with the same switches:
//   - time: from the click on Run to the exit status on the page, timed
//     inside the page, RUNS runs after a warm-up; the native program's
//     wall time, RUNS runs after a warm-up;
//   - memory: the browser's processes together (every process this one
//     started, but the X server and the WebDriver server), sampled from
//     /proc every 20 ms during the warm-up, the first run of the freshly
//     loaded page: the peak of the sum of their RSS and of their PSS
//     (which shares each shared page out among its processes), and the
//     same sums with the page loaded and idle a second before the run.
// Prints one line of JSON per engine, then one for the native program.
//
//   node bench/engines.mjs --page tarvelin.html --native build/tarvelin
//        --node-modules DIR --input WAD [--args "+rb +pb +pp"] [--runs N]
//        [--engine chromium,firefox,webkit]
import { spawnSync } from "node:child_process";
import { readFileSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { launch } from "../tests/browser/engines/index.mjs";
import { browserProcesses } from "./procs.mjs";

const opts = { runs: "5", args: "", engine: "chromium,firefox,webkit" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, "").replace("node-modules", "modules");
  opts[key] = ["page", "modules", "input", "native"].includes(key) ? resolve(argv[i + 1]) : argv[i + 1];
}
if (!opts.page || !opts.native || !opts.modules || !opts.input) {
  console.error("engines.mjs: --page, --native, --node-modules and --input are needed");
  process.exit(2);
}
const runs = Number(opts.runs);
const args = opts.args.split(/\s+/).filter(Boolean);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// ------------------------------------------------------------ /proc

// The sums of RSS and PSS in bytes of the browser's processes.
function memory() {
  let rss = 0;
  let pss = 0;
  for (const p of browserProcesses()) {
    try {
      const rollup = readFileSync(`/proc/${p.pid}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] || 0) * 1024;
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] || 0) * 1024;
    } catch {}
  }
  return { rss, pss };
}

// ------------------------------------------------------------ a run

// Clicks Run in the page and gives the time to the exit status, and the
// status.
function timedRun() {
  return new Promise((done) => {
    const line = document.querySelector("#status");
    const started = performance.now();
    const watch = new MutationObserver(() => {
      if (/^\d|could not|stopped without/.test(line.textContent)) {
        watch.disconnect();
        done({ ms: performance.now() - started, status: line.textContent });
      }
    });
    watch.observe(line, { childList: true, characterData: true, subtree: true });
    document.querySelector("#run").click();
  });
}

const MiB = 1024 * 1024;
for (const name of opts.engine.split(",")) {
  const s = await launch(name, { modules: opts.modules });
  await s.open(pathToFileURL(opts.page).href);
  await s.setFiles("#input", [opts.input]);
  const set = {};
  for (const arg of args) {
    if (arg[0] === "v") await s.select("select[name=verbosity]", arg.slice(1));
    else set[arg.slice(1)] = arg[0] === "+";
  }
  for (const [box, on] of Object.entries(set)) await s.setChecked(`#switches input[name=${box}]`, on);
  // The first run, sampled, on the page as it was loaded.
  await new Promise((done) => setTimeout(done, 1000));
  const idle = memory();
  const peak = { ...idle };
  const sampler = setInterval(() => {
    const now = memory();
    peak.rss = Math.max(peak.rss, now.rss);
    peak.pss = Math.max(peak.pss, now.pss);
  }, 20);
  const sampled = await s.evaluate(timedRun);
  clearInterval(sampler);
  // Then the timed runs (the sampled one was the warm-up).
  const times = [];
  let status = "";
  for (let run = 0; run < runs; run++) {
    const result = await s.evaluate(timedRun);
    status = result.status;
    times.push(Math.round(result.ms));
  }
  const sha256 = await s.attribute("#download", "data-sha256");
  console.log(
    JSON.stringify({
      engine: name,
      version: s.version,
      input: basename(opts.input),
      args: opts.args,
      median_ms: median(times),
      times_ms: times,
      status: status.replace(/ \(.*/, ""),
      sampled_run_ms: Math.round(sampled.ms),
      idle_rss_mib: +(idle.rss / MiB).toFixed(0),
      peak_rss_mib: +(peak.rss / MiB).toFixed(0),
      idle_pss_mib: +(idle.pss / MiB).toFixed(0),
      peak_pss_mib: +(peak.pss / MiB).toFixed(0),
      output_sha256: sha256,
    }),
  );
  await s.close();
}

// The native program, in a directory of its own.
{
  const dir = mkdtempSync(join(tmpdir(), "tarvelin-engines-bench-"));
  const input = basename(opts.input);
  symlinkSync(opts.input, join(dir, input));
  const times = [];
  let status = null;
  let maxRss = 0;
  for (let run = 0; run <= runs; run++) {
    const started = process.hrtime.bigint();
    const child = spawnSync(opts.native, [input, "out.wad", ...args], { cwd: dir });
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    status = child.status;
    if (run > 0) times.push(Math.round(ms * 10) / 10);
  }
  // Its peak RSS, from one more run under time(1).
  const timed = spawnSync("/usr/bin/time", ["-f", "%M", opts.native, input, "out.wad", ...args], {
    cwd: dir,
    encoding: "utf8",
  });
  maxRss = Number(timed.stderr.trim().split("\n").pop()) * 1024;
  const sha256 = spawnSync("sha256sum", [join(dir, "out.wad")], { encoding: "utf8" }).stdout.split(" ")[0];
  console.log(
    JSON.stringify({
      engine: "native",
      input,
      args: opts.args,
      median_ms: median(times),
      times_ms: times,
      status,
      peak_rss_mib: +(maxRss / MiB).toFixed(1),
      output_sha256: sha256,
    }),
  );
  rmSync(dir, { recursive: true, force: true });
}

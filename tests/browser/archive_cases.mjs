// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's archives in each engine (engines_test.mjs runs these cases in
// every engine it tests): a long archive run, with a timer in the page's
// own thread whose longest stall must stay under 100 ms, its status in
// sight and its progress counted from the first member; a Cancel in the
// middle of reading it and in the middle of writing its -tidy archive,
// done within 1 s; one member listed 60 times over 500 MB each, refused
// while the browser's processes grow by less than MEMORY_BOUND; and each
// hostile name, clash, overlap or disagreement of the headers refused with
// what it is. The fixtures are built in code (zip_writer.mjs, wad_writer.mjs).
import { createDeflateRaw } from "node:zlib";

import { processes } from "../../bench/procs.mjs";
import { check } from "./fixtures.mjs";
import { sleep, waitFor } from "./engines/common.mjs";
import { pattern, wad } from "./wad_writer.mjs";
import { zipOf } from "./zip_writer.mjs";

// What the browser's processes may grow by while the page refuses the
// archive of one member listed 60 times (a 478 KB archive that would
// inflate to 30 GB): the archive, its worker and the page's drawing.
export const MEMORY_BOUND = 192 * 2 ** 20;
export const STALL_BOUND = 100;
export const CANCEL_BOUND = 1000;

// 500 MB of zeros, deflated: about 485 KB.
async function deflatedZeros(total) {
  const chunks = [];
  const zlib = createDeflateRaw({ level: 9, memLevel: 9 });
  zlib.on("data", (c) => chunks.push(c));
  const ended = new Promise((done) => zlib.on("end", done));
  const zero = Buffer.alloc(1 << 24);
  for (let left = total; left > 0; left -= zero.length)
    if (!zlib.write(zero.subarray(0, Math.min(left, zero.length)))) await new Promise((done) => zlib.once("drain", done));
  zlib.end();
  await ended;
  return Buffer.concat(chunks);
}

// Text as a mod's lumps hold it, which deflate shrinks.
const text = (n, seed) => {
  const words = ["Actor", "States", "Spawn", "Goto", "Loop", "Stop", "A_Look", "A_Chase", "Health", "Radius", "{", "}", "0", "10", "35"];
  let out = "";
  let x = seed;
  while (out.length < n) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out += words[x % words.length] + (x % 7 ? " " : "\n");
  }
  return Buffer.from(out.slice(0, n));
};

// The fixtures, written by fixture(name, bytes) (engines_test.mjs).
export async function archiveFixtures(fixture, sample) {
  const when = new Date(2024, 4, 1, 13, 14, 16);
  // A mod of 20,000 members: texts and small lumps, and two WADs that
  // the program rewrites (entries aligned), one of 6 MB.
  const lumps = Array.from({ length: 1500 }, (_, i) => [`L${i}`, i % 3 ? text(3001 + (i % 5), i) : pattern(3001 + (i % 5), i)]);
  const members = [{ name: "maps/BIG.wad", data: wad(lumps), date: when }, { name: "maps/MAP01.wad", data: sample, date: when }];
  for (let i = 0; i < 19998; i++)
    members.push({ name: `actors/part${Math.floor(i / 1000)}/A${i}.txt`, data: text(200 + (i % 300), i), method: i % 4 ? 8 : 0, level: 1, date: when });
  const long = fixture("long mod.pk3", zipOf(members));
  // One member of 500 MB of zeros, listed 60 times under names of its
  // own.
  const zeros = await deflatedZeros(500e6);
  const bomb = fixture(
    "bomb.zip",
    zipOf(
      Array.from({ length: 60 }, (_, i) => ({
        name: `b${String(i).padStart(2, "0")}.wad`,
        packed: zeros,
        size: 500e6,
        crc: 0,
        ...(i ? { sameAs: 0, localName: "b00.wad" } : {}),
      })),
    ),
  );
  const member = (name, more = {}) => ({ name, data: sample, date: when, ...more });
  const hostile = [
    ["climb.zip", [member("../../evil.wad")], "unsafe-name", /"\.\.\/\.\.\/evil\.wad" climbs out of the folder/],
    ["root.zip", [member("/abs/evil2.wad")], "unsafe-name", /"\/abs\/evil2\.wad" starts at the root of the disk/],
    ["drive.zip", [member("C:\\win\\evil3.wad")], "unsafe-name", /"C:\\win\\evil3\.wad" starts with a drive letter/],
    ["back.zip", [member("a\\..\\..\\evil4.wad")], "unsafe-name", /"a\\\.\.\\\.\.\\evil4\.wad" climbs out of the folder/],
    ["separator.zip", [member("maps\\MAP01.wad")], "unsafe-name", /"maps\\MAP01\.wad" uses a backslash as a folder separator/],
    ["nul.zip", [member("map\0.wad")], "unsafe-name", /"map\\x00\.wad" holds a NUL byte/],
    ["case.pk3", [member("A.WAD"), member("a.wad")], "clash", /names that clash: "A\.WAD" and "a\.wad" differ only in case/],
    ["form.pk3", [member("caf\u00e9.wad"), member("cafe\u0301.wad")], "clash", /differ only in how their letters are encoded/],
    ["local.zip", [member("a.wad", { localName: "b.wad" })], "name-differs", /"a\.wad" is named "b\.wad" in its own header/],
    ["crc.zip", [member("a.wad", { localCrc: 7 })], "crc-differs", /a\.wad: its own header gives another CRC/],
    ["method.zip", [member("a.wad", { localMethod: 0 })], "method-differs", /a\.wad: its own header gives compression method 0/],
    ["empty.pk3", null, "empty", /^empty\.pk3 is empty \(0 bytes\)/],
  ].map(([file, made, problem, message]) => ({
    path: fixture(file, made ? zipOf(made) : Buffer.alloc(0)),
    file,
    problem,
    message,
  }));
  // A WAD under an archive's name: run as the WAD it is.
  const wadAsPk3 = fixture("really a wad.pk3", sample);
  return { long, bomb, hostile, wadAsPk3 };
}

// The resident bytes of every process under this one (the browser, its
// driver and their children).
function childrenRss() {
  const all = processes();
  const under = new Set([process.pid]);
  let total = 0;
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all)
      if (under.has(p.ppid) && !under.has(p.pid)) {
        under.add(p.pid);
        total += p.rss;
        grew = true;
      }
  }
  return total;
}

// A timer in the page's thread every 10 ms: its longest gap, and the
// progress texts and the status's place seen while it ran.
function startStallWatch() {
  const w = (window.__stall = { longest: 0, texts: [], statusInView: null });
  let last = performance.now();
  w.timer = setInterval(() => {
    const now = performance.now();
    w.longest = Math.max(w.longest, now - last);
    last = now;
    const t = document.querySelector("#progress-text").textContent;
    if (t && w.texts[w.texts.length - 1] !== t) w.texts.push(t);
    if (w.statusInView === null && document.body.dataset.state === "running") {
      const r = document.querySelector("#status").getBoundingClientRect();
      w.statusInView = r.top >= 0 && r.bottom <= innerHeight;
    }
  }, 10);
}
function stopStallWatch() {
  clearInterval(window.__stall.timer);
  return window.__stall;
}

const archiveLines = () =>
  [...document.querySelectorAll("#archives li")].map((li) => ({
    name: li.dataset.name,
    problem: li.dataset.problem || null,
    text: li.textContent,
    link: li.querySelector("a[download]:not(.keep)")?.getAttribute("download") || null,
  }));

// Runs the cases in session s of engine name (those of only, when given:
// long, cancel, memory, hostile); figures gets the measured stall, Cancel
// delays and growth of memory.
export async function archiveChecks(s, name, fx, figures = {}, only = null) {
  const runs = (what) => !only || only.includes(what);
  // The long run, whole, with the page scrolled to its top in a low
  // window: the status comes into view, the progress counts members from
  // the first, the page's thread never stalls 100 ms, and the -tidy
  // archive is made.
  if (runs("long")) {
    await s.setViewport(1000, 500);
    await s.setFiles("#input", [fx.long]);
    await s.evaluate(() => {
      window.scrollTo(0, 0);
      document.body.dataset.state = "before";
    });
    await s.evaluate(startStallWatch);
    await s.click("#run");
    const done = await waitFor(s, () => document.body.dataset.state === "done", [], 180000);
    const seen = await s.evaluate(stopStallWatch);
    const lines = await s.evaluate(archiveLines);
    figures.stall = Math.round(seen.longest);
    check(done && lines.length === 1 && lines[0].link === "long mod-tidy.pk3", `${name}: the archive of 20,000 members is run and its -tidy.pk3 made`, `  ${JSON.stringify(lines)}`);
    check(seen.longest < STALL_BOUND + 10, `${name}: the page's thread never stalls ${STALL_BOUND} ms while a long archive runs`, `  longest gap of a 10 ms timer: ${seen.longest.toFixed(0)} ms`);
    check(seen.statusInView === true, `${name}: the status is brought into view as the run starts`);
    check(
      seen.texts.some((t) => /^long mod\.pk3: checking \d+ of 20000 members$/.test(t)) &&
        seen.texts.some((t) => /^long mod\.pk3: checking 0 of 20000 members$|^long mod\.pk3: checking [1-9]\d{0,3} of 20000 members$/.test(t)),
      `${name}: the progress counts the members from the first`,
      `  ${JSON.stringify(seen.texts.slice(0, 8))}`,
    );
  }
  // Cancel while the archive is checked, and while its -tidy archive is
  // written: done within 1 s, and nothing of it comes after.
  for (const [phase, when] of runs("cancel") ? [
    ["checked", /: checking [1-9]\d* of 20000 members$/],
    ["written", /: writing its -tidy archive/],
  ] : []) {
    await s.setFiles("#input", [fx.long]);
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await s.click("#run");
    const reached = await waitFor(s, (p) => new RegExp(p).test(document.querySelector("#progress-text").textContent), [when.source], 60000);
    if (!reached) {
      check(false, `${name}: Cancel while the archive is ${phase}: the page never said it was ${phase}`);
      await waitFor(s, () => document.body.dataset.state !== "running", [], 120000);
      continue;
    }
    const clicked = Date.now();
    await s.click("#cancel");
    const cancelled = await waitFor(s, () => document.body.dataset.state === "cancelled", [], 10000);
    const delay = Date.now() - clicked;
    figures[`cancel ${phase}`] = delay;
    await sleep(1500);
    const after = await s.evaluate(() => ({ state: document.body.dataset.state, status: document.querySelector("#status").textContent, lines: document.querySelectorAll("#archives li").length }));
    check(
      reached && cancelled && delay < CANCEL_BOUND && after.state === "cancelled" && after.lines === 0 && /^Run cancelled/.test(after.status),
      `${name}: Cancel while the archive is ${phase} is done within ${CANCEL_BOUND} ms, and nothing of it follows`,
      `  reached ${Boolean(reached)}, ${delay} ms, then ${JSON.stringify(after)}`,
    );
  }
  // One member listed 60 times: refused, while the browser grows by less
  // than MEMORY_BOUND; a page that inflated it would pass the bound within
  // a second, and the check ends its session then.
  if (runs("memory")) {
    await s.setFiles("#input", [fx.bomb]);
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await sleep(500);
    const before = childrenRss();
    let peak = before;
    let over = null;
    const sampler = setInterval(() => {
      peak = Math.max(peak, childrenRss());
      if (peak - before > MEMORY_BOUND && !over) over = Date.now();
    }, 20);
    const overBound = new Promise((done) => {
      const t = setInterval(() => over && (clearInterval(t), done("over")), 20);
    });
    await s.click("#run");
    const ended = await Promise.race([waitFor(s, () => document.body.dataset.state === "done", [], 60000), overBound]);
    clearInterval(sampler);
    figures.memory = peak - before;
    figures.memoryBefore = before;
    if (ended === "over") {
      check(false, `${name}: the archive of one member listed 60 times is refused within ${MEMORY_BOUND} bytes`, `  grew past ${peak - before} bytes`);
      throw new Error(`${name}: the browser grew past the bound; its session is ended`);
    }
    const lines = await s.evaluate(archiveLines);
    check(
      lines.length === 1 && lines[0].problem === "overlap" && /"b01\.wad" lies within the bytes of "b00\.wad"/.test(lines[0].text) && peak - before < MEMORY_BOUND,
      `${name}: the archive of one member listed 60 times is refused as overlapping, the browser growing by less than ${MEMORY_BOUND} bytes`,
      `  ${JSON.stringify(lines)}, grew by ${peak - before} bytes`,
    );
  }
  // The hostile archives, all at once, each with its problem; and a WAD
  // named .pk3, run as a WAD.
  if (runs("hostile")) {
    await s.setFiles("#input", [...fx.hostile.map((h) => h.path), fx.wadAsPk3]);
    await s.evaluate(() => (document.body.dataset.state = "before"));
    await s.click("#run");
    await waitFor(s, () => document.body.dataset.state === "done", [], 60000);
    const lines = await s.evaluate(archiveLines);
    for (const h of fx.hostile) {
      const line = lines.find((l) => l.name === h.file) || {};
      check(line.problem === h.problem && h.message.test(line.text) && !line.link, `${name}: ${h.file} refused: ${h.problem}`, `  ${JSON.stringify(line)}`);
    }
    const rows = await s.evaluate(() => [...document.querySelectorAll("#results tbody tr")].map((tr) => [tr.dataset.name, tr.dataset.status || null]));
    check(JSON.stringify(rows) === JSON.stringify([["really a wad.pk3", "0"]]), `${name}: a WAD named .pk3 is run as a WAD`, `  ${JSON.stringify(rows)}`);
  }
  await s.setViewport(1280, 900);
}

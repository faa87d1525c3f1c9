// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's run summary against the native program. For the sample WAD,
// freedoom2.wad (when the freedoom package is installed) and small WADs
// that each show one source of saving, with several option sets, the
// figures must add up to the size difference exactly, and agree with
// counts made here from the program's own v4 console: in its writing
// stage the program prints one line per output entry, in output order,
// saying what it does with it ("processing picture X", "processing
// blockmap from M", "processing WAV sound X", "copying entry X without
// modifications"), and at v3 and above a line for each BLOCKMAP whose
// length changed and each sound it cut.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";

import { formatSize, readDirectory, summarize, summaryMarkup } from "../../web/page/src/summary.js";
import { blockmap, pattern, picture, rawWad, sound, wad } from "../browser/wad_writer.mjs";
import { freedoomDir, root, runNative } from "./native.mjs";

const OPTION_SETS = [
  [],
  ["+rb", "+pb", "+pp"],
  ["+rb", "+ub", "+up"],
  ["-rr", "-al", "-tw", "-rp"],
  ["+is"],
];

const none = new Uint8Array(0);
const column = pattern(16, 11);

// Small WADs, each with the figures its default run (or the switches
// given) must give beyond zero.
const FIXTURES = [
  {
    name: "duplicate.wad",
    entries: [["LUMPA", pattern(100, 1)], ["LUMPB", pattern(52, 2)], ["LUMPA", pattern(120, 3)]],
    args: [],
    expect: { removed: { count: 1, bytes: 116, names: ["LUMPA"] } },
  },
  {
    // Four equal columns: packed, they share one copy.
    name: "picture.wad",
    entries: [["P_START", none], ["WALL1", picture([column, column, column, column])], ["P_END", none]],
    args: ["+pp"],
    // 45 bytes where 108 were: P_END, of no bytes, then stands after 3
    // bytes of padding.
    expect: { pictures: { count: 1, bytes: 3 * (16 + 5) }, padding: { bytes: 3 } },
  },
  {
    // 16 blocks with equal lists: packed, they share one.
    name: "blockmap.wad",
    entries: [
      ["MAP01", none],
      ["THINGS", pattern(20, 4)],
      ["BLOCKMAP", blockmap(4, 4, { lineOf: () => [1, 2] })],
    ],
    args: ["+rb", "+pb"],
    expect: { blockmaps: { count: 1, bytes: 15 * 8 } },
  },
  {
    name: "sound.wad",
    entries: [["DSPISTOL", sound(100, 20)], ["DSSHOTGN", sound(60)]],
    args: [],
    expect: { sounds: { count: 1, bytes: 20 } },
  },
  {
    // Data of 5, 7 and 4 bytes: 3 bytes of padding before the second, 1
    // before the third (the directory follows the data as it ends).
    name: "padding.wad",
    entries: [["LUMPA", pattern(5, 5)], ["LUMPB", pattern(7, 6)], ["LUMPC", pattern(4, 7)]],
    args: [],
    expect: { padding: { bytes: 3 + 1 } },
  },
  {
    // The first MAP01 goes (its marker, THINGS and a BLOCKMAP of 16 blocks:
    // 4 + 16 + 16 * 4 words), the second one's BLOCKMAP is packed.
    name: "map given twice.wad",
    entries: [
      ["MAP01", none],
      ["THINGS", pattern(20, 4)],
      ["BLOCKMAP", blockmap(4, 4, { lineOf: () => [1, 2] })],
      ["MAP01", none],
      ["THINGS", pattern(30, 5)],
      ["BLOCKMAP", blockmap(3, 3, { lineOf: () => [1] })],
    ],
    args: ["+rb", "+pb"],
    expect: {
      removed: { count: 3, bytes: 3 * 16 + 20 + 2 * (4 + 16 + 16 * 4), names: ["MAP01", "THINGS", "BLOCKMAP"] },
      blockmaps: { count: 1, bytes: 8 * 6 },
      // THINGS of 30 bytes: 2 before the BLOCKMAP.
      padding: { bytes: 2 },
    },
  },
  {
    // A patch and a sound of one name: the sound comes first in the
    // output, the patch first in the input.
    name: "one name, two kinds.wad",
    entries: [
      ["P_START", none],
      ["DSPOSIT", picture([column, column, column, column])],
      ["P_END", none],
      ["DSPOSIT", sound(100, 20)],
    ],
    args: ["+pp"],
    expect: {
      pictures: { count: 1, bytes: 3 * (16 + 5) },
      sounds: { count: 1, bytes: 20 },
      padding: { bytes: 3 },
    },
  },
];

// Figures of a run where nothing changed.
const ZERO = {
  removed: { count: 0, bytes: 0, names: [] },
  pictures: { count: 0, bytes: 0 },
  blockmaps: { count: 0, bytes: 0 },
  sounds: { count: 0, bytes: 0 },
  other: { count: 0, bytes: 0 },
  padding: { bytes: 0 },
  layout: { bytes: 0 },
};

// The writing stage's line for each output entry, and what it says the
// program did: picture, blockmap, sound or copy.
function writingKinds(stdout) {
  const kinds = [];
  const stage = stdout.slice(stdout.indexOf("writing output file data"));
  for (const line of stage.split("\n")) {
    let m;
    if ((m = /^processing picture (.*)$/.exec(line))) kinds.push(["picture", m[1]]);
    else if ((m = /^processing blockmap from (.*)$/.exec(line))) kinds.push(["blockmap", "BLOCKMAP"]);
    else if ((m = /^processing WAV sound (.*)$/.exec(line))) kinds.push(["sound", m[1]]);
    else if ((m = /^copying entry (.*) without modifications$/.exec(line))) kinds.push(["copy", m[1]]);
  }
  return kinds;
}

// The counts made from the v4 console and the two directories: each
// output entry of a name paired with the input entries of that name
// in its section counted from the last (the later of two duplicates is
// kept), the sections from the v4 console's sorting stage.
function consoleCounts(run) {
  const inDir = readDirectory(run.input);
  const outDir = readDirectory(run.output);
  const kinds = writingKinds(run.stdout);
  assert.equal(kinds.length, outDir.length, "one writing line per output entry");
  const counts = {
    picture: { count: 0, bytes: 0 },
    blockmap: { count: 0, bytes: 0 },
    sound: { count: 0, bytes: 0 },
  };
  // The section of each input entry, from the sorting stage's lines (one
  // per entry with a name, in input order).
  const sections = [...run.stdout.matchAll(/^added (?:unknown type )?(?:entry|enrty) (.*) to (\w+)$/gm)];
  const named = inDir.filter((e) => e.name !== "");
  assert.equal(sections.length, named.length, "one sorting line per named input entry");
  named.forEach((e, i) => {
    assert.equal(sections[i][1], e.name);
    e.section = sections[i][2];
  });
  // The section of each output entry: the output holds the sections in
  // their order, each entry in the first section from the current one on
  // that has an input entry of its name not yet taken.
  const ORDER = ["maps", "textures", "sounds", "musics", "lumps", "sprites", "patches", "flats"];
  const left = new Map();
  for (const e of named) left.set(`${e.section}/${e.name}`, (left.get(`${e.section}/${e.name}`) || 0) + 1);
  let p = 0;
  outDir.forEach((o) => {
    while (p < ORDER.length && !left.get(`${ORDER[p]}/${o.name}`)) p++;
    assert.ok(p < ORDER.length, `output entry ${o.name} has a section`);
    o.section = ORDER[p];
    left.set(`${o.section}/${o.name}`, left.get(`${o.section}/${o.name}`) - 1);
  });
  // Per section and name, the outputs and the inputs lined up from their
  // last: the inputs before them are removed.
  let removedBytes = 0;
  let removedCount = 0;
  const keys = new Set(inDir.map((e) => `${e.section}/${e.name}`));
  for (const key of keys) {
    const ins = inDir.filter((e) => `${e.section}/${e.name}` === key);
    const outs = outDir.map((o, j) => j).filter((j) => `${outDir[j].section}/${outDir[j].name}` === key);
    for (const e of ins.slice(0, ins.length - outs.length)) {
      removedCount++;
      removedBytes += 16 + e.size;
    }
    outs.forEach((j, k) => {
      const e = ins[ins.length - outs.length + k];
      const [kind, shown] = kinds[j];
      if (kind !== "blockmap") assert.equal(shown, outDir[j].name, "the console names the output's entry");
      if (kind !== "copy" && e.size !== outDir[j].size) {
        counts[kind].count++;
        counts[kind].bytes += e.size - outDir[j].size;
      }
    });
  }
  // The v3 lines: every BLOCKMAP whose length changed, every sound cut.
  let bm = { count: 0, bytes: 0 };
  for (const m of run.stdout.matchAll(/^length of blockmap from .* changed from (\d+) to (\d+)$/gm))
    bm = { count: bm.count + 1, bytes: bm.bytes + Number(m[1]) - Number(m[2]) };
  assert.deepEqual(bm, counts.blockmap, "the v3 BLOCKMAP lines");
  const cuts = [...run.stdout.matchAll(/^sound entry .* truncated$/gm)].length;
  assert.equal(cuts, counts.sound.count, "the v3 sound lines");
  return { ...counts, removed: { count: removedCount, bytes: removedBytes } };
}

function check(run, args, expect) {
  assert.equal(run.status, 0, run.stderr);
  const figures = summarize({ input: run.input, output: run.output, args });
  const { removed, pictures, blockmaps, sounds, other, padding, layout } = figures;
  assert.equal(figures.inputBytes, run.input.length);
  assert.equal(figures.outputBytes, run.output.length);
  assert.equal(figures.savedBytes, run.input.length - run.output.length);
  assert.equal(
    removed.bytes + pictures.bytes + blockmaps.bytes + sounds.bytes + other.bytes + layout.bytes - padding.bytes,
    figures.savedBytes,
    "the sources add up to the saving",
  );
  assert.ok(Math.abs(figures.savedPercent - (100 * figures.savedBytes) / run.input.length) < 1e-9);
  const counts = consoleCounts(run);
  assert.deepEqual(pictures, counts.picture, "pictures");
  assert.deepEqual(blockmaps, counts.blockmap, "BLOCKMAPs");
  assert.deepEqual(sounds, counts.sound, "sounds");
  assert.deepEqual({ count: removed.count, bytes: removed.bytes }, counts.removed, "removed");
  assert.deepEqual(other, { count: 0, bytes: 0 });
  // Each duplicate the console names is among the removed entries.
  for (const m of run.stdout.matchAll(/^duplicate entry: (.*)$/gm))
    assert.ok(removed.names.includes(m[1]), `${m[1]} is removed`);
  if (expect) {
    const want = structuredClone(ZERO);
    for (const [k, v] of Object.entries(expect)) want[k] = { ...want[k], ...v };
    for (const k of Object.keys(ZERO)) assert.deepEqual(figures[k], want[k], k);
  }
  return figures;
}

for (const f of FIXTURES) {
  test(`summary of ${f.name} ${f.args.join(" ")}`, () => {
    const bytes = wad(f.entries);
    const args = [...f.args, "v4"];
    check(runNative({ name: f.name, bytes, args }), f.args, f.expect);
    // The other option sets: the sum and the console's counts.
    for (const set of OPTION_SETS) check(runNative({ name: f.name, bytes, args: [...set, "v4"] }), set);
  });
}

test("summary of a WAD whose entries share data, and of one with unused bytes", () => {
  const flat = pattern(4096, 9);
  const shared = rawWad([flat], [["F_START", 0, 0], ["FLAT1", 12, 4096], ["FLAT2", 12, 4096], ["F_END", 0, 0]]);
  check(runNative({ name: "shared.wad", bytes: shared, args: ["v4"] }), [], { layout: { bytes: -4096 } });
  const unused = rawWad([pattern(8, 1), pattern(100, 2)], [["LUMPA", 12, 8]]);
  check(runNative({ name: "unused.wad", bytes: unused, args: ["v4"] }), [], { layout: { bytes: 100 } });
});

test("summary of an aligned WAD without alignment: the padding it drops", () => {
  const bytes = wad([["LUMPA", pattern(5, 5)], ["LUMPB", pattern(7, 6)], ["LUMPC", pattern(4, 7)]]);
  const aligned = runNative({ name: "padding.wad", bytes, args: [] }).output;
  check(runNative({ name: "aligned.wad", bytes: aligned, args: ["-al", "v4"] }), ["-al"], {
    padding: { bytes: -4 },
  });
});

const realWads = [
  [`${root}/examples/sample.wad`, true],
  [`${freedoomDir}/freedoom2.wad`, existsSync(`${freedoomDir}/freedoom2.wad`)],
];
for (const [path, present] of realWads) {
  test(`summary of ${path.split("/").pop()}`, { skip: !present && "the freedoom package is not installed" }, () => {
    for (const set of OPTION_SETS) {
      const figures = check(runNative({ path, args: [...set, "v4"] }), set);
      // Neither WAD leaves bytes unused or shares data.
      assert.equal(figures.layout.bytes, 0);
    }
  });
}

test("sizes as people read them, with the exact bytes on hover", () => {
  const cases = [
    [0, "0 bytes"],
    [1, "1 byte"],
    [1023, "1023 bytes"],
    [1024, "1.0 KiB"],
    [569332, "556.0 KiB"],
    [28544136, "27.22 MiB"],
    [2 ** 31 - 1, "2.00 GiB"],
    [-148808, "-145.3 KiB"],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text);
});

test("the summary's markup: exact bytes in titles, names escaped, nothing the page's policy forbids", () => {
  const figures = {
    ...structuredClone(ZERO),
    inputBytes: 28544136,
    outputBytes: 27974804,
    savedBytes: 569332,
    savedPercent: 1.9945672904585376,
    pictures: { count: 776, bytes: 569422 },
    blockmaps: { count: 11, bytes: 300 },
    padding: { bytes: 390 },
  };
  const html = summaryMarkup(figures, { input: `<b>&"mod'.wad`, output: "x-tidy.wad" });
  assert.match(html, /title="28544136 bytes">27\.22 MiB</);
  assert.match(html, /title="27974804 bytes">26\.68 MiB</);
  assert.match(html, /saved <span class="size" title="569332 bytes">556\.0 KiB<\/span> \(2\.0 %\)/);
  assert.match(html, /pictures rebuilt: 776<\/th><td><span class="size" title="569422 bytes">/);
  assert.match(html, /alignment padding<\/th><td><span class="size" title="390 bytes">390 bytes<\/span> added/);
  assert.ok(html.includes("&lt;b&gt;&amp;&quot;mod&#39;.wad"));
  assert.ok(!html.includes("<b>"));
  assert.ok(!/\son[a-z]+=|<script|<img|<link|url\(|javascript:|https?:/i.test(html), "no script, handler or external resource");
  assert.equal((html.match(/<svg /g) || []).length, 5, "one bar per source");
  // The widest bar is the one of the pictures, half the chart's width.
  assert.match(html, /data-source="pictures".*?<rect class="saved" x="50\.00" y="1" width="50\.00"/);
  assert.match(html, /data-source="padding".*?<rect class="added" x="49\.97" y="1" width="0\.03"/);
  const grew = summaryMarkup({ ...figures, outputBytes: 28692944, savedBytes: -148808, savedPercent: -0.52 });
  assert.match(grew, /added <span class="size" title="148808 bytes">145\.3 KiB<\/span> \(0\.5 %\)/);
  assert.match(summaryMarkup({ ...ZERO, inputBytes: 5, outputBytes: 5, savedBytes: 0, savedPercent: 0 }), /the same size/);
});

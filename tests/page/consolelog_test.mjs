// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The console's log and its "warnings and errors only" filter, on the
// native program's own consoles. At v1 the program itself prints only its
// warnings and errors, so the filter of a v4 console must give exactly the
// lines of the same run at v1 (less the banner, printed before the switches
// are read, and its standard error, less blank lines).
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";

import { consoleLines, isWarningOrError, logText, warningsAndErrors } from "../../web/page/src/consolelog.js";
import { REFUSAL_CASES } from "../browser/refusal_cases.mjs";
import { concat, latin1, le16, le32, pattern, picture, wad } from "../browser/wad_writer.mjs";
import { afterBanner, freedoomDir, root, runNative } from "./native.mjs";

const none = new Uint8Array(0);
// A WAD with one of each of the program's warnings about entries.
const warnings = {
  name: "warnings.wad",
  bytes: wad([
    ["MAP01", none],
    ["THINGS", pattern(10, 1)],
    ["BLOCKMAP", pattern(4, 2)],
    ["DSPISTOL", pattern(5, 3)],
    ["DSSHOTGN", concat([le16(1, 11025), le32(10), pattern(10, 4)])],
    ["STBAR", pattern(4, 5)],
    ["STONE2", latin1("\x89PNG\r\n\x1a\n0000")],
    ["S_START", none],
    ["TROOA1", picture([pattern(3, 6)])],
  ]),
  args: ["+rb", "+zz", "foo"],
};

// The page's chunks of a run: standard output as printed, then the
// program's last message on standard error (it empties standard output
// before it writes there), each cut into pieces of a few bytes as a
// worker may hand them over.
function chunksOf(run, size = 7) {
  const chunks = [];
  for (const stream of ["stdout", "stderr"]) {
    const text = run[stream];
    for (let i = 0; i < text.length; i += size) chunks.push({ stream, text: text.slice(i, i + size) });
  }
  return chunks;
}

const lines = (text) => text.split("\n").filter((l) => l !== "");

function checkRun(input) {
  const full = runNative({ ...input, args: [...input.args, "v4"], merge: true });
  const quiet = runNative({ ...input, args: [...input.args, "v1"] });
  for (const size of [1, 7, 4096]) {
    const chunks = chunksOf(full, size);
    assert.equal(logText(chunks), full.merged, "the log is the console as one pipe gets it");
    assert.deepEqual(
      warningsAndErrors(chunks).map((l) => l.line),
      [...lines(afterBanner(quiet.stdout)), ...lines(quiet.stderr)],
      `${input.name || input.path}: the filter gives the v1 console`,
    );
    assert.deepEqual(
      consoleLines(chunks).map((l) => l.line),
      [...full.stdout.split("\n").slice(0, -1), ...full.stderr.split("\n").slice(0, -1)],
    );
  }
  return full;
}

test("the filter and the log of a console full of warnings", () => {
  const run = checkRun(warnings);
  assert.deepEqual(
    warningsAndErrors(chunksOf(run)).map((l) => l.line),
    [
      "WARNING: invalid option: zz",
      "WARNING: invalid argument: foo",
      "WARNING: unmatched _START in the input file",
      "WARNING: blockmap from MAP01 is too short -- not processed",
      "WARNING: WAV sound DSPISTOL is too short -- not processed",
      "WARNING: sound DSSHOTGN has an invalid header -- not processed",
      "WARNING: picture STBAR is too short -- not processed",
      "WARNING: picture STONE2 has an invalid header -- not processed",
    ],
  );
});

test("the filter and the log of every refusal case's console", () => {
  for (const c of REFUSAL_CASES) {
    if (c.native && (c.native.argv || c.native.output === "/dev/full")) continue;
    const run = checkRun({
      name: c.name,
      bytes: c.bytes(),
      args: c.args,
      output: c.native && c.native.output,
      addressSpaceKiB: c.native && c.native.addressSpaceKiB,
    });
    assert.ok(run.stderr !== "", c.name);
  }
});

test("the filter and the log of the sample's and freedoom2's consoles", () => {
  const wads = [`${root}/examples/sample.wad`, `${freedoomDir}/freedoom2.wad`].filter(existsSync);
  for (const path of wads)
    for (const args of [[], ["+rb", "+pb", "+pp"], ["-rr", "-al", "-tw", "-rp"]]) checkRun({ path, args });
});

test("which lines are warnings or errors", () => {
  const cases = [
    ["WARNING: picture X is too short -- not processed", "stdout", true],
    ["ERROR: MEMORY LEAKAGE BUG: coreleft dropped from 10 to 8 bytes", "stdout", true],
    ["duplicate entry: WARNING", "stdout", false],
    ["length of picture WARNING: changed from 10 to 8", "stdout", false],
    ["All done !", "stdout", false],
    ["", "stdout", false],
    ["parse error at F_END !", "stderr", true],
    ["\x07*** PROGRAM ERROR *** in file MYLIB line 456", "stderr", true],
    ["", "stderr", false],
    ["  ", "stderr", false],
  ];
  for (const [line, stream, want] of cases) assert.equal(isWarningOrError(line, stream), want, line);
});

test("lines cut over chunks, CR LF ends and a last line without its end", () => {
  const chunks = [
    { stream: "stdout", text: "WARN" },
    { stream: "stderr", text: "can't op" },
    { stream: "stdout", text: "ING: invalid option: zz\r\nopened" },
    { stream: "stderr", text: "en x !\n" },
    { stream: "stdout", text: " a ok;" },
  ];
  assert.deepEqual(consoleLines(chunks), [
    { stream: "stdout", line: "WARNING: invalid option: zz" },
    { stream: "stderr", line: "can't open x !" },
    { stream: "stdout", line: "opened a ok;" },
  ]);
  assert.equal(logText(chunks), "WARNcan't opING: invalid option: zz\r\nopeneden x !\n a ok;");
});

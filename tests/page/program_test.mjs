// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the page knows of the program, against the program: program.js is
// what the native program's usage screen gives (usage.js's parser, as the
// build reads the module's screen); the parser follows a screen with other
// switches instead of a fixed list, and refuses one it cannot read; the
// README's table of switches says the same defaults and dependencies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { PROGRAM } from "../../web/page/src/program.js";
import { optionsOf } from "../../web/page/src/refusals.js";
import { DEFAULTS, NEEDS, WINS, switchArgs } from "../../web/page/src/switches.js";
import { UsageError, parseUsage, programModule } from "../../web/page/src/usage.js";
import { native, root } from "./native.mjs";

const screen = spawnSync(native, [], { encoding: "latin1" }).stdout;

test("program.js is what the program's usage screen gives", () => {
  const text = readFileSync(join(root, "web", "page", "src", "program.js"), "utf8");
  assert.equal(text, programModule(parseUsage(screen)));
  assert.equal(PROGRAM.verbosity.default, 3);
});

test("the modules take the defaults and dependencies from program.js", () => {
  assert.deepEqual(NEEDS, { pb: "rb", ub: "rb", pp: "rp", up: "rp" });
  assert.deepEqual(WINS, { pb: "ub", pp: "up" });
  assert.deepEqual(optionsOf([]), { rr: 1, tw: 1, rb: 0, pb: 0, ub: 0, rp: 1, pp: 0, up: 0, al: 1, is: 0 });
  assert.deepEqual(optionsOf(["+rb", "-rr", "+rb", "-rb", "+xx"]), { ...optionsOf([]), rr: 0 });
  assert.deepEqual(switchArgs(DEFAULTS.switches, String(PROGRAM.verbosity.default)), []);
  assert.deepEqual(switchArgs({ ...DEFAULTS.switches, tw: false, is: true }, "0"), ["-tw", "+is", "v0"]);
});

// A screen of the program's form with the rows given.
const screenWith = (rows, verbosity = "where N is 0..4 (default = 3)") =>
  `tarvelin 2.1, built 2027-01-01\n\nUsage: tarvelin infname.wad outfname.wad [{+|-}option]... vN\n\n` +
  `    option  meaning                               default\n` +
  rows.map(([name, meaning, on]) => `      ${name}    ${meaning.padEnd(37)}${on}`).join("\n") +
  `\n\nvN sets verbosity level to N, ${verbosity}\n`;

test("the parser reads any number of switches and their dependencies from their meanings", () => {
  const got = parseUsage(
    screenWith([
      ["rs", "rebuild sound resources", "ON"],
      ["us", "unpack sound resources", "OFF"],
      ["ps", "pack sound resources", "ON"],
      ["ks", "pack texture resources", "OFF"],
    ].slice(0, 3).concat([["zz", "keep the zeros", "OFF"]]), "where N is 1..6 (default = 2)"),
  );
  assert.equal(got.version, "2.1");
  assert.deepEqual(got.verbosity, { min: 1, max: 6, default: 2 });
  assert.deepEqual(
    got.switches.map((s) => [s.name, s.on, s.needs, s.winsOver]),
    [["rs", true, null, null], ["us", false, "rs", "ps"], ["ps", true, "rs", null], ["zz", false, null, null]],
  );
  const refused = [
    // [screen, what the error says]
    [screenWith([["ks", "pack texture resources", "OFF"]]), /no switch rebuilds what ks/],
    [screenWith([]), /no switch rows/],
    [screenWith([["aa", "a", "ON"], ["aa", "b", "ON"]]), /listed twice/],
    [screenWith([["aa", "a", "ON"]], "where N is 0..4 (default = 5)"), /outside its range/],
    [screenWith([["aa", "a", "ON"]], "where N is any"), /no verbosity line/],
    ["Usage: tarvelin", /no banner/],
  ];
  for (const [text, message] of refused) assert.throws(() => parseUsage(text), (e) => e instanceof UsageError && message.test(e.message), String(message));
});

// The README is not in the scratch trees of the fault check.
const readme = join(root, "README.md");
test("the README's table of switches says what the program says", { skip: !existsSync(readme) }, () => {
  const rows = [...readFileSync(readme, "utf8").matchAll(/^\| `([a-z]{2})` \| (.*) \| (on|off) \|$/gm)];
  assert.deepEqual(rows.map((r) => r[1]), PROGRAM.switches.map((s) => s.name));
  for (const [, name, meaning, on] of rows) {
    const s = PROGRAM.switches.find((x) => x.name === name);
    assert.equal(on === "on", s.on, name);
    assert.equal(/\(only with `([a-z]{2})`/.exec(meaning)?.[1] ?? null, s.needs, name);
    assert.equal(/wins over `([a-z]{2})`/.exec(meaning)?.[1] ?? null, s.winsOver, name);
  }
});

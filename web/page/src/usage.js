// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// What the program knows about its switches, read off its usage screen:
// which switches there are, what each means, its default, which switch it
// acts only with and which one wins over it, and the verbosity's range and
// default. build.mjs reads the screen of the module it builds the page
// around and makes program.js from it (programModule), the one place the
// page's other modules take these from. Pure functions, no DOM.
//
// Which switch needs which comes from the meanings' words, as the program
// words them: a switch that packs or unpacks some resources ("pack
// blockmap resources") acts only in a rebuild of those resources, the
// switch that says "rebuild blockmap resources"; the one that unpacks wins
// over the one that packs the same resources.

// Thrown when the screen is not one this parser knows.
export class UsageError extends Error {}

export function parseUsage(text) {
  const version = /^tarvelin (\S+),/.exec(text)?.[1];
  if (!version) throw new UsageError("no banner line (tarvelin VERSION, ...)");
  const switches = [];
  for (const line of text.split("\n")) {
    const row = /^ {6}([a-z]{2}) {4}(.*?) +(ON|OFF)$/.exec(line);
    if (row) switches.push({ name: row[1], meaning: row[2], on: row[3] === "ON", needs: null, winsOver: null });
  }
  if (!switches.length) throw new UsageError("no switch rows (NAME  MEANING  ON|OFF)");
  const names = new Set(switches.map((s) => s.name));
  if (names.size !== switches.length) throw new UsageError("a switch is listed twice");
  const verbosity = /where N is (\d)\.\.(\d) \(default = (\d)\)/.exec(text);
  if (!verbosity) throw new UsageError("no verbosity line (N is MIN..MAX (default = N))");
  const [min, max, fallback] = verbosity.slice(1).map(Number);
  if (min > fallback || fallback > max) throw new UsageError("the verbosity's default is outside its range");

  const byMeaning = new Map(switches.map((s) => [s.meaning, s]));
  for (const s of switches) {
    const acts = /^(un)?pack (.+)$/.exec(s.meaning);
    if (!acts) continue;
    const rebuild = byMeaning.get(`rebuild ${acts[2]}`);
    if (!rebuild) throw new UsageError(`no switch rebuilds what ${s.name} (${s.meaning}) acts on`);
    s.needs = rebuild.name;
    if (acts[1]) {
      const packs = byMeaning.get(`pack ${acts[2]}`);
      if (packs) s.winsOver = packs.name;
    }
  }
  return { version, switches, verbosity: { min, max, default: fallback } };
}

// The text of program.js for a parsed usage screen (its version left out:
// the page shows it, but no module decides anything by it).
export function programModule({ switches, verbosity }) {
  const rows = switches.map((s) => `    ${JSON.stringify(s)},`).join("\n");
  return `// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Made by web/page/build.mjs from the program's usage screen (usage.js);
// the build fails while this file differs from what the screen gives.
// Made anew with: node web/page/build.mjs --wasm build-wasm/tarvelin.wasm
// --write-program
export const PROGRAM = {
  switches: [
${rows}
  ],
  verbosity: ${JSON.stringify(verbosity)},
};
`;
}

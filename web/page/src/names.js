// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Names: which files the page takes, what it names their outputs, the
// command line it shows for a run, and counts in words. Pure functions, no
// DOM: the page bundles this module and the tests import it in Node.

// A WAD by its name; an archive by its name (a PK3 is a ZIP under another
// name; archives.js also knows an archive by its first bytes).
export const isWadName = (name) => /\.wad$/i.test(name);
export const isArchiveName = (name) => /\.(zip|pk3)$/i.test(name);

// The last part of a path.
export const baseName = (path) => path.slice(path.lastIndexOf("/") + 1);

// mymod.wad gives mymod-tidy.wad; a name without an extension (or one
// whose only dot comes first) gets -tidy at its end. In a path only the
// last part is named anew.
export function outputNameOf(name) {
  const slash = name.lastIndexOf("/") + 1;
  const dot = name.lastIndexOf(".");
  return dot > slash ? name.slice(0, dot) + "-tidy" + name.slice(dot) : name + "-tidy";
}

// The saved console's name: mymod.wad gives mymod-tidy.log.
export const logNameOf = (name) => outputNameOf(baseName(name)).replace(/\.[^.]*$/, "") + ".log";

// A word as a shell takes it: quoted when it holds more than letters,
// digits and . + / - _.
export const shellWord = (word) => (/^[\w.+/-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`);

// The command line that does what a run on the page does.
export const commandOf = (name, args) =>
  ["tarvelin", name, outputNameOf(name), ...args].map(shellWord).join(" ");

// "1 WAD", "2 WADs"; many defaults to one + "s".
export const count = (n, one, many = one + "s") => `${n} ${n === 1 ? one : many}`;

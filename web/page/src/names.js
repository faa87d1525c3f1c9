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

// A name with its number n (2, 3, ...) before the extension of its last
// part: "a/MAP01-tidy.wad", 2 gives "a/MAP01-tidy (2).wad".
export function numbered(name, n) {
  const slash = name.lastIndexOf("/") + 1;
  const dot = name.lastIndexOf(".");
  return dot > slash ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
}

// The name of a download of one file: a browser saves it in one folder,
// so the folders of its path go into the name, joined by "_"
// ("a/MAP01-tidy.wad" is saved as "a_MAP01-tidy.wad").
export const downloadNameOf = (path) => path.replace(/\//g, "_");

// The names of a batch's outputs, each its own. take(path) gives, for the
// path of a file as chosen (its folders with it), or of an archive's
// member after the archive's path ("mod.pk3/maps/MAP01.wad"):
// - output: its output's path in Download all ("a/MAP01-tidy.wad");
// - download: the name of its own download ("a_MAP01-tidy.wad");
// - label: the name its row shows: its path, and for a second file of the
//   same path, its number ("MAP01.wad (2)").
// A path whose output would be the name of one taken before (compared
// without regard to case, as the file systems of Windows and macOS
// compare them, and as a download, without its folders) is numbered: the
// second MAP01.wad chosen without a folder gives "MAP01-tidy (2).wad", a
// third "MAP01-tidy (3).wad".
export function outputNamer() {
  const taken = new Set();
  const paths = new Set();
  const key = (output) => downloadNameOf(output).toLowerCase();
  return {
    take(path) {
      const base = outputNameOf(path);
      let n = 1;
      let output = base;
      while (taken.has(key(output))) output = numbered(base, ++n);
      taken.add(key(output));
      // A second file of the same path has a number of its output's.
      const again = paths.has(path);
      paths.add(path);
      return { output, download: downloadNameOf(output), label: again ? `${path} (${n})` : path };
    },
  };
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

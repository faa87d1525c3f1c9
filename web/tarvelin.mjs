#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Runs tarvelin.wasm, the WebAssembly build of tarvelin found beside this
// file, under Node's WASI: the same command line, the same console on
// standard output and standard error, the same exit code.
//
//   node tarvelin.mjs in.wad out.wad +rb
//
// The program sees the host's files from the root "/" down, and starts in
// the current directory (passed as PWD, the only variable it gets), so
// that relative and absolute names open the files they name here and
// messages print them as given. On Windows the current drive's root is
// "/" and the current folder is passed with forward slashes: names
// relative to it work, names with a drive letter do not.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Node announces node:wasi as experimental when it is loaded (or, in some
// versions, used). That notice is Node's, not the program's: it is
// dropped, and only it, until the program is set up.
const emitWarning = process.emitWarning;
process.emitWarning = function (warning, ...rest) {
  const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
  const text = typeof warning === 'string' ? warning : warning?.message;
  if (type === 'ExperimentalWarning' && /^WASI\b/.test(String(text)))
    return;
  return emitWarning.call(this, warning, ...rest);
};
const { WASI } = await import('node:wasi');

function fail(message, status) {
  process.stderr.write(`tarvelin: ${message}\n`);
  process.exit(status);
}

// Where the program starts, and what it sees as "/".
function host_view() {
  const cwd = process.cwd();
  if (process.platform !== 'win32')
    return { root: '/', pwd: cwd };
  const { root } = path.win32.parse(cwd);
  const rest = cwd.slice(root.length).split(/[\\/]+/).filter(Boolean);
  return { root, pwd: '/' + rest.join('/') };
}

const here = path.dirname(fileURLToPath(import.meta.url));
const module_path = path.join(here, 'tarvelin.wasm');
let module;
try {
  module = await WebAssembly.compile(await readFile(module_path));
} catch (e) {
  fail(`cannot load ${module_path}: ${e.message}`, 2);
}

const { root, pwd } = host_view();
const wasi = new WASI({
  version: 'preview1',
  args: ['tarvelin', ...process.argv.slice(2)],
  env: { PWD: pwd },
  preopens: { '/': root },
  returnOnExit: true,
});
// wasiImport rather than getImportObject(), which Node 18 lacks before 18.17.
const instance = await WebAssembly.instantiate(module, {
  wasi_snapshot_preview1: wasi.wasiImport,
});
process.emitWarning = emitWarning;
let status;
try {
  status = wasi.start(instance);
} catch (e) {
  // A trap: the program broke down, as an internal error would end it.
  fail(`the program stopped: ${e.message}`, 3);
}
process.exitCode = status ?? 0;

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
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { start_wasi } from './wasi_start.mjs';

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
const { root, pwd } = host_view();
const { status, error } = await start_wasi(path.join(here, 'tarvelin.wasm'), {
  args: ['tarvelin', ...process.argv.slice(2)],
  env: { PWD: pwd },
  preopens: { '/': root },
});
if (error)
  fail(error, status);
process.exitCode = status;

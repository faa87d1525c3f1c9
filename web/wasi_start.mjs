// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Starts a WebAssembly program under Node's WASI, the one way that both
// the runner (tarvelin.mjs) and the page's build (page/build.mjs, which
// reads the program's usage screen) do it. The program writes to this
// process's standard output and standard error.
import { readFile } from 'node:fs/promises';

// Node announces node:wasi as experimental when it is loaded (or, in some
// versions, used). That notice is Node's, not the program's: it is
// dropped, and only it, until the program is set up.
function drop_wasi_notice() {
  const emitWarning = process.emitWarning;
  process.emitWarning = function (warning, ...rest) {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
    const text = typeof warning === 'string' ? warning : warning?.message;
    if (type === 'ExperimentalWarning' && /^WASI\b/.test(String(text)))
      return;
    return emitWarning.call(this, warning, ...rest);
  };
  return () => {
    process.emitWarning = emitWarning;
  };
}

// Runs the module at module_path with the command line args (the
// program's name first), the environment env and the host directories
// preopens (a map from the program's names to the host's). Resolves to
// { status } with the program's exit code, or to { status, error } when
// the module cannot be loaded (status 2) or the program broke down in a
// trap (status 3, as an internal error would end it).
export async function start_wasi(module_path, { args, env = {}, preopens = {} }) {
  const restore = drop_wasi_notice();
  let wasi, instance;
  try {
    const { WASI } = await import('node:wasi');
    let module;
    try {
      module = await WebAssembly.compile(await readFile(module_path));
    } catch (e) {
      return { status: 2, error: `cannot load ${module_path}: ${e.message}` };
    }
    wasi = new WASI({ version: 'preview1', args, env, preopens, returnOnExit: true });
    // wasiImport rather than getImportObject(), which Node 18 lacks before
    // 18.17.
    instance = await WebAssembly.instantiate(module, {
      wasi_snapshot_preview1: wasi.wasiImport,
    });
  } finally {
    restore();
  }
  try {
    return { status: wasi.start(instance) ?? 0 };
  } catch (e) {
    return { status: 3, error: `the program stopped: ${e.message}` };
  }
}

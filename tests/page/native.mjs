// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The native program for the page's module tests: its path from
// TARVELIN_NATIVE (or build/tarvelin), and a run of it in a directory of
// its own, with the console and both files as bytes.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { outputNameOf } from "../../web/page/src/names.js";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "..", "..");
export const native = resolve(process.env.TARVELIN_NATIVE || join(root, "build", "tarvelin"));
if (!existsSync(native))
  throw new Error(`no native program at ${native}: build it, or set TARVELIN_NATIVE`);

export const freedoomDir = process.env.FREEDOOM_DIR || "/usr/share/games/doom";

// The WebAssembly build that the page runs, when TARVELIN_WASM names it
// (the tests of it are skipped otherwise).
export const wasm = process.env.TARVELIN_WASM ? resolve(process.env.TARVELIN_WASM) : null;

// The module under Node's WASI, started as the Node runner starts it
// (web/wasi_start.mjs), in the current directory, with the command line
// after the module's path (Node's note on WASI stays off the console).
const WASI_RUNNER = `
  import { start_wasi } from ${JSON.stringify(pathToFileURL(join(root, "web", "wasi_start.mjs")).href)};
  const { status, error } = await start_wasi(process.argv[1], {
    args: ["tarvelin", ...process.argv.slice(2)], env: {}, preopens: { ".": "." } });
  if (error) process.stderr.write(\`tarvelin: \${error}\\n\`);
  process.exitCode = status;`;

// mymod.wad gives mymod-tidy.wad, as the page names its outputs.
export { outputNameOf };

// Runs the program on input (bytes written to a file called name, or a
// path read as it is) with args. options.output names the output (a path,
// or a name in the run's directory; default: the page's name for it),
// options.argv replaces the whole command line, options.addressSpaceKiB
// limits the program's memory, and with options.merge a second run gives
// both streams as one pipe gets them. Gives {status, stdout, stderr,
// merged, input, output}.
// options.wasm runs the WebAssembly build instead (without a memory limit:
// its own is that of WebAssembly).
export function runNative({ name, bytes, path, args = [], output, argv, addressSpaceKiB, merge, wasm: inWasm }) {
  const dir = mkdtempSync(join(tmpdir(), "tarvelin-page-"));
  try {
    let inName = path;
    if (!path) {
      inName = name;
      if (bytes) writeFileSync(join(dir, name), bytes);
    }
    const outName = output || outputNameOf(basenameOf(inName));
    const command = argv || [inName, outName, ...args];
    const limit = addressSpaceKiB ? `ulimit -v ${addressSpaceKiB}; ` : "";
    const program = inWasm
      ? [process.execPath, "--no-warnings", "--input-type=module", "-e", WASI_RUNNER, wasm]
      : [native];
    const go = (redirect) =>
      spawnSync("sh", ["-c", `${inWasm ? "" : limit}exec "$0" "$@"${redirect}`, ...program, ...command], {
        cwd: dir,
        encoding: "latin1",
        maxBuffer: 1 << 28,
      });
    const run = go("");
    const merged = merge ? go(" 2>&1").stdout : null;
    const outPath = resolve(dir, outName);
    const outBytes =
      run.status === 0 && existsSync(outPath) && !outName.startsWith("/dev/")
        ? readFileSync(outPath)
        : null;
    const inBytes = path ? readFileSync(path) : bytes;
    return {
      status: run.status,
      stdout: run.stdout,
      stderr: run.stderr,
      merged,
      input: inBytes ? new Uint8Array(inBytes) : null,
      output: outBytes ? new Uint8Array(outBytes) : null,
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function basenameOf(name) {
  return name.slice(name.lastIndexOf("/") + 1);
}

// The console after the banner line and the empty line behind it, which
// hold the build date.
export function afterBanner(stdout) {
  return stdout.replace(/^tarvelin [^\n]*\n\n/, "");
}

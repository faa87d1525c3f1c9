// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's WASI calls (web/page/src/wasi.js) running the real program,
// tarvelin.wasm (TARVELIN_WASM; skipped without it), against the native
// program on the same files: exit status, standard output and standard
// error, each and in the order they came, and the output's bytes must be
// the native program's, for completed runs, refusals, a name beyond ASCII
// and an output that outgrows its first buffer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { InputFile, OutputFile, Wasi } from "../../web/page/src/wasi.js";
import { outputNameOf } from "../../web/page/src/names.js";
import { pattern, picture, sound, wad } from "../browser/wad_writer.mjs";
import { afterBanner, freedoomDir, root, runNative, wasm } from "./native.mjs";

const module = wasm ? await WebAssembly.compile(readFileSync(wasm)) : null;

// The program run through wasi.js as the worker runs it: the input and the
// output in one directory, the console as it comes.
export async function runPage({ name, bytes, args = [], argv, expected = bytes?.byteLength ?? 0 }) {
  const out = outputNameOf(name);
  const output = new OutputFile(expected);
  const files = new Map([[name, new InputFile(bytes)], [out, output]]);
  const decode = (b) => String.fromCharCode(...b);
  const got = { stdout: "", stderr: "", merged: "" };
  const wasi = new Wasi({
    args: ["tarvelin", ...(argv || [name, out, ...args])],
    files,
    stdout: (b) => ((got.stdout += decode(b)), (got.merged += decode(b))),
    stderr: (b) => ((got.stderr += decode(b)), (got.merged += decode(b))),
  });
  const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.imports });
  got.status = wasi.start(instance);
  got.output = got.status === 0 ? output.data : null;
  return got;
}

const big = wad([
  ...Array.from({ length: 40 }, (_, i) => [`LUMP${i}`, pattern(70000 + i, i + 1)]),
  ["S_START", new Uint8Array(0)],
  ["TROOA1", picture(Array.from({ length: 16 }, (_, c) => [[0, pattern(40, c + 2)]]))],
  ["S_END", new Uint8Array(0)],
  ["DSPISTOL", sound(3000, 20)],
]);
const sample = readFileSync(join(root, "examples", "sample.wad"));
const freedoom2 = join(freedoomDir, "freedoom2.wad");

const CASES = [
  // [what, run]
  ["the sample, defaults", { name: "in.wad", bytes: sample }],
  ["the sample, +rb +pb +pp v4", { name: "in.wad", bytes: sample, args: ["+rb", "+pb", "+pp", "v4"] }],
  ["a WAD of 2.8 MB whose output outgrows its first buffer", { name: "big.wad", bytes: big, args: ["-al", "v2"], expected: 0 }],
  ["a name beyond ASCII", { name: "kartta ää ü.wad", bytes: sample, args: ["-rr"] }],
  ["a file that is no WAD", { name: "notes.wad", bytes: new TextEncoder().encode("no WAD at all\n") }],
  ["a WAD cut short", { name: "cut.wad", bytes: sample.subarray(0, 5000) }],
  ["an empty file", { name: "empty.wad", bytes: new Uint8Array(0) }],
  ["a switch it does not know", { name: "in.wad", bytes: sample, args: ["+zz"] }],
  ["no arguments: the usage screen", { name: "in.wad", bytes: sample, argv: [] }],
  ["an input that is not there", { name: "in.wad", bytes: sample, argv: ["missing.wad", "in-tidy.wad"] }],
];
if (existsSync(freedoom2))
  CASES.push(["freedoom2.wad, +rb +ub +up", { name: "freedoom2.wad", bytes: readFileSync(freedoom2), args: ["+rb", "+ub", "+up"] }]);

test("the program under the page's WASI does what the native program does", { skip: !module }, async () => {
  for (const [what, run] of CASES) {
    const page = await runPage(run);
    const native = runNative({ ...run, merge: true });
    assert.equal(page.status, native.status, `${what}: exit status`);
    assert.equal(afterBanner(page.stdout), afterBanner(native.stdout), `${what}: standard output`);
    assert.equal(page.stderr, native.stderr, `${what}: standard error`);
    assert.equal(afterBanner(page.merged), afterBanner(native.merged), `${what}: the console in its order`);
    assert.deepEqual(page.output && Buffer.from(page.output), native.output && Buffer.from(native.output), `${what}: output`);
  }
});

// The records as WASI lays them out, in a memory of the test's own: what
// the program would misread only in some runs (a stamp's stray bytes, an
// argument buffer a few bytes short).
test("the calls write WASI's records where WASI puts them", () => {
  const input = new InputFile(new Uint8Array(1000).fill(7));
  const output = new OutputFile(0);
  let now = 1700000000123;
  const wasi = new Wasi({
    args: ["tarvelin", "ää.wad"],
    files: new Map([["ää.wad", input], ["out.wad", output]]),
    stdout() {},
    stderr() {},
    now: () => now++,
  });
  wasi.memory = new WebAssembly.Memory({ initial: 1 });
  const call = wasi.imports;
  const view = new DataView(wasi.memory.buffer);
  const bytes = new Uint8Array(wasi.memory.buffer);
  const put = (at, text) => (bytes.set(new TextEncoder().encode(text), at), new TextEncoder().encode(text).length);
  const u32 = (at) => view.getUint32(at, true);
  const u64 = (at) => view.getBigUint64(at, true);

  // The arguments: their count, their size in bytes with a NUL each, then
  // the pointers and the strings.
  assert.equal(call.args_sizes_get(0, 4), 0);
  assert.deepEqual([u32(0), u32(4)], [2, 9 + 9]);
  assert.equal(call.args_get(16, 64), 0);
  assert.deepEqual([u32(16), u32(20)], [64, 73]);
  assert.equal(new TextDecoder().decode(bytes.subarray(64, 82)), "tarvelin\0ää.wad\0");

  // The directory handed over, fd 3, named ".".
  assert.equal(call.fd_prestat_get(3, 0), 0);
  assert.deepEqual([u32(0), u32(4)], [0, 1]);
  assert.equal(call.fd_prestat_dir_name(3, 8, 1), 0);
  assert.equal(bytes[8], 46);
  assert.equal(call.fd_prestat_get(4, 0), 8);

  // Opening: the input (fd 4) to be read; a new file is refused (EACCES),
  // a name that is not there is not found; the input cannot be written.
  const name = put(200, "ää.wad");
  assert.equal(call.path_open(3, 0, 200, name, 0, 2n | 4n, 0n, 0, 300), 0);
  assert.equal(u32(300), 4);
  const other = put(200, "out.wad.tmp");
  assert.equal(call.path_open(3, 0, 200, other, 1 | 4, 64n, 0n, 0, 300), 2);
  assert.equal(call.path_open(3, 0, 200, other, 0, 2n, 0n, 0, 300), 44);
  assert.equal(call.path_filestat_get(3, 0, 200, other, 400), 44);
  put(200, "ää.wad");
  assert.equal(call.path_open(3, 0, 200, name, 8, 64n, 0n, 0, 300), 2);
  // No file is a symbolic link.
  assert.equal(call.path_readlink(3, 200, name, 500, 64, 600), 28);
  assert.equal(call.path_readlink(3, 200, other, 500, 64, 600), 44);

  // The filestat, 64 bytes: dev, ino, filetype, nlink, size, atim, mtim,
  // ctim; the same from one call to the next, by descriptor and by name.
  bytes.fill(0xee, 400, 600);
  assert.equal(call.fd_filestat_get(4, 400), 0);
  const first = bytes.slice(400, 464);
  assert.deepEqual(
    [u64(400), u64(408), view.getUint8(416), u64(424), u64(432), u64(440), u64(448), u64(456)],
    [1n, u64(408), 4, 1n, 1000n, 1700000000123000000n, 1700000000123000000n, 1700000000123000000n],
  );
  assert.deepEqual([...bytes.subarray(417, 424)], [0, 0, 0, 0, 0, 0, 0]);
  assert.equal(bytes[464], 0xee);
  assert.equal(call.path_filestat_get(3, 0, 200, name, 400), 0);
  assert.deepEqual(bytes.slice(400, 464), first);
  assert.equal(call.fd_filestat_get(4, 400), 0);
  assert.deepEqual(bytes.slice(400, 464), first);

  // Seeks: from the start, the position and the end; before the start is
  // refused. Standard output cannot be positioned and is a character
  // device that may only be written.
  assert.equal(call.fd_seek(4, -10n, 2, 700), 0);
  assert.equal(u64(700), 990n);
  assert.equal(call.fd_seek(4, 5n, 1, 700), 0);
  assert.equal(u64(700), 995n);
  assert.equal(call.fd_seek(4, -1n, 0, 700), 28);
  assert.equal(call.fd_seek(1, 0n, 1, 700), 70);
  assert.equal(call.fd_fdstat_get(1, 800), 0);
  assert.deepEqual([view.getUint8(800), u64(808)], [2, 64n]);
});

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The tight deflate of the "smallest archive" (web/page/src/pack.js): on
// text, on bytes that do not compress, on nothing, and on WADs as the
// program writes them, the data inflates back to the input (Node's zlib)
// and goes into a ZIP member that the page's archives module reads back
// with its checks; with zopfli it is no larger than zlib's level 9, and
// smaller where there is something to gain; without it, it is the ZIP
// library's level 9, within 1 % of zlib's (on the WADs, smaller).
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import vm from "node:vm";
import { deflateRawSync, inflateRawSync } from "node:zlib";

import { zipOf } from "../browser/zip_writer.mjs";
import { pattern } from "../browser/wad_writer.mjs";
import { freedoomDir, root, runNative } from "./native.mjs";
import { pageModules, usePageModules } from "./page_modules.mjs";
import { zopfliExternal, zopfliPlugin } from "../../web/page/zopfli_bundle.mjs";

usePageModules();
const { deflateLevel9, deflateTight } = await import("../../web/page/src/pack.js");
const { readArchive } = await import("../../web/page/src/archives.js");

const text = new TextEncoder().encode(
  "Thing 1 (Player)\nHit points = 100\nSpeed = 0\nWidth = 1048576\n".repeat(200),
);
const sample = runNative({ path: join(root, "examples", "sample.wad"), args: ["v0"] }).output;
const freedoom2 = join(freedoomDir, "freedoom2.wad");
const INPUTS = [
  ["text", text, { gains: true }],
  ["bytes that do not compress", pattern(5000, 3), {}],
  ["nothing", new Uint8Array(0), {}],
  ["the sample WAD's output", sample, { gains: true }],
];
if (existsSync(freedoom2)) {
  // A slice of freedoom2's output: lumps, pictures, sounds (zopfli takes
  // seconds a MiB).
  const output = runNative({ path: freedoom2, args: ["v0"] }).output;
  INPUTS.push(["256 KiB of freedoom2's output", output.subarray(1 << 20, (1 << 20) + (1 << 18)), { gains: true }]);
}

const inflated = (data) => new Uint8Array(inflateRawSync(data));

test("the tight deflate inflates back to its input, no larger than level 9", async () => {
  for (const [label, bytes, { gains }] of INPUTS) {
    const zlib9 = deflateRawSync(bytes, { level: 9 }).length;
    const tight = await deflateTight(bytes);
    assert.equal(tight.zopfliError, null, label);
    assert.deepEqual(inflated(tight.data), bytes, `${label}: inflates back`);
    assert.ok(tight.data.length <= zlib9, `${label}: ${tight.data.length} bytes, level 9 ${zlib9}`);
    if (gains) {
      assert.equal(tight.method, "zopfli", label);
      assert.ok(tight.data.length < zlib9, `${label}: ${tight.data.length} bytes, level 9 ${zlib9}`);
    }
    const level9 = await deflateTight(bytes, { zopfli: false });
    assert.equal(level9.method, "level 9", label);
    assert.deepEqual(level9.data, await deflateLevel9(bytes), label);
    assert.equal(tight.level9Size, level9.data.length, label);
    assert.deepEqual(inflated(level9.data), bytes, `${label}: level 9 inflates back`);
    assert.ok(level9.data.length <= zlib9 * 1.01 + 8, `${label}: level 9 ${level9.data.length} bytes, zlib's ${zlib9}`);
    // As a ZIP member's data, read back with the archives module's checks.
    const zip = zipOf([{ name: "member.wad", data: bytes, deflated: tight.data }]);
    const opened = await readArchive("packed.zip", new Uint8Array(zip));
    assert.equal(opened.problem, undefined, `${label}: ${opened.message}`);
  }
});

test("where zopfli fails, level 9 is taken, and the failure named", async () => {
  const failing = {
    get numiterations() {
      throw new Error("no memory for zopfli");
    },
  };
  const tight = await deflateTight(text, { settings: failing });
  assert.equal(tight.method, "level 9");
  assert.equal(tight.zopfliError, "no memory for zopfli");
  assert.deepEqual(tight.data, await deflateLevel9(text));
  assert.deepEqual(inflated(tight.data), text);
});

// The module bundled as build.mjs bundles the page's scripts, run where
// there is no Node: a context of its own with what a browser's worker
// has (no process, no require; importScripts and self).
test("bundled for the page, it deflates in a worker's world, without Node", async () => {
  const esbuildPath = createRequire(join(pageModules, "index.js")).resolve("esbuild");
  const esbuild = await import(pathToFileURL(esbuildPath).href);
  const built = await esbuild.build({
    stdin: {
      contents: `import { deflateTight } from ${JSON.stringify(join(root, "web", "page", "src", "pack.js"))};
        self.deflateTight = deflateTight;`,
      resolveDir: root,
    },
    bundle: true,
    format: "iife",
    target: "es2020",
    minify: true,
    write: false,
    nodePaths: [pageModules],
    external: zopfliExternal,
    plugins: [zopfliPlugin],
    logLevel: "silent",
  });
  const worker = {
    console,
    performance,
    setTimeout,
    clearTimeout,
    queueMicrotask,
    TextEncoder,
    TextDecoder,
    Blob,
    Response,
    ReadableStream,
    WritableStream,
    TransformStream,
    crypto,
    location: { href: "blob:null/worker" },
    importScripts() {},
    postMessage() {},
  };
  const context = vm.createContext(worker);
  context.self = context;
  vm.runInContext(built.outputFiles[0].text, context);
  assert.equal(vm.runInContext("typeof process + typeof require", context), "undefinedundefined");
  const input = vm.runInContext(`new TextEncoder().encode(${JSON.stringify(new TextDecoder().decode(text))})`, context);
  let timer;
  const tight = await Promise.race([
    context.deflateTight(input),
    new Promise((done) => (timer = setTimeout(() => done({ method: "nothing: the deflate never ended" }), 20000))),
  ]);
  clearTimeout(timer);
  assert.equal(tight.method, "zopfli");
  assert.deepEqual(inflated(tight.data), text);
  assert.ok(tight.data.length < deflateRawSync(text, { level: 9 }).length);
});

#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The tight deflate (web/page/src/pack.js) bundled as build.mjs bundles
// the page's scripts, in a worker of a page opened from file:// under the
// page's own content security policy, in each engine: zopfli deflates a
// text and the sample WAD's output there, the page inflates both back
// with the browser's own DecompressionStream and finds its bytes, and the
// page asks for nothing and has nothing refused.
//
//   node tests/browser/pack_worker_test.mjs --native build/tarvelin
//        --node-modules DIR [--engine chromium,firefox,webkit]
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { launch } from "./engines/index.mjs";
import { zopfliExternal, zopfliPlugin } from "../../web/page/zopfli_bundle.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const opts = { engine: "chromium,firefox,webkit" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, "").replace("node-modules", "modules")] = argv[i + 1];
if (!opts.native || !opts.modules) {
  console.error("pack_worker_test.mjs: --native and --node-modules are needed");
  process.exit(2);
}
const modules = resolve(opts.modules);

const esbuild = await import(pathToFileURL(createRequire(join(modules, "index.js")).resolve("esbuild")).href);
const built = await esbuild.build({
  stdin: {
    contents: `import { deflateTight } from ${JSON.stringify(join(root, "web", "page", "src", "pack.js"))};
      self.onmessage = async ({ data }) => {
        const tight = await deflateTight(new Uint8Array(data));
        self.postMessage({ method: tight.method, error: tight.zopfliError, level9Size: tight.level9Size, data: tight.data });
      };`,
    resolveDir: root,
  },
  bundle: true,
  format: "iife",
  target: "es2020",
  minify: true,
  write: false,
  nodePaths: [modules],
  external: zopfliExternal,
  plugins: [zopfliPlugin],
  logLevel: "silent",
});
const worker = built.outputFiles[0].text;
if (/<\/script/i.test(worker)) throw new Error("the worker's bundle holds a closing script tag");

// The sample WAD's output, from the native program.
const scratch = mkdtempSync(join(tmpdir(), "tarvelin-pack-worker-"));
const run = spawnSync(resolve(opts.native), [join(root, "examples", "sample.wad"), join(scratch, "out.wad"), "v0"]);
if (run.status !== 0) throw new Error(`the native program: ${run.stdout}${run.stderr}`);
const sample = readFileSync(join(scratch, "out.wad"));
const text = "Thing 1 (Player)\nHit points = 100\nSpeed = 0\n".repeat(300);

const policy = /<meta http-equiv="Content-Security-Policy"[^>]*>/.exec(readFileSync(join(root, "web", "page", "src", "page.html"), "utf8"))[0];
const page = `<!doctype html>${policy}
<script id="worker" type="text/plain">${worker}</script>
<script>
// Deflates bytes in the worker and inflates the data back here.
window.roundTrip = (bytes) => new Promise((done) => {
  const source = document.getElementById("worker").textContent;
  const w = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  w.onerror = (e) => done({ error: String(e.message) });
  w.onmessage = async ({ data }) => {
    const back = new Uint8Array(await new Response(new Blob([data.data]).stream()
      .pipeThrough(new DecompressionStream("deflate-raw"))).arrayBuffer());
    w.terminate();
    done({ method: data.method, error: data.error, size: data.data.length, level9Size: data.level9Size,
      same: back.length === bytes.length && back.every((b, i) => b === bytes[i]) });
  };
  w.postMessage(bytes);
});
</script>`;
const pagePath = join(scratch, "pack.html");
writeFileSync(pagePath, page);

const problems = [];
for (const name of opts.engine.split(",")) {
  const s = await launch(name, { modules });
  let checks = 0;
  const check = (ok, what) => {
    checks++;
    if (!ok) problems.push(`${name}: ${what}`);
  };
  try {
    await s.open(pathToFileURL(pagePath).href);
    for (const [label, bytes] of [["text", [...new TextEncoder().encode(text)]], ["the sample's output", [...sample]]]) {
      const r = await s.evaluate(
        (list) => Promise.race([
          window.roundTrip(new Uint8Array(list)),
          new Promise((done) => setTimeout(() => done({ error: "no answer in 60 s" }), 60000)),
        ]),
        bytes,
      );
      check(r.error === null, `${label}: ${r.error}`);
      check(r.method === "zopfli", `${label}: deflated by ${r.method}`);
      check(r.same === true, `${label}: does not inflate back to its bytes`);
      check(r.size < r.level9Size, `${label}: ${r.size} bytes, level 9 ${r.level9Size}`);
    }
    const requests = await s.requests();
    check(requests.length === 0, `requests: ${requests.join(", ")}`);
    const refused = await s.refused();
    check(refused.length === 0, `refused: ${refused.join(", ")}`);
  } finally {
    await s.close();
  }
  console.log(`pack worker: ${checks} checks in ${name} ${s.version}`);
}
rmSync(scratch, { recursive: true, force: true });
for (const p of problems) console.log(`FAILED ${p}`);
console.log(`${problems.length ? "pack worker: failed" : "pack worker: all passed"}`);
process.exit(problems.length ? 1 : 0);

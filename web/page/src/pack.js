// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Deflate as tight as the page can make it, for the members that a
// "smallest archive" rewrites: zopfli (a WebAssembly build, bundled, whose
// module is inside the bundle: no request), and the ZIP library's own
// level 9 beside it. What comes out is raw deflate, the data of a ZIP
// member of method 8. No DOM: the page runs this in a worker (zopfli keeps
// its thread busy for seconds a MiB, see bench/archive_sizes.mjs), and
// the tests import it in Node. The page's bundle needs zopfli_bundle.mjs
// beside build.mjs: without it, the package never starts outside Node.
import { deflateAsync } from "@gfx/zopfli";
import {
  Uint8ArrayReader,
  Uint8ArrayWriter,
  ZipWriter,
  configure,
} from "@zip.js/zip.js/lib/zip-core-native.js";

configure({ useWebWorkers: false, useCompressionStream: false });

// zopfli's settings: one pass of its optimisation over each block, but up
// to 100 blocks of their own codes in each MB, which is where most of the
// gain is on a WAD's mixed lumps. On the first 2 MB of freedoom2.wad's
// output: 685,639 bytes in 10 s; 15 blocks, zopfli's default, leave it 4 %
// larger, even with its 15 passes; 3 passes gain 0.4 % for 1.2 times the
// time, 200 blocks 0.3 % for 4 times.
export const ZOPFLI = { numiterations: 1, blocksplitting: true, blocksplittingmax: 100 };

// Raw deflate of bytes at level 9 by the ZIP library's own codec (the one
// that archives.js writes with): a one-member archive is written, and its
// member's data taken out of it.
export async function deflateLevel9(bytes) {
  const writer = new ZipWriter(new Uint8ArrayWriter(), {
    level: 9,
    extendedTimestamp: false,
    dataDescriptor: false,
    zip64: false,
  });
  await writer.add("m", new Uint8ArrayReader(bytes), { level: 9 });
  const zip = await writer.close();
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  if (view.getUint32(0, true) !== 0x04034b50 || view.getUint16(8, true) !== 8)
    throw new Error("the ZIP library did not deflate the member");
  const size = view.getUint32(18, true);
  const start = 30 + view.getUint16(26, true) + view.getUint16(28, true);
  return zip.slice(start, start + size);
}

// Raw deflate of bytes, the smaller of zopfli's and level 9's (level 9
// alone with zopfli: false, or where zopfli fails). Gives { data, method:
// "zopfli" or "level 9", level9Size, zopfliMs, level9Ms, zopfliError }:
// the size of level 9's data, the times each took, and why zopfli was not
// used where it failed.
export async function deflateTight(bytes, { zopfli = true, settings = ZOPFLI } = {}) {
  let started = performance.now();
  const level9 = await deflateLevel9(bytes);
  const level9Ms = performance.now() - started;
  const result = { data: level9, method: "level 9", level9Size: level9.length, zopfliMs: 0, level9Ms, zopfliError: null };
  if (!zopfli) return result;
  started = performance.now();
  try {
    const tight = await deflateAsync(bytes, settings);
    result.zopfliMs = performance.now() - started;
    if (tight.length < level9.length) Object.assign(result, { data: tight, method: "zopfli" });
  } catch (error) {
    result.zopfliError = String((error && error.message) || error);
  }
  return result;
}

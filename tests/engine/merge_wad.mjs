#!/usr/bin/env node
// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Writes OUT, the WAD IN with its identical entries merged by the page's
// module (web/page/src/merge.js), for the engine tests, and says what the
// merge did.
//
//   node tests/engine/merge_wad.mjs IN OUT
import { readFileSync, writeFileSync } from "node:fs";

import { mergeIdentical } from "../../web/page/src/merge.js";

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error("usage: node merge_wad.mjs IN OUT");
  process.exit(2);
}
const bytes = readFileSync(input);
const merged = mergeIdentical(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length));
writeFileSync(output, merged.bytes);
console.log(`${input}: ${merged.entriesMerged} entries merged into ${merged.copiesShared} shared copies, ` +
  `${merged.bytesSaved} bytes saved (${bytes.length} -> ${merged.bytes.length})`);

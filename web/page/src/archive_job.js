// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The archive worker's work, apart from the worker itself (archive_worker.js
// wires it to its messages; the tests run it in Node): one archive per
// worker, read and checked (archives.js), its WADs handed out one copy at a
// time, and its -tidy archive written and hashed, all in the worker's
// thread, so that the page's own thread only draws. The worker holds the
// archive and its WADs until the page lets it go.
//
// Messages in: { id, kind: "open", buffer (the archive, transferred),
// path, limits }, { id, kind: "member", index }, { id, kind: "tidy",
// results }, { id, kind: "release" }. Out: { kind: "progress", phase
// ("checking" or "writing"), done, total } at most once every `every` ms
// (and at the end), and one { kind: "reply", id, ... } per message.
import { readArchive, rewrites, writeTidyArchive } from "./archives.js";
import { sha256Stream } from "./hash.js";

// A failure of the browser's memory, told apart from the others.
const isMemoryError = (error) => error instanceof RangeError || /memory/i.test(String(error));

export function archiveJob(post, { every = 50, now = () => Date.now() } = {}) {
  let opened = null;
  let bytes = null;
  const progress = (phase) => {
    let last = -Infinity;
    return (done, total) => {
      const at = now();
      if (done < total && at - last < every) return;
      last = at;
      post({ kind: "progress", phase, done, total });
    };
  };
  const work = {
    // The archive read and checked: { problem, message }, or its WADs
    // ({ name, size } each, in the archive's order), its count of members
    // and the names of the archives inside it.
    async open({ buffer, path, limits }) {
      bytes = new Uint8Array(buffer);
      const got = await readArchive(path, bytes, { ...limits, onProgress: progress("checking") });
      if (got.problem) {
        bytes = null;
        return { reply: { problem: got.problem, message: got.message } };
      }
      opened = got;
      return {
        reply: {
          wads: got.wads.map((m) => ({ name: m.name, size: m.data.byteLength })),
          members: got.members.length,
          inner: got.inner,
        },
      };
    },
    // A copy of a WAD's bytes, for its run: the WAD itself stays here for
    // the -tidy archive and a run again with +is.
    member({ index }) {
      const buffer = opened.wads[index].data.slice().buffer;
      return { reply: { buffer }, transfer: [buffer] };
    },
    // The -tidy archive, from what became of each WAD (results, in the
    // order of the WADs: { state: "done", output (its bytes), merged }, { state:
    // "refused" } or { state: "failed" }): what became of the members,
    // and, when a WAD was rewritten, the new archive as a Blob with its
    // SHA-256.
    async tidy({ results }) {
      const outputs = new Map();
      // merged: the WADs rewritten whose output went in merged (their
      // result's merged), for the archive's line.
      const counts = { rewritten: 0, same: 0, refused: 0, failed: 0, merged: 0, inner: opened.inner };
      opened.wads.forEach((m, i) => {
        const result = results[i] || { state: "failed" };
        const output = result.output ? new Uint8Array(result.output) : null;
        if (result.state === "done" && rewrites(m.data, output)) {
          outputs.set(m, output);
          if (result.merged) counts.merged++;
        } else if (result.state === "done") counts.same++;
        else if (result.state === "refused") counts.refused++;
        else counts.failed++;
      });
      counts.rewritten = outputs.size;
      counts.others = opened.members.length - opened.wads.length;
      if (!outputs.size) return { reply: { counts, zip: null } };
      const chunks = [];
      const hash = sha256Stream();
      await writeTidyArchive(
        bytes,
        opened,
        outputs,
        (chunk) => {
          chunks.push(chunk);
          hash.update(chunk);
        },
        progress("writing"),
      );
      return { reply: { counts, zip: { blob: new Blob(chunks, { type: "application/zip" }), sha256: hash.hex() } } };
    },
    release() {
      opened = null;
      bytes = null;
      return { reply: {} };
    },
  };
  return {
    async handle(message) {
      let answer;
      try {
        if (!work[message.kind]) throw new Error(`no such work: ${message.kind}`);
        answer = await work[message.kind](message);
      } catch (error) {
        answer = { reply: { error: String((error && error.message) || error), memory: isMemoryError(error) } };
      }
      post({ kind: "reply", id: message.id, ...answer.reply }, answer.transfer || []);
    },
  };
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The page's worker: runs tarvelin.wasm once per message, on the input it
// is given (a File, which it reads, or bytes, an ArrayBuffer transferred
// here: an archive's member, or a file that this engine's workers may not
// read, which the page read), in a directory of two files held in memory. The
// page keeps its workers from run to run: every run has an instance of the
// compiled module of its own (the program starts afresh), and the worker
// waits for the next message when it ends. Standard output and standard
// error go back to the page write by write, in the order the program makes
// them; then, for a completed run, what the worker does with the output
// ({kind: "stage"}), and last the exit status, with for a completed run
// the output as a Blob, its SHA-256 and the summary's figures. The
// program's WASI calls are those of wasi.js.
import { sha256Hex } from "./hash.js";
import { readWhole } from "./batch.js";
import { summarize } from "./summary.js";
import { mergeOutput } from "./offers.js";
import { InputFile, OutputFile, Wasi } from "./wasi.js";

// A failure of the browser's memory (an ArrayBuffer or the module's memory
// that cannot grow), told apart from other failures of the run.
const isMemoryError = (error) =>
  error instanceof RangeError || /memory/i.test(String(error));

// The worker's stages after the program's end, told to the page (a large
// WAD takes seconds over them).
const stage = (name) => self.postMessage({ kind: "stage", stage: name });

async function run({ module, input, inputName, outputName, args, wantOutput, merge }) {
  if (input instanceof Blob) {
    // WebKit's workers cannot read a File they are given: the page then
    // reads it itself.
    try {
      input = await readWhole(input);
    } catch (error) {
      if (isMemoryError(error)) return { kind: "failed", stage: "read", message: String(error), memory: true };
      return { kind: "unreadable", message: String(error) };
    }
    stage("read");
  }
  const bytes = new Uint8Array(input);
  // The output is there before the run, so that the program writes it in
  // place (the directory takes no new file); the page offers it only when
  // the run completed.
  let output;
  try {
    output = new OutputFile(bytes.byteLength);
  } catch (error) {
    return { kind: "failed", stage: "run", message: String(error), memory: true };
  }
  // Each write of the console goes to the page as it is made (a copy: the
  // module's memory is reused).
  const toPage = (stream) => (data) => self.postMessage({ kind: "console", stream, bytes: data });
  const wasi = new Wasi({
    args: ["tarvelin", inputName, outputName, ...args],
    files: new Map([
      [inputName, new InputFile(bytes)],
      [outputName, output],
    ]),
    stdout: toPage("stdout"),
    stderr: toPage("stderr"),
  });
  let status;
  try {
    const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.imports });
    status = wasi.start(instance);
  } catch (error) {
    return { kind: "failed", stage: "run", message: String(error), memory: isMemoryError(error) };
  }
  // Only a completed run's output is offered: as a Blob (the one copy of
  // its bytes that the page keeps), with its SHA-256 and the summary's
  // figures, made here from the two files while both are in this worker;
  // its bytes too when the page asks for them (a WAD of an archive, which
  // goes into the archive's -tidy.zip). The input's memory is given back
  // once the summary has been worked out, and the output's once the Blob
  // holds its bytes, at once rather than at the next collection: the
  // digest and the Blob make copies of their own, and the next WAD's run
  // may need the memory.
  if (status !== 0) return { kind: "exit", status, inputSize: bytes.byteLength };
  try {
    const data = output.data;
    stage("summarising");
    const figures = summarize({ input: bytes, output: data, args });
    const inputSize = bytes.byteLength;
    release(input);
    stage("hashing");
    const sha256 = await sha256Hex(data);
    // "Merge identical entries", when asked: a step after the program's output (offers.js).
    const merged = merge ? await mergeOutput(data, args, sha256Hex, { wantBytes: wantOutput }) : null;
    stage("handing");
    const blob = new Blob([data], { type: "application/octet-stream" });
    const kept = wantOutput ? data.slice().buffer : null;
    release(output.buffer.buffer);
    return {
      kind: "exit",
      status,
      inputSize,
      outputSize: blob.size,
      figures,
      sha256,
      blob,
      output: kept,
      merged,
    };
  } catch (error) {
    return { kind: "failed", stage: "run", message: String(error), memory: isMemoryError(error) };
  }
}

// Gives an ArrayBuffer's memory back at once (where the engine can:
// ArrayBuffer.prototype.transfer), not when it is next collected.
function release(buffer) {
  if (typeof buffer.transfer === "function" && !buffer.detached) buffer.transfer(0);
}

self.onmessage = async (event) => {
  const reply = await run(event.data);
  self.postMessage(reply, reply.output ? [reply.output] : []);
};

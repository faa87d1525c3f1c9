// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The console as a log: the text that "Save log" writes (standard output
// and standard error in the order printed), and the "warnings and errors
// only" filter. Pure functions, no DOM: the page bundles this module and
// the tests import it in Node.
//
// The program prints its warnings on standard output, each line starting
// with "WARNING: " (a picture, BLOCKMAP or sound not processed, an unknown
// switch or verbosity, an unmatched _START) and its internal errors found
// at the end with "ERROR: "; every refusal and failure goes to standard
// error (the message, and for a refusal its hint to run tarvelin with no
// arguments).

// Whether a console line is a warning or an error. line: one line without
// its end; stream: "stdout" or "stderr".
export function isWarningOrError(line, stream) {
  if (stream === "stderr") return line.trim() !== "";
  return /^(WARNING|ERROR): /.test(line);
}

// chunks: [{stream, text}] as printed, a line possibly split over several
// chunks of its stream. Gives [{stream, line}], each line whole, without
// its end (CR LF or LF).
export function consoleLines(chunks) {
  const lines = [];
  const open = { stdout: "", stderr: "" };
  const flush = (stream, text) => {
    const parts = (open[stream] + text).split("\n");
    open[stream] = parts.pop();
    for (const part of parts) lines.push({ stream, line: part.replace(/\r$/, "") });
  };
  for (const { stream, text } of chunks) flush(stream, text);
  for (const stream of ["stdout", "stderr"])
    if (open[stream] !== "") lines.push({ stream, line: open[stream].replace(/\r$/, "") });
  return lines;
}

// The warnings and errors alone, one a line.
export function warningsAndErrors(chunks) {
  return consoleLines(chunks).filter(({ stream, line }) => isWarningOrError(line, stream));
}

// The saved log: the console's text as printed, both streams in their
// order, exactly as the program wrote it.
export function logText(chunks) {
  return chunks.map((c) => c.text).join("");
}

// A run's console as it is printed: chunks of text in the order printed,
// each of one stream, decoded per stream (a character split between two
// writes stays whole). consoleWrite adds a write's bytes, consoleEnd the
// rest of a character cut short at the end.
export function consoleRecord() {
  return {
    chunks: [],
    decoders: { stdout: new TextDecoder(), stderr: new TextDecoder() },
  };
}
export function consoleWrite(log, stream, bytes) {
  const text = log.decoders[stream].decode(bytes, { stream: true });
  if (text) log.chunks.push({ stream, text });
}
export function consoleEnd(log) {
  for (const stream of Object.keys(log.decoders)) {
    const text = log.decoders[stream].decode();
    if (text) log.chunks.push({ stream, text });
  }
}

// The whole text of one stream.
export function streamText(log, stream) {
  return log.chunks.filter((c) => c.stream === stream).map((c) => c.text).join("");
}

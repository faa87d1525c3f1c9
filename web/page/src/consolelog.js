// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Stand-in until the console module lands: the same exports.
export function isWarningOrError(line, stream) {
  return stream === "stderr" || /^WARNING/.test(line) || /^error/i.test(line);
}

export function logText(chunks) {
  return chunks.map((chunk) => chunk.text).join("");
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Stand-in until the summary module lands: the same exports, the sizes
// and the entries removed, from the two files' directories.
function directory(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < 12) return [];
  const count = view.getInt32(4, true);
  const at = view.getInt32(8, true);
  const entries = [];
  for (let i = 0; i < count && at + 16 * i + 16 <= bytes.byteLength; i++)
    entries.push({ size: view.getInt32(at + 16 * i + 4, true) });
  return entries;
}

export function summarize({ input, output }) {
  const inputBytes = input.byteLength;
  const outputBytes = output.byteLength;
  const savedBytes = inputBytes - outputBytes;
  const a = directory(input);
  const b = directory(output);
  const sum = (list) => list.reduce((n, e) => n + Math.max(e.size, 0), 0);
  return {
    inputBytes,
    outputBytes,
    savedBytes,
    savedPercent: inputBytes ? (100 * savedBytes) / inputBytes : 0,
    removed: { count: Math.max(a.length - b.length, 0), bytes: Math.max(sum(a) - sum(b), 0) },
    pictures: { count: 0, bytes: 0 },
    blockmaps: { count: 0, bytes: 0 },
    sounds: { count: 0, bytes: 0 },
    padding: { bytes: 0 },
  };
}

export function formatSize(bytes) {
  if (Math.abs(bytes) < 1024) return `${bytes} bytes`;
  if (Math.abs(bytes) < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

export function summaryMarkup(f) {
  const size = (n) => `<span title="${n} bytes">${formatSize(n)}</span>`;
  const bar = (n) => {
    const w = f.inputBytes ? Math.max(0, Math.min(100, (100 * n) / f.inputBytes)) : 0;
    return `<span class="bar" style="display:inline-block;height:0.8em;background:#3a7d44;width:${w.toFixed(1)}%"></span>`;
  };
  return (
    `<p>${size(f.inputBytes)} in, ${size(f.outputBytes)} out: ` +
    `${size(f.savedBytes)} saved (${f.savedPercent.toFixed(1)} %).</p>` +
    `<div>input ${bar(f.inputBytes)}</div><div>output ${bar(f.outputBytes)}</div>` +
    `<p>Entries removed: ${f.removed.count} (${size(f.removed.bytes)}).</p>`
  );
}

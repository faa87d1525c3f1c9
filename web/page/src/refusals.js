// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Stand-in until the refusal table lands: the same exports, a short table.
// How each way a run can end is explained on the page: one row per way,
// chosen from the exit status and the program's own message.
const NO_ARGUMENTS = /run tarvelin with no arguments/;

export const REFUSALS = [
  {
    id: "marker-syntax",
    status: 1,
    match: /^(parse error at |unrecognized section header: )/m,
    meaning: "the WAD's marker syntax was refused",
    explanation:
      "This WAD uses marker blocks that the default run takes strictly: flats between FF_START and F_END, or a port's own blocks (TX_START, HI_START, ...). Run again with +is (ignore WAD marker syntax): each block is then kept as it stands and the run completes.",
    action: "offer-is",
  },
  {
    id: "not-a-wad",
    status: 1,
    match: /(is not a WAD file|has an invalid directory entry count) !/,
    meaning: "the file was refused",
    explanation: "This file is not a WAD, or it is damaged.",
    action: null,
  },
  {
    id: "not-a-wad",
    status: 2,
    match: /^file IO error: error (reading|seeking)/m,
    meaning: "the file could not be read",
    explanation:
      "This file is not a WAD, or it is damaged: it ends before what its header and directory describe.",
    action: null,
  },
  {
    id: "blockmap-limit",
    status: 2,
    match: /^out of memory: will not attempt to (allocate|reallocate to) \d+ bytes/m,
    needs: (args, stdout) => args.includes("+rb") && /^writing output file data/m.test(stdout),
    meaning: "a rebuilt BLOCKMAP reached 64 KiB",
    explanation:
      "A BLOCKMAP is rebuilt (+rb) in blocks of at most 65535 bytes, and this WAD has a map whose BLOCKMAP needs more. Run without ub, or without rb: every BLOCKMAP is then copied as it stands.",
    action: null,
  },
  {
    id: "section-limit",
    status: 2,
    match: /^out of memory: will not attempt to reallocate to \d+ bytes/m,
    meaning: "a section holds more than 4043 entries",
    explanation:
      "A section of a WAD holds at most 4043 entries, and this WAD has more in one section. No switch lifts this limit: such a WAD cannot be rewritten.",
    action: null,
  },
  {
    id: "browser-file-or-memory",
    status: null,
    match: null,
    meaning: "the browser could not read the file or ran out of memory",
    explanation:
      "The browser could not read the file, or ran out of memory. Close other tabs and try again, or use the program on the command line.",
    action: null,
  },
  {
    id: "command-line",
    status: 1,
    match: /./,
    meaning: "the command line was refused",
    explanation: "The program refused the command line.",
    action: "show-help",
  },
  {
    id: "internal-error",
    status: 3,
    match: null,
    meaning: "an internal error",
    explanation:
      "The program met an internal error. Please report it, with the console (Save log) and the WAD if you can share it.",
    action: "report",
  },
];

const MEANINGS = {
  0: "the run completed",
  1: "the WAD or the command line was refused",
  2: "a memory or file failure",
  3: "an internal error",
};

export function statusMeaning(status) {
  return MEANINGS[status] || "an unknown exit status";
}

export function explainRun({ status, stdout = "", stderr = "", args = [] }) {
  if (status === 0) return null;
  for (const row of REFUSALS) {
    if (row.status !== status) continue;
    if (row.needs && !row.needs(args, stdout)) continue;
    if (row.match && !row.match.test(stderr)) continue;
    return row;
  }
  return REFUSALS.find((row) => row.id === "browser-file-or-memory");
}

export { NO_ARGUMENTS };

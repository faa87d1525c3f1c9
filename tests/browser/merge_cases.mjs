// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The WADs and archives on which the page's "Merge identical entries" and
// "Download all keeps the smaller" are tried (merge_page_test.mjs, and the
// screenshots): written with fixture(name, bytes), which gives the path.
//   twins   two lumps of the same 33 bytes: the merge shares them, and
//           how it aligns them shows
//   shared  three records of one copy of 40,000 bytes: the program gives
//           each a copy of its own (its output three times as large), the
//           merge brings it back to the input's size
//   odd     300 lumps of 5 bytes, all different: alignment makes the
//           output larger, and the merge finds nothing to share
//   merged.pk3  twins and shared as map WADs, and a text
//   larger.zip  odd deflated: its -tidy.zip is larger than it
import { pattern, rawWad, wad } from "./wad_writer.mjs";
import { zipOf } from "./zip_writer.mjs";

export function mergeFixtures(fixture) {
  const twins = wad([["DATA1", pattern(33, 1)], ["OTHER", pattern(20, 2)], ["DATA2", pattern(33, 1)]]);
  const shared = rawWad([pattern(40000, 3)], [["LUMPA", 12, 40000], ["LUMPB", 12, 40000], ["LUMPC", 12, 40000]]);
  const odd = wad(Array.from({ length: 300 }, (_, i) => [`O${i}`, pattern(5, i + 9)]));
  const when = new Date(2024, 4, 1, 13, 14, 16);
  return {
    twins: fixture("twins.wad", twins),
    shared: fixture("shared.wad", shared),
    odd: fixture("odd.wad", odd),
    pk3: fixture(
      "merged.pk3",
      zipOf([
        { name: "README.txt", data: Buffer.from("Two maps.\n"), date: when },
        { name: "maps/MAP01.wad", data: twins, date: when },
        { name: "maps/MAP02.wad", data: shared, date: when },
      ]),
    ),
    larger: fixture("larger.zip", zipOf([{ name: "ODD.WAD", data: odd, date: when }])),
  };
}

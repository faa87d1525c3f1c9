#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# What writing the output as a new file and renaming it over the old one
# costs, on ext4, XFS and btrfs: two builds of tarvelin timed pair by pair
# (farm-bench --vs) on freedoom2.wad, into a new file and over an old
# output, each file system a loop-mounted image of 512 MiB in WORK_DIR.
#
#   bench/replace_cost.sh BUILD_A BUILD_B [WORK_DIR]
#
# BUILD_A and BUILD_B are the two tarvelin programs (A/B is reported).
# Needs root (mount), mkfs.ext4, mkfs.xfs, mkfs.btrfs and farm-bench.
# Environment: RUNS (pairs per case, default 21), FREEDOOM (the directory
# of freedoom2.wad).
set -euo pipefail
a=$(realpath "$1")
b=$(realpath "$2")
work=${3:-${TMPDIR:-/tmp}/tarvelin-replace}
runs=${RUNS:-21}
input=${FREEDOOM:-/usr/share/games/doom}/freedoom2.wad
mkdir -p "$work"
cp "$input" "$work/in.wad"
printf '| file system | mode | A/B wall, median (min-max) |\n|---|---|---|\n'
for fs in ext4 xfs btrfs; do
  img=$work/$fs.img mnt=$work/$fs
  rm -f "$img"
  truncate -s 512M "$img"
  "mkfs.$fs" -q "$img" >/dev/null
  mkdir -p "$mnt"
  mount -o loop "$img" "$mnt"
  for mode in new overwrite; do
    if [ "$mode" = new ]; then
      # Each run writes a file of its own name anew.
      run_a="sh -c 'rm -f $mnt/a.wad; exec $a $work/in.wad $mnt/a.wad v0'"
      run_b="sh -c 'rm -f $mnt/b.wad; exec $b $work/in.wad $mnt/b.wad v0'"
    else
      run_a="$a $work/in.wad $mnt/a.wad v0"
      run_b="$b $work/in.wad $mnt/b.wad v0"
    fi
    line=$(eval farm-bench -n "$runs" --vs "\"$run_b\"" -- $run_a 2>&1 |
      sed -n 's/^A\/B wall *//p')
    set -- $line
    printf '| %s | %s | %s (%s-%s) |\n' "$fs" "$mode" "$2" "$1" "$3"
  done
  umount "$mnt"
  rm -f "$img"
done

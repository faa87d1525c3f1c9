#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

"""Plays the demos of a Doom IWAD in Chocolate Doom or dsda-doom and records
the game that each demo plays.

The engine writes nothing about the game state by itself: the statistics
dump (-statdump) only covers finished levels, and none of the Freedoom demos
finishes its level; the "timed N gametics" line of -timedemo is the length
of the demo. So every demo is played from a copy with three tics appended
behind its last one: a pause tic, a tic that asks the engine to save the
game (the special-button ticcmd that network games use), and an idle tic in
which the save happens. The pause keeps the world from moving after the
demo's last tic, and keeps a dead player from being reborn by the save tic's
button bits. The record is the saved game, decoded: the player, every
sector, every linedef and sidedef, every map object (position, momentum,
state, health, ...) and every moving floor, door, light and so on, with the
engine's memory addresses left out (they change from run to run).

dsda-doom (an engine whose name holds "dsda") plays each demo as it is,
and the record is what the engine itself exports of the game: the
player's path, tic by tic (position, angle, sprite and frame, the "ghost"
of -export_ghost, shown as hexadecimal lines), and its analysis of the
demo (-analysis: kills, secrets, weapons taken and so on).

Sub-commands:
  record IWAD RECORD          play every demo of IWAD, write the records
  rewrite IWAD RECORD OPT...  run tarvelin on IWAD with the options, play the
                              demos of its output, and require the records
                              to equal RECORD; with --merge, also merge the
                              output's identical entries (the page's
                              module, through merge_wad.mjs under Node),
                              and require the same records of the merge
  broken IWAD RECORD          make copies of IWAD with a wrong BLOCKMAP in
                              the map of the first demo (see BREAKAGES), and
                              require that demo's record to differ from
                              RECORD on each
Every sub-command fails (exit code 1) when the engine or the IWAD is
missing; the engine runs under timeout(1).
"""

import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys

ENGINE_TIMEOUT = 60  # seconds per engine run; a run takes about 1.2
DEMO_NAMES = ["DEMO1", "DEMO2", "DEMO3", "DEMO4"]
DEMO_FILE = "tvcheck.lmp"  # its lump name, TVCHECK, is in no IWAD
MERGE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            "merge_wad.mjs")


class CheckError(Exception):
    pass


# ------------------------------------------------------------------ WADs

def read_wad(path):
    """Returns the file's bytes and its directory as (name, offset, size)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise CheckError("cannot read %s: %s" % (path, e.strerror))
    if len(data) < 12 or data[:4] not in (b"IWAD", b"PWAD"):
        raise CheckError("%s is not a WAD file" % path)
    count, dir_offset = struct.unpack_from("<ii", data, 4)
    directory = []
    for i in range(count):
        offset, size, name = struct.unpack_from("<ii8s", data,
                                                dir_offset + 16 * i)
        directory.append((name.split(b"\0")[0].decode("latin-1"),
                          offset, size))
    return data, directory


def last_index(directory, name):
    """Index of the last entry called name, as the engine looks names up."""
    for i in range(len(directory) - 1, -1, -1):
        if directory[i][0] == name:
            return i
    return -1


def lump(data, directory, index):
    _, offset, size = directory[index]
    return data[offset:offset + size]


def map_name(directory, episode, gamemap):
    if last_index(directory, "MAP01") >= 0:
        return "MAP%02d" % gamemap
    return "E%dM%d" % (episode, gamemap)


# ----------------------------------------------------------------- demos

def demo_map(demo):
    """(skill, episode, map) from a version 1.9 demo header."""
    return demo[1], demo[2], demo[3]


def extended_demo(demo, name):
    """The demo with a pause tic, a save tic and an idle tic appended.

    Only single-player version 1.9 demos (4-byte ticcmds: forward, side,
    turn, buttons) are handled; buttons 0x81 pause, 0x82 save to slot 0."""
    if len(demo) < 14 or demo[0] != 109 or demo[-1] != 0x80:
        raise CheckError("%s is not a version 1.9 demo" % name)
    if list(demo[9:13]) != [1, 0, 0, 0]:
        raise CheckError("%s is not a single-player demo" % name)
    return (demo[:-1] + bytes([0, 0, 0, 0x81, 0, 0, 0, 0x82, 0, 0, 0, 0])
            + b"\x80")


# ------------------------------------------------------------- savegame

# Field names of the records below, in file order; "*" marks a pointer,
# which the record shows only as set or unset.
PLAYER_FIELDS = (
    ["*mo", "playerstate", "cmd_forward", "cmd_side", "cmd_turn",
     "cmd_consistancy", "cmd_chat", "cmd_buttons", "viewz", "viewheight",
     "deltaviewheight", "bob", "health", "armorpoints", "armortype"]
    + ["power%d" % i for i in range(6)] + ["card%d" % i for i in range(6)]
    + ["backpack"] + ["frag%d" % i for i in range(4)]
    + ["readyweapon", "pendingweapon"]
    + ["weapon%d" % i for i in range(9)] + ["ammo%d" % i for i in range(4)]
    + ["maxammo%d" % i for i in range(4)]
    + ["attackdown", "usedown", "cheats", "refire", "killcount",
       "itemcount", "secretcount", "*message", "damagecount", "bonuscount",
       "*attacker", "extralight", "fixedcolormap", "colormap"]
    + ["psp%d_%s" % (i, f) for i in range(2)
       for f in ("state", "tics", "sx", "sy")]
    + ["didsecret"])
PLAYER_FORMAT = "<ii2bhhbB" + "i" * 66
PLAYER_SIZE = 280

MOBJ_FIELDS = [
    "*prev", "*next", "*func", "x", "y", "z", "*snext", "*sprev", "angle",
    "sprite", "frame", "*bnext", "*bprev", "*subsector", "floorz",
    "ceilingz", "radius", "height", "momx", "momy", "momz", "validcount",
    "type", "*info", "tics", "state", "flags", "health", "movedir",
    "movecount", "*target", "reactiontime", "threshold", "player",
    "lastlook", "spawn_x", "spawn_y", "spawn_angle", "spawn_type",
    "spawn_options", "*tracer"]
MOBJ_FORMAT = "<3i3i2iIiI2Ii7i7i7i5hi"
MOBJ_SIZE = 154

# Moving sectors and lights: class byte, name, field names after the
# thinker (whose three pointers are left out), struct size with the thinker.
SPECIALS = {
    0: ("ceiling", ["type", "sector", "bottomheight", "topheight", "speed",
                    "crush", "direction", "tag", "olddirection"], 48),
    1: ("door", ["type", "sector", "topheight", "speed", "direction",
                 "topwait", "topcountdown"], 40),
    2: ("floor", ["type", "crush", "sector", "direction", "newspecial",
                  "texture", "floordestheight", "speed"], 42),
    3: ("plat", ["sector", "speed", "low", "high", "wait", "count",
                 "status", "oldstatus", "crush", "tag", "type"], 56),
    4: ("flash", ["sector", "count", "maxlight", "minlight", "maxtime",
                  "mintime"], 36),
    5: ("strobe", ["sector", "count", "minlight", "maxlight", "darktime",
                   "brighttime"], 36),
    6: ("glow", ["sector", "minlight", "maxlight", "direction"], 28),
}
SPECIALS_END = 7
SAVEGAME_END = 0x1D
for _format, _size, _fields in ((PLAYER_FORMAT, PLAYER_SIZE, PLAYER_FIELDS),
                                (MOBJ_FORMAT, MOBJ_SIZE, MOBJ_FIELDS)):
    assert struct.calcsize(_format) == _size
    assert len(struct.unpack(_format, bytes(_size))) == len(_fields)


def fields_line(prefix, names, values):
    parts = []
    for name, value in zip(names, values):
        if name.startswith("*"):
            parts.append("%s=%s" % (name[1:], "set" if value else "null"))
        else:
            parts.append("%s=%d" % (name, value))
    return prefix + " " + " ".join(parts)


def decode_savegame(save, data, directory):
    """The game state of a savegame as lines of text.

    Flats are shown by name, as their numbers count from the F_START entry
    of the WAD being played and so depend on its directory layout."""
    lines = []
    pos = 0

    def need(n):
        if pos + n > len(save):
            raise CheckError("savegame ends early at byte %d" % pos)

    def align():
        nonlocal pos
        pos = (pos + 3) & ~3

    need(50)
    version = save[24:40].split(b"\0")[0].decode("latin-1")
    skill, episode, gamemap = save[40], save[41], save[42]
    ingame = list(save[43:47])
    leveltime = (save[47] << 16) | (save[48] << 8) | save[49]
    lines.append("game %s skill=%d episode=%d map=%d players=%s "
                 "leveltime=%d" % (version, skill, episode, gamemap, ingame,
                                   leveltime))
    pos = 50

    for i in range(4):
        if ingame[i]:
            align()
            need(PLAYER_SIZE)
            values = struct.unpack_from(PLAYER_FORMAT, save, pos)
            lines.append(fields_line("player%d" % i, PLAYER_FIELDS, values))
            pos += PLAYER_SIZE

    name = map_name(directory, episode, gamemap)
    marker = last_index(directory, name)
    if marker < 0 or marker + 10 >= len(directory):
        raise CheckError("the savegame's map %s is not in the WAD" % name)
    sectors = lump(data, directory, marker + 8)
    linedefs = lump(data, directory, marker + 2)
    first_flat = last_index(directory, "F_START") + 1

    def flat(number):
        if 0 <= first_flat + number < len(directory):
            return directory[first_flat + number][0]
        return "#%d" % number

    for i in range(len(sectors) // 26):
        need(14)
        f, c, fp, cp, light, special, tag = struct.unpack_from(
            "<7h", save, pos)
        lines.append("sector%d floor=%d ceiling=%d floorpic=%s ceilingpic=%s "
                     "light=%d special=%d tag=%d"
                     % (i, f, c, flat(fp), flat(cp), light, special, tag))
        pos += 14
    for i in range(len(linedefs) // 14):
        need(6)
        flags, special, tag = struct.unpack_from("<3h", save, pos)
        text = "line%d flags=%d special=%d tag=%d" % (i, flags, special, tag)
        pos += 6
        for side in struct.unpack_from("<2H", linedefs, 14 * i + 10):
            if side != 0xFFFF:
                need(10)
                text += " side=%d,%d,%d,%d,%d" % struct.unpack_from(
                    "<5h", save, pos)
                pos += 10
        lines.append(text)

    count = 0
    while True:
        need(1)
        tclass = save[pos]
        pos += 1
        if tclass == 0:
            break
        if tclass != 1:
            raise CheckError("unknown thinker class %d at byte %d"
                             % (tclass, pos - 1))
        align()
        need(MOBJ_SIZE)
        values = struct.unpack_from(MOBJ_FORMAT, save, pos)
        lines.append(fields_line("mobj%d" % count, MOBJ_FIELDS, values))
        pos += MOBJ_SIZE
        count += 1

    count = 0
    while True:
        need(1)
        tclass = save[pos]
        pos += 1
        if tclass == SPECIALS_END:
            break
        if tclass not in SPECIALS:
            raise CheckError("unknown special class %d at byte %d"
                             % (tclass, pos - 1))
        kind, names, size = SPECIALS[tclass]
        align()
        need(size)
        if kind == "floor":
            values = list(struct.unpack_from("<5ih2i", save, pos + 12))
            values[5] = flat(values[5])
            text = " ".join("%s=%s" % p for p in zip(names, values))
        else:
            values = struct.unpack_from("<%di" % len(names), save, pos + 12)
            text = " ".join("%s=%d" % p for p in zip(names, values))
        lines.append("special%d %s %s" % (count, kind, text))
        pos += size
        count += 1

    if save[pos:] != bytes([SAVEGAME_END]):
        raise CheckError("savegame has %d unexpected bytes at its end"
                         % (len(save) - pos))
    return lines


# ---------------------------------------------------------------- engine

def is_dsda(engine):
    return "dsda" in os.path.basename(engine)


GHOST_LINE = 32  # bytes of the ghost on one line of the record


def play_dsda(engine, iwad, wad, demo, name, work):
    """Plays one demo in dsda-doom on the IWAD file iwad (whose directory
    is in wad); returns the record as lines of text."""
    _, directory = wad
    run_dir = os.path.join(work, "run-" + name)
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    demo_path = os.path.join(run_dir, DEMO_FILE)
    with open(demo_path, "wb") as f:
        f.write(demo)
    env = dict(os.environ)
    env.update(HOME=run_dir, XDG_DATA_HOME=run_dir, XDG_CONFIG_HOME=run_dir,
               SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    command = ["timeout", "-k", "5", str(ENGINE_TIMEOUT), engine,
               "-iwad", iwad, "-nosound", "-nodraw", "-noload",
               "-timedemo", demo_path, "-export_ghost", "ghost",
               "-analysis"]
    try:
        done = subprocess.run(command, env=env, cwd=run_dir,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=ENGINE_TIMEOUT + 30)
    except subprocess.TimeoutExpired:
        raise CheckError("%s: the engine did not stop" % name)
    console = (done.stdout + done.stderr).decode("latin-1")
    with open(os.path.join(run_dir, "console.txt"), "w") as f:
        f.write(console)
    if done.returncode == 124:
        raise CheckError("%s: the engine ran longer than %d s"
                         % (name, ENGINE_TIMEOUT))
    timed = [line.split(" in ")[0].lower() for line in console.splitlines()
             if line.startswith("Timed ")]
    if len(timed) != 1:
        raise CheckError("%s: the engine did not finish the demo (exit code "
                         "%d), console in %s"
                         % (name, done.returncode, run_dir))
    try:
        with open(os.path.join(run_dir, "ghost.gst"), "rb") as f:
            ghost = f.read()
        with open(os.path.join(run_dir, "analysis.txt")) as f:
            analysis = f.read().splitlines()
    except OSError:
        raise CheckError("%s: the engine wrote no ghost or no analysis, "
                         "console in %s" % (name, run_dir))
    if not ghost:
        raise CheckError("%s: the engine's ghost is empty" % name)
    skill, episode, gamemap = demo_map(demo)
    lines = ["demo %s skill=%d map=%s tics=%d" % (
        name, skill, map_name(directory, episode, gamemap),
        (len(demo) - 14) // 4), "engine " + timed[0]]
    lines += ["analysis " + line for line in analysis]
    lines += ["ghost%d %s" % (at, ghost[at:at + GHOST_LINE].hex())
              for at in range(0, len(ghost), GHOST_LINE)]
    shutil.rmtree(run_dir)
    return lines


def play(engine, iwad, wad, demo, name, work):
    """Plays one demo on the IWAD file iwad, whose bytes and directory are
    wad, with the savegame tics appended (in Chocolate Doom; dsda-doom
    plays it as it is); returns the record as lines of text."""
    if is_dsda(engine):
        return play_dsda(engine, iwad, wad, demo, name, work)
    data, directory = wad
    run_dir = os.path.join(work, "run-" + name)
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(os.path.join(run_dir, "save"))
    demo_path = os.path.join(run_dir, DEMO_FILE)
    with open(demo_path, "wb") as f:
        f.write(extended_demo(demo, name))
    extra_config = os.path.join(run_dir, "chocolate-doom.cfg")
    with open(extra_config, "w") as f:
        # Big maps make savegames larger than the DOS executable allowed.
        f.write("vanilla_savegame_limit 0\n")

    env = dict(os.environ)
    env.update(HOME=run_dir, XDG_DATA_HOME=run_dir, XDG_CONFIG_HOME=run_dir,
               SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    command = ["timeout", "-k", "5", str(ENGINE_TIMEOUT), engine,
               "-iwad", iwad, "-nosound", "-nodraw", "-noblit", "-nogui",
               "-config", os.path.join(run_dir, "default.cfg"),
               "-extraconfig", extra_config,
               "-savedir", os.path.join(run_dir, "save") + "/",
               "-timedemo", demo_path]
    try:
        done = subprocess.run(command, env=env, cwd=run_dir,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=ENGINE_TIMEOUT + 30)
    except subprocess.TimeoutExpired:
        raise CheckError("%s: the engine did not stop" % name)
    console = (done.stdout + done.stderr).decode("latin-1")
    with open(os.path.join(run_dir, "console.txt"), "w") as f:
        f.write(console)
    if done.returncode == 124:
        raise CheckError("%s: the engine ran longer than %d s"
                         % (name, ENGINE_TIMEOUT))
    timed = [line.split(" in ")[0] for line in console.splitlines()
             if line.startswith("timed ")]
    if len(timed) != 1:
        raise CheckError("%s: the engine did not finish the demo (exit code "
                         "%d), console in %s"
                         % (name, done.returncode, run_dir))
    try:
        with open(os.path.join(run_dir, "save", "doomsav0.dsg"), "rb") as f:
            save = f.read()
    except OSError:
        raise CheckError("%s: the engine saved no game, console in %s"
                         % (name, run_dir))
    skill, episode, gamemap = demo_map(demo)
    lines = ["demo %s skill=%d map=%s tics=%d" % (
        name, skill, map_name(directory, episode, gamemap),
        (len(demo) - 14) // 4), "engine " + timed[0]]
    lines += decode_savegame(save, data, directory)
    shutil.rmtree(run_dir)
    return lines


def demos_of(wad, iwad):
    """The demos of wad (read from the file iwad) as (name, bytes)."""
    data, directory = wad
    found = []
    for name in DEMO_NAMES:
        index = last_index(directory, name)
        if index >= 0:
            found.append((name, lump(data, directory, index)))
    if not found:
        raise CheckError("%s holds no demo" % iwad)
    return found


def play_all(engine, iwad, work):
    """The records of all demos of iwad, by demo name. The demos play side
    by side: an engine run is mostly the engine's one-second pause before it
    exits, so this costs little processor time."""
    wad = read_wad(iwad)
    demos = demos_of(wad, iwad)
    with concurrent.futures.ThreadPoolExecutor(len(demos)) as pool:
        runs = {name: pool.submit(play, engine, iwad, wad, demo, name, work)
                for name, demo in demos}
        return {name: run.result() for name, run in runs.items()}


# --------------------------------------------------------------- records

def write_records(path, records):
    with open(path, "w") as f:
        for name in sorted(records):
            f.write("== %s\n" % name)
            for line in records[name]:
                f.write(line + "\n")


def read_records(path):
    records = {}
    try:
        with open(path) as f:
            current = None
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("== "):
                    current = records.setdefault(line[3:], [])
                elif current is not None:
                    current.append(line)
    except OSError as e:
        raise CheckError("cannot read the input's records %s: %s"
                         % (path, e.strerror))
    if not records:
        raise CheckError("%s holds no records" % path)
    return records


def first_difference(expected, actual):
    """The first record line that differs, with the fields that differ in
    it, or None."""
    for i in range(max(len(expected), len(actual))):
        e = expected[i] if i < len(expected) else "(nothing)"
        a = actual[i] if i < len(actual) else "(nothing)"
        if e == a:
            continue
        e_fields, a_fields = e.split(), a.split()
        if len(e_fields) == len(a_fields) and e_fields[0] == a_fields[0]:
            changed = ["%s, not %s" % (y, x)
                       for x, y in zip(e_fields, a_fields) if x != y]
            return "line %d, %s: %s" % (i + 1, e_fields[0],
                                         "; ".join(changed))
        return "line %d:\n  input:  %s\n  output: %s" % (i + 1, e, a)
    return None


def state_summary(lines):
    """The player's line, shortened, to show in the log what was checked
    (or, from dsda-doom, the length of the player's path and the
    analysis's kills and secrets)."""
    ghost = [line for line in lines if line.startswith("ghost")]
    if ghost:
        keep = ("missed_monsters", "missed_secrets", "weapon_collector")
        return "path of %d ghost lines, %s" % (len(ghost), " ".join(
            "=".join(line.split()[1:3]) for line in lines
            if line.startswith("analysis ") and line.split()[1] in keep))
    for line in lines:
        if line.startswith("player0 "):
            keep = ("playerstate", "health", "armorpoints", "killcount",
                    "itemcount", "secretcount", "readyweapon")
            return " ".join(p for p in line.split()[1:]
                            if p.split("=")[0] in keep)
    return "(no player)"


# ------------------------------------------------------------- commands

def check_tools(args):
    if not (os.path.isfile(args.engine) and os.access(args.engine, os.X_OK)):
        raise CheckError("engine %s not found (package %s)"
                         % (args.engine, "dsda-doom" if is_dsda(args.engine)
                            else "chocolate-doom"))
    if not os.path.isfile(args.iwad):
        raise CheckError("IWAD %s not found (package freedoom)" % args.iwad)
    if shutil.which("timeout") is None:
        raise CheckError("timeout(1) not found")


def command_record(args):
    # No records from an earlier run may outlive a failed one.
    if os.path.exists(args.record):
        os.remove(args.record)
    records = play_all(args.engine, args.iwad, args.work)
    for name in sorted(records):
        print("%s on %s: %s, %d lines" % (
            name, os.path.basename(args.iwad), state_summary(records[name]),
            len(records[name])))
    write_records(args.record, records)


def command_rewrite(args):
    if not os.path.isfile(args.tarvelin):
        raise CheckError("tarvelin binary %s not found" % args.tarvelin)
    expected = read_records(args.record)
    out_dir = os.path.join(args.work, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    # The output keeps the IWAD's file name: the engine tells the games
    # apart by it.
    output = os.path.join(out_dir, os.path.basename(args.iwad))
    before, _ = read_wad(args.iwad)
    # Quiet unless the options set a verbosity of their own.
    done = subprocess.run([args.tarvelin, args.iwad, output, "v1"]
                          + args.options, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise CheckError("tarvelin %s ended with exit code %d:\n%s%s" % (
            " ".join(args.options), done.returncode,
            done.stdout.decode("latin-1"), done.stderr.decode("latin-1")))
    if read_wad(args.iwad)[0] != before:
        raise CheckError("tarvelin changed its input %s" % args.iwad)
    played = [("output", output)]
    if args.merge:
        # The merge, under the IWAD's name too.
        merged_dir = os.path.join(args.work, "merged")
        shutil.rmtree(merged_dir, ignore_errors=True)
        os.makedirs(merged_dir)
        merged = os.path.join(merged_dir, os.path.basename(args.iwad))
        done = subprocess.run([args.node, MERGE_SCRIPT, output, merged],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=300)
        if done.returncode != 0:
            raise CheckError("the merge ended with exit code %d:\n%s%s" % (
                done.returncode, done.stdout.decode("latin-1"),
                done.stderr.decode("latin-1")))
        print(done.stdout.decode("latin-1").strip())
        played.append(("merge", merged))
    for what, path in played:
        compare_records(expected, play_all(args.engine, path, args.work),
                        what, args.work)
    shutil.rmtree(out_dir)
    if args.merge:
        shutil.rmtree(merged_dir)


def compare_records(expected, actual, what, work):
    """Fails unless the records of what (the output or the merge) are the
    input's."""
    if sorted(actual) != sorted(expected):
        raise CheckError("the %s has demos %s, the input %s"
                         % (what, sorted(actual), sorted(expected)))
    failed = []
    for name in sorted(expected):
        difference = first_difference(expected[name], actual[name])
        if difference:
            failed.append("%s on the %s differs at %s"
                          % (name, what, difference))
        else:
            print("%s: same state on the %s: %s" % (
                name, what, state_summary(actual[name])))
    if failed:
        path = os.path.join(work, "%s.records" % what)
        write_records(path, actual)
        raise CheckError("\n".join(failed) + "\nrecords of the %s in %s"
                         % (what, path))


def blockmap_of(data, directory, mapname):
    """(offset, columns, rows) of the map's BLOCKMAP entry in data."""
    marker = last_index(directory, mapname)
    name, offset, size = directory[marker + 10]
    if name != "BLOCKMAP" or size < 8:
        raise CheckError("%s has no BLOCKMAP entry" % mapname)
    _, _, columns, rows = struct.unpack_from("<hhHH", data, offset)
    return offset, columns, rows


def shorten_lists(blockmap, offset, columns, rows):
    """Every list loses the last word before its 0xFFFF, which becomes a
    copy of the word before it, so the size stays the same. A list of one
    word has nothing to copy and is left alone."""
    table = offset + 8
    done = set()
    for block in range(columns * rows):
        start = struct.unpack_from("<H", blockmap, table + 2 * block)[0]
        if start in done:
            continue
        done.add(start)
        end = offset + 2 * start
        while struct.unpack_from("<H", blockmap, end)[0] != 0xFFFF:
            end += 2
        if end - (offset + 2 * start) >= 4:
            blockmap[end - 2:end] = blockmap[end - 4:end - 2]


def shift_offsets(blockmap, offset, columns, rows):
    """Every block takes the list of the block after it, the last block
    the list of the first, as if the offset table were written one off."""
    table = offset + 8
    count = columns * rows
    blockmap[table:table + 2 * count] = (
        blockmap[table + 2:table + 2 * count] + blockmap[table:table + 2])


# The wrong BLOCKMAPs that the check must see: name, what it does.
BREAKAGES = [
    ("shortened lists", shorten_lists),
    ("shifted offsets", shift_offsets),
]


def command_broken(args):
    expected = read_records(args.record)
    data, directory = read_wad(args.iwad)
    name, demo = demos_of((data, directory), args.iwad)[0]
    _, episode, gamemap = demo_map(demo)
    mapname = map_name(directory, episode, gamemap)
    offset, columns, rows = blockmap_of(data, directory, mapname)
    out_dir = os.path.join(args.work, "broken")
    path = os.path.join(out_dir, os.path.basename(args.iwad))
    unseen = []
    for breakage, change in BREAKAGES:
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        broken = bytearray(data)
        change(broken, offset, columns, rows)
        with open(path, "wb") as f:
            f.write(broken)
        actual = play(args.engine, path, (bytes(broken), directory), demo,
                      name, args.work)
        difference = first_difference(expected[name], actual)
        if difference is None:
            unseen.append(breakage)
        else:
            print("%s with %s in %s: the game ends differently, first at %s"
                  % (name, breakage, mapname, difference))
    if unseen:
        raise CheckError("%s ends as on the input although %s has %s"
                         % (name, mapname, " and ".join(unseen)))
    shutil.rmtree(out_dir)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", required=True)
    parser.add_argument("--work", required=True)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("record")
    p.add_argument("iwad")
    p.add_argument("record")
    p = sub.add_parser("rewrite")
    p.add_argument("--tarvelin", required=True)
    p.add_argument("--merge", action="store_true",
                   help="also play the output with its identical entries "
                   "merged")
    p.add_argument("--node", default="node",
                   help="Node.js, for --merge (default: node)")
    p.add_argument("iwad")
    p.add_argument("record")
    p.add_argument("options", nargs="*")
    p = sub.add_parser("broken")
    p.add_argument("iwad")
    p.add_argument("record")
    args = parser.parse_args()
    try:
        check_tools(args)
        os.makedirs(args.work, exist_ok=True)
        {"record": command_record, "rewrite": command_rewrite,
         "broken": command_broken}[args.command](args)
    except CheckError as e:
        print("FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

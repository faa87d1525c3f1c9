#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

"""Runs the fast test suite against every fault of faults.txt.

Each fault is one small textual change to one line of the product. The
runner copies the source tree into a scratch folder, builds it once, and
then, for each fault in turn: puts the fault into the copy, rebuilds, runs
the fast suite (every test but the labels engine, realwads and package),
and takes the fault out again. A fault that the suite lets pass is a
survivor. The run fails when there is a survivor, when a fault's line is no
longer in its file (or is there more than once), or when a fault does not
build; so the list has to move with the code.

A fault's run of the suite stops at its first failed test, so the order of
the tests decides how soon a fault is caught, never whether: ctest starts
the tests that caught the last few faults first (faults next to each other
in the list are mostly in the same code), then the others from the
quickest up (most faults are caught by a quick test, and the slowest take
seconds).

usage: run.py [--keep] [--only WORD] [--jobs N] SOURCE_DIR SCRATCH_DIR
"""

import argparse
import os
import shutil
import re
import signal
import subprocess
import sys
import time

FAST_SUITE_EXCLUDES = "engine|realwads|package"
# The parts of the tree that the build reads.
TREE = ["CMakeLists.txt", "README.md", "COPYING", "cmake", "src", "tests",
        "examples", "bench", "doc", "packaging"]


class Fault:
    def __init__(self, where):
        self.where = where
        self.name = None
        self.file = None
        self.after = None
        self.line = None
        self.into = None


def parse(path):
    """faults.txt: blocks of "key: value" lines, separated by blank lines;
    "#" starts a comment line."""
    faults = []
    fault = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.rstrip("\n")
            if text.strip().startswith("#"):
                continue
            if not text.strip():
                fault = None
                continue
            key, sep, value = text.partition(":")
            if not sep or key not in ("fault", "file", "after", "line", "into"):
                sys.exit(f"{path}:{number}: expected fault, file, after, line "
                         f"or into, got: {text}")
            if fault is None:
                fault = Fault(f"{path}:{number}")
                faults.append(fault)
            setattr(fault, "name" if key == "fault" else key, value.strip())
    for fault in faults:
        if not (fault.file and fault.line and fault.into is not None):
            sys.exit(f"{fault.where}: a fault needs file, line and into")
        if not fault.name:
            fault.name = f"{fault.file}: {fault.line}"
    return faults


def squeezed(text):
    """The text without any white space: lines are matched so, so that a
    reformatting that changes only spacing or indentation moves no fault."""
    return "".join(text.split())


def apply(fault, text):
    """The file's text with the fault put in, or an error message. The line
    is found by its text without white space (squeezed). With "after", it is
    the first such line behind the one line that holds the "after" text, and
    within ten lines of it."""
    lines = text.split("\n")
    stripped = [squeezed(l) for l in lines]
    wanted = squeezed(fault.line)
    if fault.after:
        anchor = squeezed(fault.after)
        anchors = [i for i, l in enumerate(stripped) if anchor in l]
        if len(anchors) != 1:
            return None, (f"'after' text found {len(anchors)} times: "
                          f"{fault.after}")
        window = range(anchors[0] + 1, min(anchors[0] + 11, len(lines)))
        hits = [i for i in window if stripped[i] == wanted][:1]
    else:
        hits = [i for i, l in enumerate(stripped) if l == wanted]
    if len(hits) != 1:
        return None, f"line found {len(hits)} times: {fault.line}"
    i = hits[0]
    indent = lines[i][: len(lines[i]) - len(lines[i].lstrip())]
    lines[i] = indent + fault.into
    return "\n".join(lines), None


def run(cmd, cwd, log):
    with open(log, "w") as out:
        return subprocess.run(cmd, cwd=cwd, stdout=out,
                              stderr=subprocess.STDOUT).returncode


# ctest's line for a test that did not pass.
NOT_PASSED = re.compile(r"\*\*\*(Failed|Timeout|Exception)|\*\*\*Not Run| Not Run ")


def unmount_below(folder):
    """Unmounts what a stopped test left mounted in folder (the full-disk
    test mounts a small file system in its temporary folder)."""
    try:
        with open("/proc/self/mounts") as f:
            points = [line.split()[1] for line in f]
    except OSError:
        return
    for point in reversed(points):
        if point.startswith(folder + os.sep):
            subprocess.run(["umount", "-l", point], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


# ctest's record of the last run in a build folder: a line "NAME RUNS
# SECONDS" per test, then "---" and a line per test that failed. In a run
# over several jobs ctest starts the failed tests first, then the others by
# their SECONDS, the largest first.
def cost_data(build):
    return os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")


def test_times(build):
    """Each test's seconds in the last whole run, from ctest's record."""
    times = {}
    try:
        with open(cost_data(build)) as f:
            for line in f:
                parts = line.split()
                if parts == ["---"]:
                    break
                if len(parts) == 3:
                    times[parts[0]] = float(parts[2])
    except (OSError, ValueError):
        return {}
    return times


def order_tests(build, times, first):
    """Makes the next ctest run start the tests named in first, then the
    others from the quickest up: the record is written anew with ranks for
    seconds."""
    quickest = sorted(times, key=lambda name: times[name])
    with open(cost_data(build), "w") as f:
        for rank, name in enumerate(quickest):
            f.write(f"{name} 1 {len(quickest) - rank}\n")
        f.write("---\n")
        for name in first:
            f.write(f"{name}\n")


# How many of the tests that caught the last faults start first.
CAUGHT_KEPT = 5
# The test's name in ctest's line for it.
TEST_NAME = re.compile(r"Test +#\d+: (\S+)")


def first_failure(cmd, cwd, log, tmp):
    """Runs the suite until its first test that does not pass: then stops
    it whole, tests still running and all (a fault may make another test
    loop until its time-out). True when a test failed, False when all
    passed; and the failed test's name (None when ctest itself failed)."""
    with open(log, "w") as out:
        # The tests' temporary files go to a folder of their own, emptied
        # after the run, since a stopped test leaves its files behind.
        subprocess.run(["chattr", "-R", "-i", tmp], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        env = dict(os.environ, TMPDIR=tmp, TEST_TMPDIR=tmp)
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True,
                                start_new_session=True, env=env)
        failed = None
        for line in proc.stdout:
            out.write(line)
            if NOT_PASSED.search(line):
                name = TEST_NAME.search(line)
                failed = name.group(1) if name else ""
                os.killpg(proc.pid, signal.SIGKILL)
                break
        proc.stdout.close()
        status = proc.wait()
        unmount_below(tmp)
        # A stopped test may also leave a folder it made immutable.
        subprocess.run(["chattr", "-R", "-i", tmp], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)
        return failed is not None or status != 0, failed or None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keep", action="store_true",
                    help="keep the scratch folder")
    ap.add_argument("--only", help="run only faults whose name holds WORD")
    ap.add_argument("--jobs", type=int,
                    default=len(os.sched_getaffinity(0)),
                    help="jobs of the builds and the test runs (the cores "
                    "this process may use)")
    ap.add_argument("source")
    ap.add_argument("scratch")
    args = ap.parse_args()

    source = os.path.abspath(args.source)
    faults = parse(os.path.join(source, "tests", "mutants", "faults.txt"))
    if args.only:
        faults = [f for f in faults if args.only in f.name]

    # Every fault must find its line before anything is built.
    broken = []
    for fault in faults:
        with open(os.path.join(source, fault.file), encoding="utf-8") as f:
            _, error = apply(fault, f.read())
        if error:
            broken.append(f"{fault.where}: {fault.name}: {error}")
    if broken:
        print("\n".join(broken))
        print(f"mutants: {len(broken)} faults no longer match the code")
        return 1

    scratch = os.path.abspath(args.scratch)
    tree = os.path.join(scratch, "tree")
    build = os.path.join(scratch, "build")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(tree)
    for part in TREE:
        src = os.path.join(source, part)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(tree, part))
        elif os.path.exists(src):
            shutil.copy2(src, os.path.join(tree, part))
    jobs = str(args.jobs)
    log = os.path.join(scratch, "log.txt")
    # Ninja, where it is installed, finds the one changed file and relinks
    # in about half the time that make takes.
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    if (run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Debug",
             *generator], scratch, log) != 0 or
            run(["cmake", "--build", build, "-j", jobs], scratch, log) != 0 or
            run(["ctest", "-j", jobs, "-LE", FAST_SUITE_EXCLUDES],
                build, log) != 0):
        print(open(log).read())
        print("mutants: the unchanged tree does not build or pass")
        return 1

    times = test_times(build)
    caught_last = []
    survivors, unbuilt = [], []
    for n, fault in enumerate(faults, 1):
        started = time.monotonic()
        path = os.path.join(tree, fault.file)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        mutated, _ = apply(fault, original)
        with open(path, "w", encoding="utf-8") as f:
            f.write(mutated)
        if run(["cmake", "--build", build, "-j", jobs], scratch, log) != 0:
            verdict = "does not build"
            unbuilt.append(fault)
            built = None
        else:
            built = time.monotonic()
            if times:
                order_tests(build, times, caught_last)
            # A fault may make a test loop for ever: the time-out fails it,
            # and the first failure of another test stops it sooner.
            caught, by = first_failure(
                ["ctest", "-j", jobs, "-LE", FAST_SUITE_EXCLUDES,
                 "--timeout", "120"],
                build, log, os.path.join(scratch, "tmp"))
            if not caught:
                verdict = "SURVIVED"
                survivors.append(fault)
            else:
                verdict = "killed"
                if by:
                    caught_last = [by] + [t for t in caught_last
                                          if t != by][:CAUGHT_KEPT - 1]
        with open(path, "w", encoding="utf-8") as f:
            f.write(original)
        ended = time.monotonic()
        took = (f"built in {built - started:.1f} s, tested in "
                f"{ended - built:.1f} s" if built else
                f"{ended - started:.1f} s")
        if verdict == "killed" and by:
            took += f", by {by}"
        print(f"[{n}/{len(faults)}] {verdict:14} {fault.name} ({took})",
              flush=True)

    # Leave the copy as it started, so that a kept folder builds clean.
    run(["cmake", "--build", build, "-j", jobs], scratch, log)
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    for fault in survivors:
        print(f"survivor: {fault.where}: {fault.name}")
    for fault in unbuilt:
        print(f"does not build: {fault.where}: {fault.name}")
    killed = len(faults) - len(survivors) - len(unbuilt)
    print(f"mutants: {killed} of {len(faults)} faults made the fast tests "
          f"fail; {len(survivors)} survived, {len(unbuilt)} did not build")
    return 1 if survivors or unbuilt else 0


if __name__ == "__main__":
    sys.exit(main())

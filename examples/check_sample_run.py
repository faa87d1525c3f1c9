#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

"""Runs the README's command on the sample WAD and checks what it gives.

The command is read off the README (the line that runs ./build/tarvelin on
examples/sample.wad), so that the README cannot drift from what is checked.
It runs from the top of the source tree, as the README has it, with its
output file moved into a scratch folder. The console must be exactly
sample-run.console (with the README's output name; the banner's build date
may be any date), nothing on standard error, exit code 0, and the output's
sha256 must be the one in sample-out.sha256. The README's sentence on what
the run saved must give the two files' sizes and entry counts, and the
bytes and the percentage saved.

usage: check_sample_run.py [--update] TARVELIN SOURCE_DIR
With --update, the two files are written anew from the run instead (after
a deliberate change to the sample or to the program's output).
"""

import hashlib
import os
import re
import shlex
import subprocess
import sys
import tempfile


def fail(message):
    print(message)
    sys.exit(1)


def entry_count(wad):
    """The entry count in a WAD's header."""
    return int.from_bytes(wad[4:8], "little", signed=True)


def readme_figures(readme, sample_name, sample, out_name, output):
    """What is wrong with the README's sentence on the sample run's sizes:
    'rewrites its IN bytes and N entries into OUT bytes and M entries in
    `OUTPUT`, SAVED bytes (P %) less'."""
    found = re.findall(
        r"`" + re.escape(sample_name) + r"` is .*? The run rewrites its "
        r"(\d+) bytes and (\d+) entries into (\d+) bytes and (\d+) entries "
        r"in `([^`]*)`, (\d+) bytes \((\d+) %\) less",
        " ".join(readme.split()))
    if len(found) != 1:
        return [f"README: {len(found)} sentences give the sample run's sizes, "
                "expected one"]
    saved = len(sample) - len(output)
    want = (str(len(sample)), str(entry_count(sample)), str(len(output)),
            str(entry_count(output)), out_name, str(saved),
            str(round(100 * saved / len(sample))))
    names = ["input bytes", "input entries", "output bytes", "output entries",
             "output name", "bytes saved", "percent saved"]
    return [f"README: it gives the sample run's {n} as {g}, not {w}"
            for n, g, w in zip(names, found[0], want) if g != w]


def main():
    argv = sys.argv[1:]
    update = argv[:1] == ["--update"]
    if update:
        argv = argv[1:]
    binary, source = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    found = re.findall(r"\./build/tarvelin (examples/sample\.wad [^\n&|;]*)",
                       readme)
    if len(found) != 1:
        fail(f"README: {len(found)} commands run the sample, expected one")
    args = shlex.split(found[0])
    readme_out = args[1]
    examples = os.path.join(source, "examples")
    console_file = os.path.join(examples, "sample-run.console")
    sum_file = os.path.join(examples, "sample-out.sha256")

    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, os.path.basename(readme_out))
        run = subprocess.run([binary, args[0], out] + args[2:], cwd=source,
                             capture_output=True, text=True)
        with open(out, "rb") as f:
            output = f.read()
    got_sum = hashlib.sha256(output).hexdigest()
    with open(os.path.join(source, args[0]), "rb") as f:
        sample = f.read()
    console = run.stdout.replace(out, readme_out)
    banner, _, rest = console.partition("\n")
    if update:
        with open(console_file, "w", encoding="utf-8") as f:
            f.write("tarvelin VERSION, built DATE\n" + rest)
        with open(sum_file, "w") as f:
            f.write(f"{got_sum}  {os.path.basename(readme_out)}\n")
    with open(console_file, encoding="utf-8") as f:
        expected = f.read()
    with open(sum_file) as f:
        expected_sum = f.read().split()[0]
    exp_banner, _, exp_rest = expected.partition("\n")
    problems = []
    if run.returncode != 0:
        problems.append(f"exit code {run.returncode}, expected 0")
    if run.stderr:
        problems.append(f"standard error: {run.stderr!r}")
    if not re.fullmatch(r"tarvelin \S+, built \d{4}-\d{2}-\d{2}", banner):
        problems.append(f"banner: {banner!r}")
    if exp_banner != "tarvelin VERSION, built DATE":
        problems.append("sample-run.console must start with the banner "
                        "placeholder 'tarvelin VERSION, built DATE'")
    if rest != exp_rest:
        got = rest.splitlines()
        want = exp_rest.splitlines()
        for i in range(max(len(got), len(want))):
            g = got[i] if i < len(got) else "<none>"
            w = want[i] if i < len(want) else "<none>"
            if g != w:
                problems.append(f"console line {i + 2}: {g!r}, expected {w!r}")
                break
    if got_sum != expected_sum:
        problems.append(f"output sha256 {got_sum}, expected {expected_sum}")
    problems += readme_figures(readme, args[0], sample, readme_out, output)
    if problems:
        fail("\n".join(problems))
    print("the README's sample run gives the recorded console and output")


if __name__ == "__main__":
    main()

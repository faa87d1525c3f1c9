#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

"""Checks what reaches users: the licence, the manual page, the README,
cmake --install and the Debian package built by cpack.

usage: package_test.py {licence|manual|readme|install|package} SOURCE_DIR
                       BUILD_DIR BINARY

  licence    COPYING is the GPL version 2, and every source file of the
             tree (C++, CMake, shell, Python, JavaScript, the manual page,
             any script with a #! line) starts with the SPDX and copyright
             lines

  manual     the page renders with man -l without a single groff warning,
             and agrees with the program: version, every option of the
             usage screen with its default, the default verbosity
  readme     the README agrees with the program: its command line and its
             table of switches (name and default, in the usage screen's
             order) are those of the usage screen, and so is the default
             verbosity; no command is printed twice in the README and
             doc/DEVELOPING.md, and no apt-get line installs Debian's npm
             where npm is already there
  install    cmake --install puts the program in bin/ and the page in
             share/man/man1/
  package    cpack -G DEB gives tarvelin_<version>-1_<arch>.deb with its
             control fields; lintian reports no error and no warning on
             it (nor a missing hardening feature, when the build used
             Debian's flags); dpkg -x puts the program in usr/bin/, the
             compressed page in usr/share/man/man1/ and the files of
             packaging/ in usr/share/doc/tarvelin/ and
             usr/share/lintian/overrides/, the installed page renders
             cleanly and the installed program rewrites the sample WAD
             exactly as the built one does
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          **kw)


SPDX = "SPDX-License-Identifier: GPL-2.0-or-later"
COPYRIGHT = re.compile(r"Copyright \(C\) \d{4}(-\d{4})? The tarvelin authors$")
GPL2 = "/usr/share/common-licenses/GPL-2"


def comment_of(path):
    """The comment marker of a source file, or None for any other file."""
    name = os.path.basename(path)
    if name.endswith((".cpp", ".cc", ".c", ".h", ".hpp", ".js", ".mjs")):
        return "//"
    if name == "CMakeLists.txt" or name.endswith((".cmake", ".sh", ".py")):
        return "#"
    if re.search(r"\.[1-9]$", name):
        return '.\\"'
    with open(path, "rb") as f:
        return "#" if f.read(2) == b"#!" else None


def source_files(source):
    """Every source file under the source directory, outside .git, the
    packages that npm installs (node_modules) and the build trees (any
    directory that holds a CMakeCache.txt)."""
    found = []
    for d, dirs, files in os.walk(source):
        dirs[:] = sorted(
            n for n in dirs
            if n not in (".git", "__pycache__", "node_modules") and
            not os.path.exists(os.path.join(d, n, "CMakeCache.txt")))
        for f in sorted(files):
            path = os.path.join(d, f)
            if os.path.isfile(path) and comment_of(path):
                found.append(path)
    return found


def check_licence(source):
    copying = os.path.join(source, "COPYING")
    check(os.path.isfile(copying) and read(copying) == read(GPL2),
          f"COPYING is not the text of {GPL2}")
    files = source_files(source)
    names = {os.path.relpath(f, source) for f in files}
    for known in ["CMakeLists.txt", ".ci/run", "doc/tarvelin.1",
                  "src/driver/main.cpp", "tests/package/package_test.py"]:
        check(known in names, f"{known} not taken for a source file")
    for path in files:
        c = comment_of(path)
        with open(path, errors="replace") as f:
            lines = f.read().split("\n")
        if lines[0].startswith("#!"):
            lines = lines[1:]
        rel = os.path.relpath(path, source)
        check(len(lines) >= 2 and lines[0] == f"{c} {SPDX}" and
              lines[1].startswith(c + " ") and
              COPYRIGHT.match(lines[1][len(c) + 1:]),
              f"{rel} does not start with the lines '{c} {SPDX}' and "
              f"'{c} Copyright (C) <year> The tarvelin authors'")


def repo_page(source):
    """The manual page as written in the repository."""
    return os.path.join(source, "doc", "tarvelin.1")


def render(page):
    """The page as man -l shows it, and what groff warned about."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    r = run(["man", "--warnings=w", "-E", "UTF-8", "-l", page], env=env)
    check(r.returncode == 0, f"man -l {page} exit status {r.returncode}")
    return r.stdout.decode(), r.stderr.decode()


def paragraphs(text):
    """Rendered text as a list of paragraphs, whitespace squeezed."""
    return [" ".join(p.split()) for p in re.split(r"\n\s*\n", text)]


def usage_rows(binary):
    """(version, [(option, "on"|"off")], default verbosity) off the
    program's own banner and usage screen."""
    r = run([binary])
    out = r.stdout.decode()
    check(r.returncode == 1, f"usage screen exit status {r.returncode}")
    version = re.match(r"tarvelin (\S+), built ", out)
    rows = re.findall(r"^      (\w\w)    .{36}     (ON|OFF)$", out, re.M)
    default = re.search(r"\(default = (\d+)\)", out)
    check(version and len(rows) == 10 and default,
          "usage screen not understood:\n" + out)
    return (version.group(1) if version else "",
            [(n, s.lower()) for n, s in rows],
            default.group(1) if default else "")


def check_manual(source, binary):
    page = repo_page(source)
    text, warnings = render(page)
    check(warnings == "", "groff warnings on the page:\n" + warnings)
    version, rows, verbosity = usage_rows(binary)
    # The title line, behind any comment lines at the top.
    with open(page) as f:
        th = next((line for line in f if line.startswith(".TH ")), "")
    check(f'"tarvelin {version}"' in th,
          f"page header {th.strip()!r} is not of version {version}")
    paras = paragraphs(text)
    for name, state in rows:
        tag = f"+{name}, -{name}"
        # The tag stands on its own line; its description is the rest of
        # that paragraph.
        para = next((p for p in paras if p.startswith(tag + " ")), None)
        if check(para is not None, f"option {name} is not on the page"):
            check(f"Default: {state}." in para,
                  f"option {name}: the page does not say 'Default: {state}.'"
                  f" in: {para}")
    para = next((p for p in paras if p.startswith("vN, VN ")), "")
    check(f"Default: {verbosity}." in para,
          f"verbosity default {verbosity} is not on the page: {para!r}")
    for heading in ["SYNOPSIS", "OPTIONS", "VERBOSITY", "SECTIONS",
                    "MAP FORMATS", "EXIT STATUS", "REFUSALS", "REAL WADS",
                    "EXAMPLES"]:
        check(re.search(rf"^{heading}$", text, re.M),
              f"no section {heading}")


def code_lines(path):
    """The lines of a Markdown file's indented code blocks, unindented."""
    with open(path, encoding="utf-8") as f:
        return [line[4:] for line in f.read().split("\n")
                if line.startswith("    ") and line.strip()]


def check_readme(source, binary):
    readme = os.path.join(source, "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    r = run([binary])
    synopsis = re.search(r"^Usage: (tarvelin .*)$", r.stdout.decode(), re.M)
    check(synopsis and "\n    " + synopsis.group(1) + "\n" in text,
          "the README does not show the usage screen's command line "
          f"{synopsis.group(1) if synopsis else None!r}")
    _, rows, verbosity = usage_rows(binary)
    table = re.findall(r"^\| `(\w\w)` \| [^|]+ \| (on|off) \|$", text, re.M)
    check(table == rows,
          f"the README's table of switches {table} is not the usage "
          f"screen's {rows}")
    check(f"the default is {verbosity} " in " ".join(text.split()),
          f"the README does not say 'the default is {verbosity}' of vN")
    # Commands, not the consoles and examples shown: the lines that build,
    # install, test or run a script.
    seen = {}
    for path in [readme, os.path.join(source, "doc", "DEVELOPING.md")]:
        rel = os.path.relpath(path, source)
        if not check(os.path.isfile(path), f"no {rel}"):
            continue
        for line in code_lines(path):
            if re.match(r"(\$\(command -v sudo\) |sudo |cmake |npm |bash |"
                        r"python3 |node )", line):
                seen.setdefault(line, []).append(rel)
            for part in line.split("&&"):
                if "apt-get install" not in part:
                    continue
                # A command printed again with a change elsewhere installs
                # the same packages again.
                installs = part[part.index("apt-get install"):].strip()
                seen.setdefault(installs, []).append(rel)
                # Node's own package may bring npm, and conflicts with
                # Debian's: that is installed only where no npm is found.
                if "npm" in part.split():
                    check("command -v npm >/dev/null ||" in part,
                          f"{rel}: Debian's npm installed whether or not npm "
                          f"is there: {part}")
    for line, where in seen.items():
        check(len(where) == 1,
              f"printed {len(where)} times ({', '.join(where)}): {line}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_install(source, build):
    with tempfile.TemporaryDirectory() as prefix:
        r = run(["cmake", "--install", build, "--prefix", prefix])
        if not check(r.returncode == 0,
                     "cmake --install failed:\n" + r.stderr.decode()):
            return
        exe = os.path.join(prefix, "bin", "tarvelin")
        page = os.path.join(prefix, "share", "man", "man1", "tarvelin.1")
        check(os.access(exe, os.X_OK), "cmake --install: no bin/tarvelin")
        check(os.path.isfile(page) and
              read(page) == read(repo_page(source)),
              "cmake --install: share/man/man1/tarvelin.1 missing or changed")


def sample_run(binary, source, scratch):
    """stdout, exit status and output bytes of a +rb +pb +pp run on the
    sample WAD; the output goes to scratch/out.wad."""
    out = os.path.join(scratch, "out.wad")
    r = run([binary, os.path.join(source, "examples", "sample.wad"),
             "out.wad", "+rb", "+pb", "+pp", "v4"], cwd=scratch)
    # The banner names the build date, which two builds need not share.
    stdout = r.stdout.decode().split("\n", 1)[-1]
    return stdout, r.returncode, read(out) if os.path.exists(out) else None


def cache_value(build, name):
    """A variable's value in the build tree's CMakeCache.txt, or None."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(rf"{name}:\w+=(.*)$", line)
            if m:
                return m.group(1)
    return None


def check_lintian(deb, build):
    """No error and no warning; no hardening note when the program was
    built with Debian's flags. Overridden tags are not reported."""
    if not check(shutil.which("lintian"), "lintian is missing (package "
                 "lintian)"):
        return
    # lintian leaves a cache file of its own in the temporary directory;
    # it gets a directory of its own, removed afterwards.
    with tempfile.TemporaryDirectory() as scratch:
        r = run(["lintian", "--display-info", "--fail-on", "error,warning",
                 deb], env=dict(os.environ, TMPDIR=scratch))
    tags = r.stdout.decode().splitlines()
    hardened = cache_value(build, "TARVELIN_DPKG_BUILDFLAGS") == "ON"
    bad = [t for t in tags if re.match(r"[EW]: ", t) or
           (hardened and re.match(r"\w: \S+: hardening-", t))]
    check(not bad and r.returncode == 0,
          f"lintian (exit status {r.returncode}):\n" + "\n".join(tags))


def check_package(source, build, binary):
    version, _, _ = usage_rows(binary)
    arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    with tempfile.TemporaryDirectory() as scratch:
        r = run(["cpack", "-G", "DEB", "-B", scratch, "--config",
                 os.path.join(build, "CPackConfig.cmake")], cwd=build)
        if not check(r.returncode == 0,
                     "cpack -G DEB failed:\n" + r.stdout.decode() +
                     r.stderr.decode()):
            return
        deb = os.path.join(scratch, f"tarvelin_{version}-1_{arch}.deb")
        if not check(os.path.isfile(deb),
                     f"no {os.path.basename(deb)} in {os.listdir(scratch)}"):
            return

        def field(name):
            return run(["dpkg-deb", "-f", deb, name]).stdout.decode().strip()

        check(field("Package") == "tarvelin", "Package field")
        check(field("Version") == f"{version}-1", "Version field")
        check(field("Architecture") == arch, "Architecture field")
        check(re.search(r"(^|, )libc6 \(>= [0-9.]+\)", field("Depends")),
              f"Depends field {field('Depends')!r} not read off the binary")
        check(field("Description").startswith(
            "rewrite a Doom-engine WAD file into a tidied one\n"),
            "Description field")
        check(field("Maintainer") ==
              "The tarvelin authors <tarvelin@example.org>",
              f"Maintainer field {field('Maintainer')!r}")
        check(field("Section") == "utils", "Section field")
        check_lintian(deb, build)

        root = os.path.join(scratch, "root")
        r = run(["dpkg", "-x", deb, root])
        if not check(r.returncode == 0, "dpkg -x failed:\n" +
                     r.stderr.decode()):
            return
        files = sorted(
            os.path.relpath(os.path.join(d, f), root)
            for d, _, fs in os.walk(root) for f in fs)
        check(files == ["usr/bin/tarvelin",
                        "usr/share/doc/tarvelin/changelog.Debian.gz",
                        "usr/share/doc/tarvelin/copyright",
                        "usr/share/lintian/overrides/tarvelin",
                        "usr/share/man/man1/tarvelin.1.gz"],
              f"package holds {files}")
        packaging = os.path.join(source, "packaging")
        for got, want in [("usr/share/doc/tarvelin/copyright", "copyright"),
                          ("usr/share/lintian/overrides/tarvelin",
                           "lintian-overrides")]:
            path = os.path.join(root, got)
            check(os.path.isfile(path) and
                  read(path) == read(os.path.join(packaging, want)),
                  f"{got} is not packaging/{want}")
        changelog = os.path.join(root,
                                 "usr/share/doc/tarvelin/changelog.Debian.gz")
        if os.path.isfile(changelog):
            text = gzip.decompress(read(changelog))
            check(text == read(os.path.join(packaging, "changelog.Debian")),
                  "changelog.Debian.gz is not packaging/changelog.Debian")
            top = re.match(rb"tarvelin \(([^)]*)\) ", text)
            check(top and top.group(1).decode() == field("Version"),
                  "the changelog's latest entry is not of version " +
                  field("Version"))
        page = os.path.join(root, "usr/share/man/man1/tarvelin.1.gz")
        if os.path.isfile(page):
            check(gzip.decompress(read(page)) ==
                  read(repo_page(source)),
                  "the packaged page is not the page in the repository")
            _, warnings = render(page)
            check(warnings == "", "groff warnings on the packaged page:\n" +
                  warnings)
        exe = os.path.join(root, "usr/bin/tarvelin")
        if check(os.access(exe, os.X_OK), "usr/bin/tarvelin not executable"):
            built = os.path.join(scratch, "built")
            installed = os.path.join(scratch, "installed")
            os.mkdir(built)
            os.mkdir(installed)
            want = sample_run(binary, source, built)
            got = sample_run(exe, source, installed)
            check(want[1] == 0 and want[2], f"the built program: {want[:2]}")
            check(got == want,
                  "the installed program rewrites the sample differently:\n" +
                  got[0])


def main():
    if len(sys.argv) != 5:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    what, source, build, binary = sys.argv[1:]
    {"licence": lambda: check_licence(source),
     "manual": lambda: check_manual(source, binary),
     "readme": lambda: check_readme(source, binary),
     "install": lambda: check_install(source, build),
     "package": lambda: check_package(source, build, binary)}[what]()
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

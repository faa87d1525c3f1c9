# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# The README of the Windows ZIP file: the source tree's README.md with a
# list of what the ZIP holds first, and without links to files that only
# the source tree has (a picture's markup goes, a link becomes its text,
# said to be of the source tree).
#   cmake -DREADME=<README.md> -DOUTPUT=<README.md> -DPAGE=ON|OFF
#         -DMANUAL=ON|OFF -DLICENCE=ON|OFF -P windows_readme.cmake
# PAGE, MANUAL, LICENCE: whether the ZIP holds tarvelin.html, tarvelin.txt
# and COPYING.txt.
file(READ ${README} text)
string(REGEX REPLACE "!\\[[^]]*\\]\\([^):]*\\)\n?" "" text "${text}")
string(REGEX REPLACE "\\[([^]]*)\\]\\([^):]*\\)" "\\1 of the source tree" text "${text}")

set(held "## In this ZIP file\n\n")
string(APPEND held
  "- `tarvelin.exe`: the program, run from a command prompt (see\n"
  "  \"Windows\" below).\n")
if(PAGE)
  string(APPEND held
    "- `tarvelin.html`: the same program as a web page. Double-click it to\n"
    "  open it in your web browser: choose WAD files or ZIP and PK3 archives,\n"
    "  tick the switches and press Run. It needs no installation and no\n"
    "  network, and your WADs never leave the machine (see \"In a web\n"
    "  browser\" below).\n")
endif()
if(MANUAL)
  string(APPEND held "- `tarvelin.txt`: the manual page, as text.\n")
endif()
string(APPEND held "- `README.md`: this file.\n")
if(LICENCE)
  string(APPEND held "- `COPYING.txt`: the licence.\n")
endif()

# After the first paragraph, the one that says what the program does.
string(FIND "${text}" "\n\n## " at)
if(at LESS 0)
  message(FATAL_ERROR "${README}: no section after its first paragraph")
endif()
string(SUBSTRING "${text}" 0 ${at} head)
math(EXPR at "${at} + 1")
string(SUBSTRING "${text}" ${at} -1 tail)
file(WRITE ${OUTPUT} "${head}\n\n${held}${tail}")

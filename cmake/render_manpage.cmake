# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Renders the manual page as plain UTF-8 text with Windows line ends, for
# the Windows package, where there is no man to read it with.
#   cmake -DGROFF=<groff> -DPAGE=<page.1> -DOUTPUT=<page.txt> -P render_manpage.cmake
# groff's warnings fail the build, as they fail the page's own tests.
execute_process(
  COMMAND ${GROFF} -man -Tutf8 -P-cbou -ww ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff failed on ${PAGE} (${rc}):\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")

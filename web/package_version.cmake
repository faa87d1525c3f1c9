# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Copies the npm package description INPUT to OUTPUT with the project's
# version VERSION in its "version" field.
file(READ ${INPUT} text)
string(REGEX REPLACE "\"version\": \"[^\"]*\"" "\"version\": \"${VERSION}\""
       text "${text}")
if(NOT text MATCHES "\"version\": \"${VERSION}\"")
  message(FATAL_ERROR "${INPUT} has no \"version\" field")
endif()
file(WRITE ${OUTPUT} "${text}")

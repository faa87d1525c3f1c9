# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Run by CPack between staging the installed files and packing them:
# compresses every staged manual page with gzip -9n (no name, no time
# stamp, so the package is reproducible), as Debian packages carry them.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

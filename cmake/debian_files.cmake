# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Run by CPack between staging the installed files and packing them: adds
# what a Debian package carries besides the program and its page (the
# machine-readable copyright file, the Debian changelog compressed with
# gzip -9n, the lintian overrides) and strips the .comment and .note
# sections off the staged programs, as dh_strip does.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(from "${CPACK_TARVELIN_PACKAGING_DIR}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
set(overrides "${root}/share/lintian/overrides")

# install(1) sets the modes that Debian wants whatever the umask is.
foreach(pair "copyright|${doc}/copyright"
             "changelog.Debian|${doc}/changelog.Debian"
             "lintian-overrides|${overrides}/${CPACK_PACKAGE_NAME}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 to)
  execute_process(COMMAND install -D -m 644 "${from}/${name}" "${to}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install ${from}/${name} failed")
  endif()
endforeach()
execute_process(COMMAND gzip -9nf "${doc}/changelog.Debian"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog.Debian failed")
endif()

file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_TARVELIN_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()

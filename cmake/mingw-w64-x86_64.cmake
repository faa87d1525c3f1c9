# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Cross build for 64-bit Windows with the MinGW-w64 compilers of Debian
# (g++-mingw-w64-x86-64):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The program is linked statically, so that it needs only the DLLs that come
# with Windows itself (KERNEL32.dll and msvcrt.dll).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVELIN_MINGW_PREFIX x86_64-w64-mingw32)
# The win32 thread model: no winpthread library to link in.
find_program(CMAKE_C_COMPILER NAMES ${TARVELIN_MINGW_PREFIX}-gcc-win32
             ${TARVELIN_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${TARVELIN_MINGW_PREFIX}-g++-win32
             ${TARVELIN_MINGW_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVELIN_MINGW_PREFIX})
# Programs run at build time (groff) are the build machine's; libraries and
# headers are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 The tarvelin authors

# Cross build for WebAssembly (wasm32, the WASI system interface) with
# Debian's clang and lld, wasi-libc and LLVM's C++ library for wasm32
# (packages clang, lld, wasi-libc, libc++-dev-wasm32,
# libc++abi-14-dev-wasm32, libclang-rt-14-dev-wasm32):
#
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake
#
# The program is build-wasm/tarvelin.wasm, a WASI command module.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# The platform's rules (the .wasm suffix) are in cmake/Platform/WASI.cmake.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(TARVELIN_WASI_TARGET wasm32-wasi)
find_program(CMAKE_C_COMPILER NAMES clang clang-14)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14)
set(CMAKE_C_COMPILER_TARGET ${TARVELIN_WASI_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${TARVELIN_WASI_TARGET})
# A module cannot be run at configure time: the compiler checks build a
# library instead of a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Debian puts wasi-libc's headers and libraries under /usr, in directories
# of the target's name, where clang looks for them by default.
set(CMAKE_FIND_ROOT_PATH /usr/lib/${TARVELIN_WASI_TARGET}
    /usr/include/${TARVELIN_WASI_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# WebAssembly has no C++ exceptions here, and the program throws none.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
# The stack: 1 MiB instead of the linker's 64 KiB, and below the data, so
# that running out of it stops the program (a memory access below address
# 0 traps) instead of overwriting its static data.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--stack-first -Wl,-z,stack-size=1048576")
# Debian's wasi-libc and C++ library carry their debug information, three
# quarters of the module: a release build leaves it out.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-Wl,--strip-debug")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-Wl,--strip-debug")

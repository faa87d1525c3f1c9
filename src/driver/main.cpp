// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

#include "../mylib/mylib.h"
#include "driver.h"

int main(int argc, char **argv)
{
#ifdef _WIN32
    win32_args_utf8(&argc, &argv);
#endif
#ifdef __wasi__
    wasi_start_in_pwd();
#endif
    return tarvelin_main(argc, argv);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

#include "../mylib/mylib.h"
#include "driver.h"

int main(int argc, char **argv)
{
    mylib_start(&argc, &argv);
    return tarvelin_main(argc, argv);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

#include "driver.h"

int main(int argc, char **argv) { return tarvelin_main(argc, argv); }

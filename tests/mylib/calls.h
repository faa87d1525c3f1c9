// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// A record of the standard stream calls made while recording is on.
#pragma once

#include <string>
#include <vector>

namespace calls {

// Starts a fresh record.
void start();
// Stops recording and returns the calls made since start(), one text each:
// "fread 32768x1", "fwrite 5x1", "fseek 40 from 0", "ftell".
std::vector<std::string> stop();
// From the next fseek on, every ftell answers bias bytes off the stream's
// true position: a stream that claims to have moved where it has not.
void skew_after_next_seek(long bias);

}  // namespace calls

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// Writes the fuzz seed corpus, and the regression inputs, one file each,
// into the directory given as the only argument.
#include <cstdio>
#include <string>

#include "corpus.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds DIRECTORY\n");
        return 64;
    }
    auto inputs = fuzzcorpus::seeds();
    for (const auto &r : fuzzcorpus::regressions())
        inputs.push_back(r);
    for (const auto &s : inputs) {
        std::string path = std::string(argv[1]) + "/" + s.name;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(s.input.data(), 1, s.input.size(), f) !=
                      s.input.size() || fclose(f) != 0) {
            perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The writer's kept blocks: one block a family, kept while it is long
// enough, replaced by one of exactly the length asked for when it is not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/output.h"

namespace {

// A run of requests against one kept block: after each, the block holds
// the longest length asked for so far, every byte of it can be written,
// and the layer counts exactly that many bytes held; giving it back
// returns them all. The limited family refuses more than 65535 bytes, so
// its runs stay below that.
TEST(KeptBlock, HoldsTheLongestLengthAskedForSoFar)
{
    struct request_case {
        const char *label;
        int far;
        std::vector<uint32_t> lengths;
    };
    const request_case cases[] = {
        {"limited, growing", 0, {10, 100, 65532}},
        {"limited, shorter after longer", 0, {49152, 8, 49151, 49153}},
        {"limited, the same twice", 0, {1, 1}},
        {"unlimited, growing", 1, {8, 1300, 70000, 1 << 20}},
        {"unlimited, shorter after longer", 1, {5000, 200, 4999, 5001}},
    };
    for (const request_case &c : cases) {
        SCOPED_TRACE(c.label);
        const uint32_t core = coreleft();
        kept_block b = {nullptr, 0, c.far};
        uint32_t longest = 0;
        for (uint32_t length : c.lengths) {
            SCOPED_TRACE("asked for " + std::to_string(length));
            void *before = b.block;
            void *p = kept_block_of(&b, length);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p, b.block);
            if (length <= longest) {
                EXPECT_EQ(p, before);  // the block held is kept
            } else {
                longest = length;
            }
            EXPECT_EQ(b.length, longest);
            EXPECT_EQ(core - coreleft(), longest);
            memset(p, 0xA5, length);
        }
        release_kept_block(&b);
        EXPECT_EQ(b.block, nullptr);
        EXPECT_EQ(b.length, 0u);
        EXPECT_EQ(coreleft(), core);
    }
}

}  // namespace

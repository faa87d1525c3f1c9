// Lump-name tests.
#include <gtest/gtest.h>

#include "sorting/sorting.h"

TEST(Names, MapMarkers)
{
    EXPECT_EQ(mapname("E1M1"), 1);
    EXPECT_EQ(mapname("MAP1"), 0);
}

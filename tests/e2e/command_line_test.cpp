// The command line: usage screen, option and verbosity warnings.
#include <gtest/gtest.h>

#include "wadtest.h"

using namespace wadtest;

static const char usage_screen[] =
    "Usage: tarvelin infname.wad outfname.wad [{+|-}option]... vN\n"
    "\n"
    "    option  meaning                               default\n"
    "      rr    remove redundant entries                 ON\n"
    "      tw    truncate WAV resources                   ON\n"
    "      rb    rebuild blockmap resources               OFF\n"
    "      pb    pack blockmap resources                  OFF\n"
    "      ub    unpack blockmap resources                OFF\n"
    "      rp    rebuild picture resources                ON\n"
    "      pp    pack picture resources                   OFF\n"
    "      up    unpack picture resources                 OFF\n"
    "      al    align resources on a 4 byte boundary     ON\n"
    "      is    ingnore WAD syntax                       OFF\n"
    "\n"
    "vN sets verbosity level to N, where N is 0..4 (default = 3)\n";

TEST(CommandLine, FewerThanTwoFilesShowsTheUsageScreen)
{
    for (const auto &args : std::vector<std::vector<std::string>>{
             {}, {"in.wad"}}) {
        SCOPED_TRACE(args.size());
        run_result r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, banner() + usage_screen);
        EXPECT_EQ(r.err, "");
    }
}

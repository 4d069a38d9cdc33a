// What a long conversion's progress line says: how far it is, how fast it goes, how long is left.
#include <gtest/gtest.h>

#include "tools/command/ProgressLine.h"

namespace {

TEST(SoundProgressTextTest, SaysHowFarHowFastAndHowLongIsLeft)
{
    struct Case {
        double done, total, elapsed;
        const char* text;
    };
    const Case cases[] = {
        {0, 1800, 0, "0% of 30:00"},                                    // too early for a rate
        {450, 1800, 10, "25% of 30:00 at 45.0x real time, 0:30 left"},  // 1350 s at 45x
        {1800, 1800, 40, "100% of 30:00 at 45.0x real time, 0:00 left"},
        {3600, 7200, 1, "50% of 2:00:00 at 3600.0x real time, 0:01 left"},
        {10, 20000, 10, "0% of 5:33:20 at 1.0x real time, 5:33:10 left"},
        {5, 0, 1, "0% of 0:00 at 5.0x real time, 0:00 left"},  // a header that gave no length
    };
    for (const Case& test : cases) {
        EXPECT_EQ(SoundProgressText(test.done, test.total, test.elapsed), test.text);
    }
}

}  // namespace

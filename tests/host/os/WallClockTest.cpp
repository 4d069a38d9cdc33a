// The wall clock's waits: they last until their time, and end early once a stop is asked for,
// however long they were to be.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/os/WallClock.h"

namespace {

const int64_t HOUR = 3600LL * 1000 * 1000;  // microseconds

TEST(WallClock, WaitsUntilItsTime)
{
    WallClock clock;
    const int64_t until = clock.Now() + 2000;
    clock.WaitUntil(until);
    EXPECT_GE(clock.Now(), until);
}

TEST(WallClock, AWaitEndsOnceTheStopFlagIsSetBeforeOrDuringIt)
{
    for (bool before : {true, false}) {
        std::atomic<int> stop{before ? 1 : 0};
        WallClock clock;
        clock.SetStopFlag(&stop);
        // Set the way a signal handler would, while the wait sleeps.
        std::thread stopper([&stop, before] {
            if (!before) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stop = 2;
            }
        });
        clock.WaitUntil(clock.Now() + HOUR);
        stopper.join();
        EXPECT_LT(clock.Now(), HOUR) << (before ? "set before" : "set during");
    }
}

}  // namespace

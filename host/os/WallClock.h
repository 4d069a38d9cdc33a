// The wall clock: real time from the monotonic clock, for runs in real time.
#ifndef HOST_OS_WALLCLOCK_H
#define HOST_OS_WALLCLOCK_H

#include <stdint.h>

#include <atomic>

#include "host/core/TimeSource.h"

// Waiting sleeps until the absolute deadline, or until the stop flag is set.
class WallClock : public TimeSource {
public:
    WallClock();
    int64_t Now() const override;
    void WaitUntil(int64_t time) override;

    // A wait returns early, within WALL_CLOCK_WAKE_PERIOD, once `flag` is not 0 (set by a signal
    // handler). Not owned; null: waits always last.
    void SetStopFlag(const std::atomic<int>* flag) { stopFlag_ = flag; }

private:
    int64_t start_;  // monotonic microseconds at construction
    const std::atomic<int>* stopFlag_ = nullptr;
    bool slackSet_ = false;  // the waiting thread's timer slack made the least
};

// The longest a wait sleeps without looking at the stop flag, in microseconds: a signal that
// comes just before a sleep begins does not interrupt it.
const int64_t WALL_CLOCK_WAKE_PERIOD = 100000;

#endif

// The wall clock: real time from the monotonic clock, for runs in real time.
#ifndef HOST_OS_WALLCLOCK_H
#define HOST_OS_WALLCLOCK_H

#include <stdint.h>

#include "host/core/TimeSource.h"

// Waiting sleeps until the absolute deadline.
class WallClock : public TimeSource {
public:
    WallClock();
    int64_t Now() const override;
    void WaitUntil(int64_t time) override;

private:
    int64_t start_;  // monotonic microseconds at construction
};

#endif

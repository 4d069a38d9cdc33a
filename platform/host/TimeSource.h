// The runtime's clock: a virtual one that jumps to the next timer, or the wall clock.
#ifndef PLATFORM_HOST_TIMESOURCE_H
#define PLATFORM_HOST_TIMESOURCE_H

#include <stdint.h>

// Time in microseconds since the runtime started.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual int64_t Now() const = 0;
    // Returns once Now() has reached `time`; a time already passed returns at once.
    virtual void WaitUntil(int64_t time) = 0;
};

// Deterministic time for tests and fast runs: waiting is a jump.
class VirtualClock : public TimeSource {
public:
    int64_t Now() const override { return now_; }
    void WaitUntil(int64_t time) override
    {
        if (time > now_) now_ = time;
    }

private:
    int64_t now_ = 0;
};

// Real time from the monotonic clock; waiting sleeps.
class WallClock : public TimeSource {
public:
    WallClock();
    int64_t Now() const override;
    void WaitUntil(int64_t time) override;

private:
    int64_t start_;  // monotonic microseconds at construction
};

#endif

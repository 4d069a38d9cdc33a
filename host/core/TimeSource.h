// The runtime's clock, and the virtual one that jumps to the next timer (the wall clock is an OS
// part: host/os/WallClock.h).
#ifndef HOST_CORE_TIMESOURCE_H
#define HOST_CORE_TIMESOURCE_H

#include <stdint.h>

// Time in microseconds since the runtime started.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual int64_t Now() const = 0;
    // Returns once Now() has reached `time`; a time already passed returns at once. A clock that
    // waits in real time may return earlier, when it is asked to stop.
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

#endif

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

    // The time of a clock whose waits are jumps (VirtualClock), which the runtime reads and
    // moves itself between timers, without a call; null for any other clock.
    int64_t* JumpingTime() const { return jumpingTime_; }

protected:
    int64_t* jumpingTime_ = nullptr;
};

// Deterministic time for tests and fast runs: waiting is a jump.
class VirtualClock final : public TimeSource {
public:
    VirtualClock() { jumpingTime_ = &now_; }
    VirtualClock(const VirtualClock&) = delete;  // the time shown is this clock's own
    VirtualClock& operator=(const VirtualClock&) = delete;

    int64_t Now() const override { return now_; }
    void WaitUntil(int64_t time) override { Jump(&now_, time); }
    // A virtual clock's wait: forward to `time`, never back.
    static void Jump(int64_t* now, int64_t time)
    {
        if (time > *now) *now = time;
    }

private:
    int64_t now_ = 0;
};

#endif

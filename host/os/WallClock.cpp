// The wall clock: the one part of the runtime's timing that touches the operating system.
#include <sys/prctl.h>
#include <time.h>

#include "host/os/WallClock.h"

namespace {

const int64_t MICROSECONDS_PER_SECOND = 1000000;

int64_t MonotonicMicroseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * MICROSECONDS_PER_SECOND + now.tv_nsec / 1000;
}

}  // namespace

WallClock::WallClock() : start_(MonotonicMicroseconds()) {}

int64_t WallClock::Now() const { return MonotonicMicroseconds() - start_; }

void WallClock::WaitUntil(int64_t time)
{
    // A sleep ends up to the thread's timer slack (50 µs by default) after its deadline: the
    // speaker's pieces, and the run's end after the last one, are due on the grid itself.
    if (!slackSet_) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slackSet_ = true;
    }
    const int64_t absolute = start_ + time;
    for (;;) {
        if (stopFlag_ != nullptr && stopFlag_->load(std::memory_order_relaxed) != 0) return;
        const int64_t now = MonotonicMicroseconds();
        if (now >= absolute) return;
        // Absolute ends of slices, so that a signal that interrupts one does not stretch the wait.
        const int64_t end = absolute - now > WALL_CLOCK_WAKE_PERIOD ? now + WALL_CLOCK_WAKE_PERIOD : absolute;
        timespec until;
        until.tv_sec = static_cast<time_t>(end / MICROSECONDS_PER_SECOND);
        until.tv_nsec = static_cast<long>(end % MICROSECONDS_PER_SECOND) * 1000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
}

// The wall clock: the one part of the runtime's timing that touches the operating system.
#include <errno.h>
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
    int64_t absolute = start_ + time;
    timespec until;
    until.tv_sec = static_cast<time_t>(absolute / MICROSECONDS_PER_SECOND);
    until.tv_nsec = static_cast<long>(absolute % MICROSECONDS_PER_SECOND) * 1000;
    // An absolute deadline, so a signal that interrupts the sleep does not stretch it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

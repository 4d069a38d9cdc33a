// A flag set by the stop signals' handler, and the signal raised again at the end.
#include "tools/toolkit/StopSignals.h"

#include <signal.h>
#include <stdio.h>

#include "host/os/TemporaryFiles.h"

namespace {

// Lock-free, so that the handler may set it and the run loop read it.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");
volatile sig_atomic_t urged = 0;  // a SIGINT, SIGTERM or SIGHUP came

void Catch(int signal)
{
    if (signal != SIGPIPE) {
        if (urged != 0) {
            // A second one: the user will not wait. What is half-written goes, and the signal
            // ends the process as it would have without this handler.
            RemoveTemporaryFiles();
            ::signal(signal, SIG_DFL);
            raise(signal);
            return;
        }
        urged = 1;
    }
    int none = 0;
    caught.compare_exchange_strong(none, signal);
}

struct NamedSignal {
    int signal;
    const char* name;
};
const NamedSignal STOP_SIGNALS[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};

}  // namespace

void CatchStopSignals()
{
    for (const NamedSignal& stop : STOP_SIGNALS) {
        struct sigaction action = {};
        action.sa_handler = Catch;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(stop.signal, &action, nullptr);
    }
}

int StopSignal() { return caught.load(std::memory_order_relaxed); }

const std::atomic<int>& StopFlag() { return caught; }

const char* StopSignalName(int signal)
{
    for (const NamedSignal& stop : STOP_SIGNALS) {
        if (stop.signal == signal) {
            return stop.name;
        }
    }
    return "a signal";
}

void RaiseStopSignal()
{
    const int signal = StopSignal();
    if (signal == 0) {
        return;
    }
    fflush(stdout);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

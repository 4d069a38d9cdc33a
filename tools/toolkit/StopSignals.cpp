// A flag set by the stop signals' handler, and the signal raised again at the end.
#include "tools/toolkit/StopSignals.h"

#include <signal.h>
#include <stdio.h>

namespace {

volatile sig_atomic_t caught = 0;

void Catch(int signal)
{
    if (caught == 0) {
        caught = signal;
    }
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
        action.sa_flags = SA_RESTART | (stop.signal == SIGPIPE ? 0 : SA_RESETHAND);
        sigaction(stop.signal, &action, nullptr);
    }
}

int StopSignal() { return caught; }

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
    const int signal = caught;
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

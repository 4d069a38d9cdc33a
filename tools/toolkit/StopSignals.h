// The signals that ask a command to stop (SIGINT, SIGTERM, SIGHUP, SIGPIPE), caught so that a
// command that writes files can keep what it has done, remove what it has not, and then end by the
// same signal, as whoever ran it expects.
#ifndef TOOLS_TOOLKIT_STOPSIGNALS_H
#define TOOLS_TOOLKIT_STOPSIGNALS_H

#include <atomic>

// From now on the stop signals are caught, the first one kept for StopSignal; system calls they
// interrupt are restarted, so every wait that is to end on a stop looks at StopFlag itself. A
// second SIGINT, SIGTERM or SIGHUP ends the process at once, as it would have without this, for a
// user who will not wait, and removes the temporary files of outputs not finished
// (host/os/TemporaryFiles.h); SIGPIPE stays caught, so that writes to a pipe nobody reads any more
// fail with EPIPE while the command cleans up.
void CatchStopSignals();

// The first stop signal caught, or 0.
int StopSignal();

// The same, as the flag a run's loop and clock look at (HostPlatform::SetStopFlag).
const std::atomic<int>& StopFlag();

// The signal's name, as in "SIGINT".
const char* StopSignalName(int signal);

// When a stop signal was caught: flushes standard output and ends the process by that signal.
// Returns when none was.
void RaiseStopSignal();

#endif

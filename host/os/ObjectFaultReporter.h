// Saying which object brought the process down. While objects run in this process, a fault in
// one (a fatal signal), a call of exit() or an entry that never returns would end or hold the
// whole run without a word: the reporter writes one line on standard error naming the object,
// the entry's selector and the reason, removes the temporary files of unfinished outputs
// (host/os/TemporaryFiles.h) and ends the process: by the same signal after a fault, with exit
// status 1 otherwise.
#ifndef HOST_OS_OBJECTFAULTREPORTER_H
#define HOST_OS_OBJECTFAULTREPORTER_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "host/core/MessageRuntime.h"

const size_t OBJECT_FAULT_LINE_MAX = 512;  // bytes of a report, newline included

// The report's line, as "PREFIX: object NAME failed in its entry for selector N: REASON\n" (or
// "in its start-up routine" for ENTRY_WATCH_START_UP), cut to `size` bytes with the newline kept;
// returns its length. Async-signal-safe, so that a signal handler can use it.
size_t FormatObjectFault(char* line, size_t size, const char* prefix, const char* object, int32_t selector,
                         const char* reason);

// The reason text for a fatal signal, as "SIGSEGV (invalid memory reference)".
const char* FatalSignalReason(int signal);

class ObjectFaultReporter {
public:
    // From now on, until destroyed, reports what object code does to the process in a runtime
    // that shows it the entries (Watch). `prefix` starts each line (the command's name). An entry
    // or start-up routine that runs for more than `entryTimeoutMs` of wall time is reported and
    // ends the process (0: none); time while the process is stopped (a debugger, SIGSTOP) does
    // not count. One reporter at a time.
    ObjectFaultReporter(const char* prefix, int entryTimeoutMs);
    ~ObjectFaultReporter();
    ObjectFaultReporter(const ObjectFaultReporter&) = delete;
    ObjectFaultReporter& operator=(const ObjectFaultReporter&) = delete;

    // Shows it the runtime's entries.
    void Watch(MessageRuntime& runtime) { runtime.SetEntryWatch(&watch_); }

    // Writes the report for the entry running now with `reason`, if any, and removes the
    // temporary files; true when an entry was running. Async-signal-safe.
    bool Report(const char* reason) const;

private:
    void WatchEntryTime();

    EntryWatch watch_;
    char prefix_[64];
    int entryTimeoutMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    // A thread of the C library's own, not a std::thread: that one hands its state to the
    // thread to free, and a thread's first free sets up a heap arena of its own (a reservation
    // of 128 MiB and three more system calls) in every run.
    pthread_t watchdog_;
    bool watching_ = false;
};

#endif

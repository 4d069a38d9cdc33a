// The fatal-signal and exit handlers, and the watchdog thread that times entries.
#include "host/os/ObjectFaultReporter.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "host/os/TemporaryFiles.h"

namespace {

// A place in this table is also the place in previousActions, so the handler, the constructor and
// the destructor all find a signal's earlier action by the same index.
struct FatalSignal {
    int signal;
    const char* reason;
};
const FatalSignal FATAL_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV (invalid memory reference)"},
    {SIGBUS, "SIGBUS (bus error)"},
    {SIGILL, "SIGILL (illegal instruction)"},
    {SIGFPE, "SIGFPE (arithmetic exception)"},
    {SIGABRT, "SIGABRT (aborted)"},
    {SIGTRAP, "SIGTRAP (trap)"},
    {SIGSYS, "SIGSYS (bad system call)"},
};
const int FATAL_SIGNAL_COUNT = sizeof(FATAL_SIGNALS) / sizeof(FATAL_SIGNALS[0]);

const std::chrono::milliseconds WATCHDOG_TICK(100);
// A stack of its own for the handler, so that an entry that overflowed its stack is reported too.
const size_t HANDLER_STACK_SIZE = 64 * 1024;

// The handlers are plain functions and find the reporter here. Null means none is in force: a
// fatal signal then goes to its earlier action, and an exit goes on with its own status.
std::atomic<const ObjectFaultReporter*> active{nullptr};
struct sigaction previousActions[FATAL_SIGNAL_COUNT];
stack_t previousStack;
alignas(16) char handlerStack[HANDLER_STACK_SIZE];
// A function given to on_exit cannot be taken back, so OnExit is registered once per process and
// outlives each reporter; a later reporter reuses it through `active`.
bool exitHandlerAdded = false;

// Stops with one byte of `size` still free, which is what lets FormatObjectFault end even a cut
// line with its newline. With size 8 and length 5, "abcd" adds "ab" and returns 7, leaving index
// 7. No NUL is written, so the length must be carried along.
size_t Append(char* line, size_t size, size_t length, const char* text)
{
    while (*text != '\0' && length + 1 < size) line[length++] = *text++;
    return length;
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    const ObjectFaultReporter* reporter = active.load(std::memory_order_acquire);
    int which = 0;
    while (which < FATAL_SIGNAL_COUNT && FATAL_SIGNALS[which].signal != signal) ++which;
    // With the default action back in place, the repeated signal ends the process by that same
    // signal.
    if (reporter != nullptr && reporter->Report(FatalSignalReason(signal))) {
        ::signal(signal, SIG_DFL);
    } else {
        // Not in object code: whoever handled it before (a sanitizer) says what happened.
        sigaction(signal, &previousActions[which], nullptr);
    }
    // A fault comes again when the handler returns; a signal sent is sent again.
    if (info->si_code <= 0) raise(signal);
}

// exit() while object code runs: said as a fault is, and the run ends as a failed one.
void OnExit(int status, void*)
{
    const ObjectFaultReporter* reporter = active.load(std::memory_order_acquire);
    if (reporter == nullptr) return;
    char reason[48] = "it called exit(";
    size_t length = strlen(reason);
    // The longest status, -2147483648, makes a text of 27 characters, so the buffer does not cut
    // it.
    length += static_cast<size_t>(snprintf(reason + length, sizeof(reason) - length, "%d)", status));
    if (reporter->Report(reason)) {
        // _exit skips the flushing that exit would still have done, so output waiting in stdout
        // would be lost without this.
        fflush(stdout);
        _exit(1);
    }
}

}  // namespace

size_t FormatObjectFault(char* line, size_t size, const char* prefix, const char* object, int32_t selector,
                         const char* reason)
{
    // The closing newline is stored without a test of its own and needs at least one byte.
    if (size == 0) return 0;
    size_t length = 0;
    length = Append(line, size, length, prefix);
    length = Append(line, size, length, ": object ");
    length = Append(line, size, length, object);
    if (selector == ENTRY_WATCH_START_UP) {
        length = Append(line, size, length, " failed in its start-up routine: ");
    } else {
        // The selector's digits, written backwards and then turned.
        char digits[12];
        size_t count = 0;
        // Negated as unsigned because -INT32_MIN does not fit an int32_t; this way it gives
        // 2147483648. Its ten digits, the sign and the NUL fill `number` exactly.
        uint32_t magnitude = selector < 0 ? 0u - static_cast<uint32_t>(selector) : static_cast<uint32_t>(selector);
        // The test comes last so that selector 0 still yields a digit. For -42 the loop and the
        // sign leave "24-", which is turned into "-42".
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        if (selector < 0) digits[count++] = '-';
        char number[12];
        for (size_t i = 0; i < count; ++i) number[i] = digits[count - 1 - i];
        number[count] = '\0';
        length = Append(line, size, length, " failed in its entry for selector ");
        length = Append(line, size, length, number);
        length = Append(line, size, length, ": ");
    }
    length = Append(line, size, length, reason);
    line[length++] = '\n';
    return length;
}

const char* FatalSignalReason(int signal)
{
    for (const FatalSignal& fatal : FATAL_SIGNALS) {
        if (fatal.signal == signal) return fatal.reason;
    }
    return "a fatal signal";
}

ObjectFaultReporter::ObjectFaultReporter(const char* prefix, int entryTimeoutMs) : entryTimeoutMs_(entryTimeoutMs)
{
    snprintf(prefix_, sizeof(prefix_), "%s", prefix);
    // An alternate stack belongs to the calling thread alone: an overflow can be reported only on
    // the thread that builds the reporter, and the destructor must run there to put the old stack
    // back.
    stack_t stack = {};
    stack.ss_sp = handlerStack;
    stack.ss_size = sizeof(handlerStack);
    sigaltstack(&stack, &previousStack);
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) {
        struct sigaction action = {};
        action.sa_sigaction = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(FATAL_SIGNALS[i].signal, &action, &previousActions[i]);
    }
    if (!exitHandlerAdded) {
        exitHandlerAdded = on_exit(OnExit, nullptr) == 0;
    }
    // Published only after prefix_ is filled, since a handler may call Report from this moment on.
    active.store(this, std::memory_order_release);
    if (entryTimeoutMs_ > 0) {
        // The thread takes no signal: the stop signals stay the main thread's to handle.
        sigset_t all, before;
        sigfillset(&all);
        // A new thread inherits its creator's mask, so everything is blocked before the thread is
        // made and the old mask comes back afterwards.
        pthread_sigmask(SIG_SETMASK, &all, &before);
        watching_ = pthread_create(
                        &watchdog_, nullptr,
                        [](void* reporter) -> void* {
                            static_cast<ObjectFaultReporter*>(reporter)->WatchEntryTime();
                            return nullptr;
                        },
                        this) == 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!watching_) fprintf(stderr, "%s: cannot watch how long entries run: no thread for it\n", prefix_);
    }
}

ObjectFaultReporter::~ObjectFaultReporter()
{
    if (watching_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that the watchdog cannot miss it between testing ending_ and
            // starting to wait. The join must finish before the members the thread uses are
            // destroyed.
            ending_ = true;
        }
        wake_.notify_one();
        pthread_join(watchdog_, nullptr);
    }
    // Cleared before the actions are restored, so a signal arriving in between is passed to its
    // earlier action.
    active.store(nullptr, std::memory_order_release);
    for (int i = 0; i < FATAL_SIGNAL_COUNT; ++i) sigaction(FATAL_SIGNALS[i].signal, &previousActions[i], nullptr);
    sigaltstack(&previousStack, nullptr);
}

bool ObjectFaultReporter::Report(const char* reason) const
{
    const char* object = watch_.object.load(std::memory_order_acquire);
    if (object == nullptr) return false;
    char line[OBJECT_FAULT_LINE_MAX];
    const size_t length =
        FormatObjectFault(line, sizeof(line), prefix_, object, watch_.selector.load(std::memory_order_relaxed), reason);
    ssize_t written;
    do {
        // A bare write, not stdio, because this also runs inside a signal handler, where stdio's
        // locks and buffers may be in mid-use.
        written = write(STDERR_FILENO, line, length);
    } while (written < 0 && errno == EINTR);
    RemoveTemporaryFiles();
    return true;
}

void ObjectFaultReporter::WatchEntryTime()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    uint32_t seen = watch_.begun.load(std::memory_order_relaxed);
    Clock::duration spent(0);  // in the entry `seen`, counted a tick at most per wake
    Clock::time_point last = Clock::now();
    while (!ending_) {
        wake_.wait_for(lock, WATCHDOG_TICK);
        const Clock::time_point now = Clock::now();
        // After a stop of 10 s only 100 ms is counted, which keeps stopped time out of the limit.
        const Clock::duration passed = std::min<Clock::duration>(now - last, WATCHDOG_TICK);
        last = now;
        const uint32_t begun = watch_.begun.load(std::memory_order_relaxed);
        // A changed `begun` restarts the count even when the same object is running, so many short
        // entries never add up to a timeout.
        if (watch_.object.load(std::memory_order_acquire) == nullptr || begun != seen) {
            seen = begun;
            spent = Clock::duration(0);
            continue;
        }
        spent += passed;
        // With a limit of 250 ms, the wakes after the one that noticed the entry bring 100, 200
        // and 300 ms, so the third reports it. The time before it was noticed is not counted.
        if (spent >= std::chrono::milliseconds(entryTimeoutMs_)) {
            char reason[64];
            snprintf(reason, sizeof(reason), "still running after %.1f s of wall time", entryTimeoutMs_ / 1000.0);
            // The entry may have ended since the test above; Report then returns false and the
            // watch goes on.
            if (Report(reason)) _exit(1);
        }
    }
}

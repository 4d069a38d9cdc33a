// The one line that says which object brought a run down: written without the C library's
// formatting (a signal handler writes it), so its numbers and its cut are checked here; and the
// watchdog, a thread of its own, that ends a run whose entry stays too long.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "host/core/TimeSource.h"
#include "host/os/ObjectFaultReporter.h"

namespace {

struct FaultLine {
    const char* name;
    int32_t selector;
    size_t size;
    const char* expected;
};

void PrintTo(const FaultLine& line, std::ostream* out) { *out << line.name; }

class FaultLines : public ::testing::TestWithParam<FaultLine> {};

TEST_P(FaultLines, NameTheObjectTheEntryAndTheReason)
{
    const FaultLine& line = GetParam();
    char text[OBJECT_FAULT_LINE_MAX];
    ASSERT_LE(line.size, sizeof(text));
    const size_t length = FormatObjectFault(text, line.size, "quavertell run", "Misbehaver", line.selector, "SIGSEGV");
    EXPECT_EQ(std::string(text, length), line.expected);
    EXPECT_LE(length, line.size);
}

INSTANTIATE_TEST_SUITE_P(
    ObjectFaultReporter, FaultLines,
    ::testing::Values(
        FaultLine{"Entry", 5, OBJECT_FAULT_LINE_MAX,
                  "quavertell run: object Misbehaver failed in its entry for selector 5: SIGSEGV\n"},
        FaultLine{"LargestSelector", INT32_MAX, OBJECT_FAULT_LINE_MAX,
                  "quavertell run: object Misbehaver failed in its entry for selector 2147483647: SIGSEGV\n"},
        FaultLine{"NegativeSelector", INT32_MIN, OBJECT_FAULT_LINE_MAX,
                  "quavertell run: object Misbehaver failed in its entry for selector -2147483648: SIGSEGV\n"},
        FaultLine{"StartUpRoutine", ENTRY_WATCH_START_UP, OBJECT_FAULT_LINE_MAX,
                  "quavertell run: object Misbehaver failed in its start-up routine: SIGSEGV\n"},
        // Cut to the buffer, the newline kept so that the next line starts on its own.
        FaultLine{"CutShort", 0, 24, "quavertell run: object \n"}),
    [](const ::testing::TestParamInfo<FaultLine>& info) { return std::string(info.param.name); });

// --- The watchdog reads, from its thread, what the runtime's thread writes around each entry.

const int32_t TIMED_SELECTOR = 5;
MessageRuntime* timedRuntime = nullptr;
std::chrono::milliseconds timedEntryLength(0);

// Stays in the entry for timedEntryLength of wall time, then hands its object back.
void TimedEntry(void*)
{
    const auto end = std::chrono::steady_clock::now() + timedEntryLength;
    while (std::chrono::steady_clock::now() < end) {}
    timedRuntime->EndMethod();
}

const OEntryPair TIMED_TABLE[] = {{TIMED_SELECTOR, TimedEntry}};

// A runtime with one object whose entry takes `entryLength`, under a reporter of `timeoutMs`,
// given `entries` messages one after the other.
void RunTimedEntries(int timeoutMs, std::chrono::milliseconds entryLength, int entries)
{
    CaptureLogSink sink;
    HostLog log(sink);
    VirtualClock clock;
    MessageRuntime runtime(clock, log);
    timedRuntime = &runtime;
    timedEntryLength = entryLength;
    const OID oid = runtime.AddObject("timed");
    ASSERT_EQ(runtime.PublishEntryTable(oid, TIMED_TABLE, 1), oSUCCESS);
    ObjectFaultReporter reporter("quavertell test", timeoutMs);
    reporter.Watch(runtime);
    OMessageHeader message = {100, sizeof(OMessageHeader), oSYSTEM_OID, 0};
    for (int i = 0; i < entries; ++i) {
        ASSERT_EQ(runtime.Post(OServiceEntry{oid, TIMED_SELECTOR}, &message, sizeof message), oSUCCESS);
        EXPECT_EQ(runtime.RunUntilIdle(), 1);
    }
    runtime.SetEntryWatch(nullptr);
    timedRuntime = nullptr;
}

TEST(ObjectFaultWatchdog, ShortEntriesLongerTogetherThanTheTimeoutRunOn)
{
    RunTimedEntries(100, std::chrono::milliseconds(2), 100);
}

TEST(ObjectFaultWatchdogDeathTest, AnEntryPastTheTimeoutEndsTheProcessNamingIt)
{
    EXPECT_EXIT(RunTimedEntries(100, std::chrono::milliseconds(5000), 1), ::testing::ExitedWithCode(1),
                "quavertell test: object timed failed in its entry for selector 5: still running after 0.1 s");
}

}  // namespace

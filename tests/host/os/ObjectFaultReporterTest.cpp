// The one line that says which object brought a run down: written without the C library's
// formatting (a signal handler writes it), so its numbers and its cut are checked here.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace

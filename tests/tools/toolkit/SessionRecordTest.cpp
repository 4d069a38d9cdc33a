// A recording keeps each system call with what it took and what it answered, and a file of the
// first format, which had no system calls, is still read.
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/tools/command/CommandFixture.h"
#include "tools/toolkit/SessionRecord.h"

namespace {

using ::testing::HasSubstr;

// Records `events` after the set-up of a session of the agent's image alone; the file's bytes.
std::vector<uint8_t> Record(const std::vector<SessionEvent>& events)
{
    PlaySettings settings;
    settings.imagePath = QUAVERTELL_IMAGE_PATH;
    FILE* out = tmpfile();
    SessionRecorder recorder;
    std::string error;
    EXPECT_TRUE(recorder.Begin(out, settings, error)) << error;
    for (SessionEvent event : events) recorder.Published(event);
    EXPECT_TRUE(recorder.Finish(1000));
    std::vector<uint8_t> bytes(static_cast<size_t>(ftell(out)));
    rewind(out);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), out), bytes.size());
    fclose(out);
    return bytes;
}

// Every entry of `bytes` past the set-up; false with `error` when the file is refused.
bool ReadBack(const std::vector<uint8_t>& bytes, std::vector<SessionRecordEntry>& entries, std::string& error)
{
    SessionRecordReader reader;
    if (!reader.OpenBytes(bytes.data(), bytes.size(), error)) return false;
    SessionRecordEntry entry;
    while (reader.Next(entry, error)) {
        if (entry.kind != RECORD_SETTING) entries.push_back(entry);
    }
    return error.empty();
}

SessionEvent Call(SystemCallKind kind, OStatus status, const char* text, const void* bytes, uint32_t size,
                  const void* answer, uint32_t answerSize)
{
    SessionEvent event = MakeEvent(EVENT_SYSTEM_CALL);
    event.time = 250;
    event.call = SystemCallFacts{3, kind, status, {7, -2, 1ll << 40, 0}, text, bytes, size, answer, answerSize};
    return event;
}

TEST(SessionRecordTest, ASystemCallIsReadBackWithItsArgumentsAndAnswer)
{
    const uint8_t parameter[] = {0x00, 0xee, 0x00, 0x00};
    const uint8_t result[] = {1, 2, 3};
    const std::vector<uint8_t> big(SESSION_RECORD_CALL_BYTES_MAX + 10, 0x5a);
    std::vector<SessionRecordEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadBack(
        Record({Call(SYSCALL_CONTROL_PRIMITIVE, oPARAM_ERROR, "PRM:/s1-Speaker:S1", parameter, sizeof(parameter),
                     result, sizeof(result)),
                // Nothing taken or answered, and a reply larger than a call keeps.
                Call(SYSCALL_GET_VOLUME_SWITCH, oSUCCESS, nullptr, nullptr, 9, nullptr, 9),
                Call(SYSCALL_REPLY, oSUCCESS, nullptr, big.data(), static_cast<uint32_t>(big.size()), nullptr, 0)}),
        entries, error))
        << error;
    ASSERT_EQ(entries.size(), 4u);  // the three calls and the end
    const SessionRecordEntry& control = entries[0];
    EXPECT_EQ(control.kind, RECORD_CALL);
    EXPECT_EQ(control.time, 250);
    EXPECT_EQ(control.a, 3);
    EXPECT_EQ(control.b, SYSCALL_CONTROL_PRIMITIVE);
    EXPECT_EQ(control.c, oPARAM_ERROR);
    EXPECT_EQ(control.value[0], 7);
    EXPECT_EQ(control.value[1], -2);
    EXPECT_EQ(control.value[2], 1ll << 40);
    EXPECT_EQ(control.text, "PRM:/s1-Speaker:S1");
    EXPECT_EQ(control.bytes, std::vector<uint8_t>(parameter, parameter + sizeof(parameter)));
    EXPECT_EQ(control.answer, std::vector<uint8_t>(result, result + sizeof(result)));
    EXPECT_TRUE(entries[1].text.empty());
    EXPECT_TRUE(entries[1].bytes.empty());
    EXPECT_TRUE(entries[1].answer.empty());
    EXPECT_EQ(entries[2].bytes.size(), SESSION_RECORD_CALL_BYTES_MAX);
}

// A file of format 1 is read as before; a system call in one is as foreign as any unknown kind.
TEST(SessionRecordTest, AFileOfTheFirstFormatIsReadAndHoldsNoSystemCalls)
{
    SessionEvent log = MakeEvent(EVENT_LOG_LINE);
    log.log = LogFacts{1, 0, "a line"};
    std::vector<uint8_t> first = Record({log});
    first[8] = 1;
    std::vector<SessionRecordEntry> entries;
    std::string error;
    EXPECT_TRUE(ReadBack(first, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "a line");

    std::vector<uint8_t> withCall = Record({Call(SYSCALL_SET_MOTOR_POWER, oSUCCESS, nullptr, nullptr, 0, nullptr, 0)});
    withCall[8] = 1;
    entries.clear();
    EXPECT_FALSE(ReadBack(withCall, entries, error));
    EXPECT_THAT(error, HasSubstr("unknown kind 0x59"));
}

// A byte changed among bytes that do not compress, which the stream keeps as they are, decodes
// to entries as well-formed as the recorded ones: the checksum of the frame tells.
TEST(SessionRecordTest, AByteChangedWhereTheStreamCannotTellIsFoundByItsChecksum)
{
    std::string noise(60000, 'x');
    uint32_t state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(1 + (state >> 16) % 255);
    }
    SessionEvent log = MakeEvent(EVENT_LOG_LINE);
    log.log = LogFacts{1, 0, noise.c_str()};
    std::vector<uint8_t> bytes = Record({log});
    std::vector<SessionRecordEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadBack(bytes, entries, error)) << error;
    bytes[bytes.size() / 2] ^= 0x01;
    entries.clear();
    EXPECT_FALSE(ReadBack(bytes, entries, error));
    EXPECT_THAT(error, HasSubstr("corrupted compressed data near byte"));
}

}  // namespace

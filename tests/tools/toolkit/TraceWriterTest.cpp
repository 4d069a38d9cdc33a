// The trace stays valid JSON whatever the objects are called: each name is escaped whole, however
// long its escaped form grows, in the track names and in the deliveries' arguments.
#include "host/os/StderrLogSink.h"
#include "tests/tools/command/CommandFixture.h"
#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "platform/OMessages.h"
#include "host/core/TimeSource.h"
#include "tools/toolkit/TraceWriter.h"

namespace {

using ::testing::HasSubstr;

using TraceWriterTest = CommandTest;

std::string Repeated(const std::string& text, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

TEST_F(TraceWriterTest, ObjectNamesOfAnyBytesAreEscapedWhole)
{
    struct Case {
        std::string name;
        std::string json;  // the name as a JSON string, quotes included
    };
    const Case cases[] = {
        {"tab\tbell\x07\x01\x1f\x7f", "\"tab\\u0009bell\\u0007\\u0001\\u001F\x7f\""},
        {"quote\"back\\slash", "\"quote\\\"back\\\\slash\""},
        // Bytes that are not UTF-8 are written as text, so the file stays valid UTF-8.
        {"bad\xff\xc3", "\"bad\\\\xFF\\\\xC3\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        // The longest name an object image holds, six bytes each in JSON.
        {std::string(63, '\x1f'), "\"" + Repeated("\\u001F", 63) + "\""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.json);
        VirtualClock clock;
        StderrLogSink sink;
        HostLog log(sink);
        MessageRuntime runtime(clock, log);
        const OID sender = runtime.AddObject(test.name.c_str());
        const OID receiver = runtime.AddObject(test.name.c_str());
        const std::string path = Path("trace.json");
        TraceWriter trace;
        std::string error;
        ASSERT_TRUE(trace.Open(path, runtime, error)) << error;
        ONotifyMessage notify = ONotifyMessage();
        notify.header.type = oMSG_NOTIFY;
        notify.header.size = sizeof(notify);
        notify.header.sender = sender;
        notify.numRecords = 2;
        trace.Delivering(10, {receiver, 5}, &notify, sizeof(notify));
        trace.Delivered(25, {receiver, 5});
        ASSERT_TRUE(trace.Finish(error)) << error;

        const std::vector<uint8_t> bytes = ReadFile(path);
        const std::string text(bytes.begin(), bytes.end());
        const std::string tid = "\"tid\":" + std::to_string(receiver);
        EXPECT_THAT(text, HasSubstr(tid + ",\"args\":{\"name\":" + test.json + "}}"));
        EXPECT_THAT(text, HasSubstr("{\"name\":\"notify\",\"cat\":\"message\",\"ph\":\"X\",\"ts\":10,\"dur\":15,"
                                    "\"pid\":1," + tid + ",\"args\":{\"selector\":5,\"from\":" + test.json +
                                    ",\"records\":2}}"));
        for (uint8_t byte : bytes) {
            EXPECT_TRUE(byte >= 0x20 || byte == '\n') << static_cast<int>(byte);
        }
    }
}

}  // namespace

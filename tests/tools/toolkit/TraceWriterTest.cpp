// The trace read back and checked by the rules a viewer relies on: for a session with a busy
// command, a refusal and a stop, and whatever the objects are called; and the checker itself,
// shown to catch each broken rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "host/core/FaultInjector.h"
#include "host/core/PlatformCore.h"
#include "host/objects/PlaySession.h"
#include "platform/OMessages.h"
#include "tests/tools/command/CommandFixture.h"
#include "tests/tools/toolkit/TraceCheck.h"
#include "tools/toolkit/TraceWriter.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using TraceWriterTest = CommandTest;

std::string Repeated(const std::string& text, size_t times)
{
    std::string all;
    for (size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each case sends one name through the writer along three routes: as the name of a track, as the
// sender of a message, and inside a longer text, the log line. The expected JSON is searched for
// in the raw file and not in the parsed events, because a parser would undo the escapes and hide
// how they were written.
TEST_F(TraceWriterTest, ObjectNamesAndLogLinesOfAnyBytesAreEscapedWhole)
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
        const OID sender = 1;
        const OID receiver = 2;
        const std::string path = Path("trace.json");
        TraceWriter trace;
        std::string error;
        ASSERT_TRUE(trace.Open(path, "quavertell test", error)) << error;
        // The delivery below identifies its sender and receiver by OID alone, so the names
        // expected for it can only come from these two events, which have to be published first.
        for (OID oid : {sender, receiver}) {
            SessionEvent loaded = MakeEvent(EVENT_OBJECT_LOADED);
            loaded.object.oid = oid;
            loaded.object.name = test.name.c_str();
            trace.Published(loaded);
        }
        SessionEvent delivered = MakeEvent(EVENT_MESSAGE_DELIVERED);
        delivered.time = 10;
        delivered.delivery = DeliveryFacts{{receiver, 5}, sender, oMSG_NOTIFY, -1, 2, 10, nullptr, 0};
        trace.Published(delivered);
        const std::string said = "said " + test.name;
        SessionEvent line = MakeEvent(EVENT_LOG_LINE);
        line.time = 10;
        line.log = LogFacts{receiver, 1, said.c_str()};
        trace.Published(line);
        ASSERT_TRUE(trace.Finish(error)) << error;

        const std::string text = Text(ReadFile(path));
        const TraceCheck check = CheckTrace(text);
        EXPECT_THAT(check.problems, IsEmpty());
        const std::string tid = "\"tid\":" + std::to_string(receiver);
        // The closing braces are part of the match: they show that the string ends where it should
        // and that the name is the last argument.
        EXPECT_THAT(text, HasSubstr(tid + ",\"args\":{\"name\":" + test.json + "}}"));
        // The message is drawn on the receiver's track, with the sender given by name in "from".
        // Selector 5, time 10 and 2 records are the values put into the DeliveryFacts above.
        EXPECT_THAT(text, HasSubstr("{\"name\":\"notify\",\"cat\":\"message\",\"ph\":\"i\",\"s\":\"t\",\"ts\":10,"
                                    "\"pid\":1," +
                                    tid + ",\"args\":{\"selector\":5,\"from\":" + test.json + ",\"records\":2}}"));
        // substr(1) drops the opening quote, since here the name continues a string already begun
        // by "said "; its closing quote then ends the event's name.
        EXPECT_THAT(text, HasSubstr("{\"name\":\"said " + test.json.substr(1) + ",\"cat\":\"log\""));
        // The loop variable is unsigned so that bytes of UTF-8 sequences count as 128 and up. As a
        // signed char, 0xC3 would be negative and fail the comparison with 0x20.
        for (unsigned char byte : text) {
            EXPECT_TRUE(byte >= 0x20 || byte == '\n') << static_cast<int>(byte);
        }
    }
}

// One run is to leave every kind of event the checker has rules for: commands, results, flows,
// speaker pieces, counters and a log line. The general rules are checked first by CheckTrace(),
// then what this very run must have left on each track.
TEST_F(TraceWriterTest, ASessionWithABusyCommandARefusalAndAStopKeepsEveryRule)
{
    PlaySettings settings;
    settings.imagePath = QUAVERTELL_IMAGE_PATH;
    settings.archivePath =
        WriteFile("sounds.oda",
                  RawArchive({{"WAVE", "long", PlayableWav(16000, 4000)}, {"WAVE", "short", PlayableWav(8000, 300)}}));
    settings.controller.waitForResult = false;  // so that a command can come while a sound plays
    FaultRule rule;
    std::string error;
    ASSERT_EQ(ParseFaultRule("GetVolumeSwitch=7", &rule, &error), oSUCCESS) << error;
    // The injected 7 comes back at the end of the test as the code in the agent's log line.
    // Start() is still expected to succeed with this fault in place.
    settings.faults.push_back(rule);

    // Declared before the session, so it is destroyed after it: the subscriber outlives the event
    // source it is attached to.
    TraceWriter trace;
    CaptureLogSink sink;
    PlaySession session(settings, sink);
    MessageRuntime& runtime = session.Platform().Runtime();
    ASSERT_TRUE(trace.Open(Path("run.json"), "quavertell play", error)) << error;
    // Subscribed before Start(), so that what happens during the start is in the trace too.
    session.Events().Subscribe(trace);
    ASSERT_EQ(session.Start(), oSUCCESS);

    // One deadline, counted from before the first command, bounds all three waits together.
    const int64_t deadline = runtime.Now() + 10000000;
    // Makes the condition for RunUntil(). The count is captured by value because the inner lambda
    // is called after results() has returned. The comparison is for equality: a surplus result
    // makes the wait fail instead of passing unnoticed.
    auto results = [&session](int count) {
        return [&session, count] { return session.Controller().ResultsReceived() == count; };
    };
    // The arguments after the agent are the sound index and the buffer tag. Tag 5 is used for this
    // command alone, so it can be recognised later in the first piece played.
    session.SendCommand(AGENT_ID_SOUND, 0, 5);
    // Once the driver has taken a record, sound 0 is under way, and the next command is sure to
    // meet a busy agent.
    ASSERT_TRUE(session.RunUntil([&session] { return session.Driver().RecordsAccepted() > 0; }, deadline));
    session.SendCommand(AGENT_ID_SOUND, 1, 0);  // busy: sound 0 plays
    // The two results are the busy answer for sound 1 and then the completion of sound 0. Waiting
    // for both lets the next command be judged by its index and not answered as busy.
    ASSERT_TRUE(session.RunUntil(results(2), deadline));
    session.SendCommand(AGENT_ID_SOUND, 9, 0);  // refused: no such entry
    ASSERT_TRUE(session.RunUntil(results(3), deadline));
    runtime.RunFor(200000);                     // the last pieces of sound 0
    session.SendCommand(AGENT_ID_SOUND, 0, 0);  // cut off by the stop, without a result
    runtime.RunFor(100000);
    ASSERT_EQ(session.Stop(), oSUCCESS);
    runtime.RunFor(200000);
    ASSERT_EQ(session.Destroy(), oSUCCESS);
    // The trace is finished only after the session is destroyed, so the events of the stop are in
    // it, and before the file is read.
    ASSERT_TRUE(trace.Finish(error)) << error;

    const TraceCheck check = CheckTrace(Text(ReadFile(Path("run.json"))));
    EXPECT_THAT(check.problems, IsEmpty());
    const std::string agent = std::to_string(session.AgentOID());

    std::vector<std::string> commands;
    for (const json& event : EventsNamed(check, "command", "X")) {
        EXPECT_EQ(event["tid"].dump(), agent);
        commands.push_back(event["args"].dump());
    }
    // All four commands appear, the one cut off included. nlohmann::json keeps object keys sorted,
    // so dump() gives them alphabetically whatever order the writer used.
    EXPECT_THAT(
        commands,
        ElementsAre(R"({"agentID":2,"bufferTag":5,"soundIndex":0})", R"({"agentID":2,"bufferTag":0,"soundIndex":1})",
                    R"({"agentID":2,"bufferTag":0,"soundIndex":9})", R"({"agentID":2,"bufferTag":0,"soundIndex":0})"));
    std::vector<std::string> answers;
    for (const json& event : EventsNamed(check, "result", "X")) {
        EXPECT_EQ(event["tid"].dump(), agent);
        answers.push_back(event["args"]["statusName"].get<std::string>() + " " + event["args"]["soundIndex"].dump());
    }
    // Three answers to four commands. The busy answer stands before the completion of sound 0,
    // although sound 0 was asked for first.
    EXPECT_THAT(answers, ElementsAre("STATUS_BUSY 1", "STATUS_COMPLETED 0", "STATUS_INVALID_COMMAND 9"));

    // One flow per answered command: sound 0 through its first piece, the busy and the refused
    // commands straight to their results; the command cut off has none.
    std::map<std::string, std::string> flows;  // flow name -> phases and tracks
    for (const json& event : check.events) {
        const std::string phase = event.value("ph", "");
        if (phase == "s" || phase == "t" || phase == "f") {
            // Adds the phase and the track to the flow's string, "a" for the agent's track and "p"
            // for another. "sa tp fa " thus reads: starts at the agent, passes through another
            // track, ends at the agent. Sound 0 was commanded twice under the same flow name, so a
            // flow for the command cut off would lengthen this string and fail the comparison.
            flows[event["name"]] += phase + (event["tid"].dump() == agent ? "a" : "p") + " ";
        }
    }
    EXPECT_EQ(flows, (std::map<std::string, std::string>{
                         {"sound 0", "sa tp fa "}, {"sound 1", "sa fa "}, {"sound 9", "sa fa "}}));

    const std::vector<json> pieces = EventsNamed(check, "piece", "X");
    ASSERT_FALSE(pieces.empty());
    // The tag of the first command, carried through to the first piece of its sound.
    EXPECT_EQ(pieces.front()["args"]["handoffWord"], 5);
    std::set<int> buffers;
    for (const json& piece : pieces) {
        buffers.insert(piece["args"]["buffer"].get<int>());
    }
    EXPECT_GE(buffers.size(), 2u);
    // A std::set is ordered, so rbegin() is the highest buffer number seen. Numbers up to 3 agree
    // with the limit of 4 buffers held at once, checked below.
    EXPECT_LE(*buffers.rbegin(), 3);
    const std::vector<json> held = EventsNamed(check, "buffers held by the speaker", "C");
    ASSERT_FALSE(held.empty());
    for (const json& count : held) {
        EXPECT_GE(count["args"]["buffers"], 0);
        EXPECT_LE(count["args"]["buffers"], 4);
    }
    // After the stop the speaker must have given back every buffer; a count left above 0 would
    // mean a release the trace did not record.
    EXPECT_EQ(held.back()["args"]["buffers"], 0);

    const std::vector<json> failed =
        EventsNamed(check, "Quavertell::SetPowerAndVolume() : OPENR::GetVolumeSwitch() FAILED 7", "i");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["tid"].dump(), agent);
    EXPECT_EQ(failed[0]["cat"], "log");
}

// A trace that breaks a rule. The text in `what` becomes part of the test's name, so it must be
// unique and made of letters and digits; `problem` is a part of the message expected from the
// checker.
struct BrokenTrace {
    const char* what;
    std::string text;
    const char* problem;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failure would print the struct
// as raw bytes.
void PrintTo(const BrokenTrace& trace, std::ostream* out) { *out << trace.what; }

class TraceCheckTest : public ::testing::TestWithParam<BrokenTrace> {};

// The names every valid trace needs, for process 1 and track 1. With these in place, a case that
// uses track 1 does not fail merely for lack of a name.
const std::string PROCESS = R"({"name":"process_name","ph":"M","pid":1,"args":{"name":"p"}})";
const std::string TRACK = R"({"name":"thread_name","ph":"M","pid":1,"tid":1,"args":{"name":"a"}})";

std::string Trace(const std::string& events)
{
    // The comma is added only when events follow, so Trace("") is itself valid JSON. Its first 20
    // characters, used by the case CutShort, end inside the first key of the process record.
    return "{\"traceEvents\":[" + PROCESS + "," + TRACK + (events.empty() ? "" : "," + events) + "]}";
}

TEST_P(TraceCheckTest, FindsTheBrokenRule)
{
    // Contains() accepts further problems beside the expected one, as a short broken trace may
    // break more than one rule.
    EXPECT_THAT(CheckTrace(GetParam().text).problems, ::testing::Contains(HasSubstr(GetParam().problem)));
}

// Times and order are chosen to sit right at each rule. The overlapping slices run from 0 to 32
// and from 30 to 62, so the second neither nests in the first nor follows it. In
// FlowStepOnASliceOfAnotherCategory the step at 40 lies within the slice from 32 to 64, and only
// the category differs. FlowAtOneInstant has a matching slice, which leaves the equal times as its
// fault.
INSTANTIATE_TEST_SUITE_P(
    Traces, TraceCheckTest,
    ::testing::Values(
        BrokenTrace{"NotUtf8", "{\"traceEvents\":[{\"name\":\"\xff\"}]}", "not valid JSON"},
        BrokenTrace{"CutShort", Trace("").substr(0, 20), "not valid JSON"},
        BrokenTrace{"ZeroLengthSlice", Trace(R"({"name":"x","ph":"X","ts":5,"dur":0,"pid":1,"tid":1})"), "no dur > 0"},
        BrokenTrace{"InstantWithoutTime", Trace(R"({"name":"x","ph":"i","s":"t","pid":1,"tid":1})"), "no ts"},
        BrokenTrace{"UnnamedTrack", Trace(R"({"name":"x","ph":"i","s":"t","ts":1,"pid":1,"tid":2})"),
                    "track 2 has no thread_name"},
        BrokenTrace{"OverlappingSlices",
                    Trace(R"({"name":"x","ph":"X","ts":0,"dur":32,"pid":1,"tid":1},)"
                          R"({"name":"y","ph":"X","ts":30,"dur":32,"pid":1,"tid":1})"),
                    "overlaps"},
        BrokenTrace{"FlowWithoutEnd", Trace(R"({"name":"f","cat":"c","ph":"s","id":3,"ts":1,"pid":1,"tid":1})"),
                    "flow 3"},
        BrokenTrace{"FlowBackInTime",
                    Trace(R"({"name":"f","cat":"c","ph":"s","id":4,"ts":9,"pid":1,"tid":1},)"
                          R"({"name":"f","cat":"c","ph":"f","id":4,"ts":1,"pid":1,"tid":1})"),
                    "out of time order"},
        // The slice it would bind to comes after it: a viewer binds it to the one before.
        BrokenTrace{"FlowStepBeforeItsSlice",
                    Trace(R"({"name":"f","cat":"c","ph":"t","id":5,"ts":32,"pid":1,"tid":1},)"
                          R"({"name":"x","cat":"c","ph":"X","ts":32,"dur":32,"pid":1,"tid":1})"),
                    "no slice of its category before it on its track"},
        // An arrow to an instant has nothing to hold on to.
        BrokenTrace{"FlowStepOnAnInstant",
                    Trace(R"({"name":"x","cat":"c","ph":"i","s":"t","ts":32,"pid":1,"tid":1},)"
                          R"({"name":"f","cat":"c","ph":"t","id":6,"ts":32,"pid":1,"tid":1})"),
                    "no slice of its category before it on its track"},
        BrokenTrace{"FlowStepOnASliceOfAnotherCategory",
                    Trace(R"({"name":"x","cat":"speaker","ph":"X","ts":32,"dur":32,"pid":1,"tid":1},)"
                          R"({"name":"f","cat":"sound","ph":"t","id":7,"ts":40,"pid":1,"tid":1})"),
                    "no slice of its category before it on its track"},
        BrokenTrace{"FlowAtOneInstant",
                    Trace(R"({"name":"x","cat":"c","ph":"X","ts":5,"dur":1,"pid":1,"tid":1},)"
                          R"({"name":"f","cat":"c","ph":"s","id":8,"ts":5,"pid":1,"tid":1},)"
                          R"({"name":"f","cat":"c","ph":"f","id":8,"ts":5,"pid":1,"tid":1})"),
                    "flow 8 starts and ends at one instant"},
        BrokenTrace{"ProcessUnnamed", "{\"traceEvents\":[" + TRACK + "]}", "no process_name"},
        BrokenTrace{"CounterOfText", Trace(R"({"name":"n","ph":"C","ts":1,"pid":1,"args":{"n":"one"}})"),
                    "no args of numbers"}),
    [](const ::testing::TestParamInfo<BrokenTrace>& info) { return std::string(info.param.what); });

// The counterpart to the broken traces, at the limits of what is allowed. Slice b shares its start
// with a and nests in it; c starts at 32, exactly where a ends. The flow starts at 5 within a,
// steps at 32 on the very start of c, and ends at 70 on d, each time after its slice in the file.
TEST(TraceCheckRules, PassNestedAndTouchingSlicesAndAFlowBoundToThem)
{
    const TraceCheck check = CheckTrace(Trace(R"({"name":"a","cat":"c","ph":"X","ts":0,"dur":32,"pid":1,"tid":1},)"
                                              R"({"name":"b","ph":"X","ts":0,"dur":10,"pid":1,"tid":1},)"
                                              R"({"name":"c","cat":"c","ph":"X","ts":32,"dur":32,"pid":1,"tid":1},)"
                                              R"({"name":"d","cat":"c","ph":"X","ts":70,"dur":1,"pid":1,"tid":1},)"
                                              R"({"name":"f","cat":"c","ph":"s","id":1,"ts":5,"pid":1,"tid":1},)"
                                              R"({"name":"f","cat":"c","ph":"t","id":1,"ts":32,"pid":1,"tid":1},)"
                                              R"({"name":"f","cat":"c","ph":"f","id":1,"ts":70,"pid":1,"tid":1})"));
    EXPECT_THAT(check.problems, IsEmpty());
}

}  // namespace

// The agent's image under load on the virtual clock: a storm of commands during one sound, a
// speaker that never asserts or holds every buffer, thousands of stops and starts, and every
// platform call the agent makes failing at its first, second and a later call. This program
// counts its allocations, so it is a program of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/SoundBuffer.h"
#include "host/objects/PlaySession.h"
#include "tests/AllocationCount.h"
#include "tests/agent/AgentRun.h"
#include "tests/endtoend/StreamSounds.h"

namespace {

using fixtures::Bytes;
using streams::PieceRecorder;
using streams::Sound;
using streams::Sound16;
using streams::Sound8;

const int32_t TAG = 5;

// Counts the allocations made while the agent's entries run, which is where the agent's own
// code runs, platform library and system calls included.
class AgentAllocations : public DeliveryListener {
public:
    explicit AgentAllocations(OID agent) : agent_(agent) {}
    void Delivering(int64_t, const OServiceEntry& target, const void*, uint32_t) override
    {
        if (target.oid == agent_) CountAllocations(true);
    }
    void Delivered(int64_t, const OServiceEntry&) override { CountAllocations(false); }

private:
    OID agent_;
};

// The statuses of the results as they arrive, without keeping them.
class StatusCount : public SessionSubscriber {
public:
    void Published(const SessionEvent& event) override
    {
        if (event.kind != EVENT_RESULT) return;
        const int32_t status = event.result.status;
        if (status >= 0 && status < static_cast<int32_t>(sizeof counts / sizeof counts[0])) ++counts[status];
        last = TivenAgentResult{event.result.agentID, event.result.soundIndex, status, 0};
    }
    long counts[STATUS_INVALID_WAV + 1] = {};
    TivenAgentResult last = {};
};

// One session of the image with an archive of `sounds`, its pieces recorded.
class LoadRun {
public:
    LoadRun(const std::vector<Sound>& sounds, const PlaySettings& base = PlaySettings())
        : archive_(streams::ArchiveOf(streams::FilesOf(sounds)))
    {
        PlaySettings settings = AgentSettings(archive_.Path());
        settings.speaker = base.speaker;
        settings.controller = base.controller;
        settings.faults = base.faults;
        settings.host.loopLimit = base.host.loopLimit;
        run.reset(new AgentRun(settings));
        Session().Events().Subscribe(recorder);
        Session().Events().Subscribe(statuses);
    }

    PlaySession& Session() { return run->session; }
    MessageRuntime& Runtime() { return Session().Platform().Runtime(); }
    void Lifecycle(OID oid, int32_t event)
    {
        OStatus answer = oFAIL;
        ASSERT_EQ(Session().Platform().Services().SendSystemEvent(oid, event, &answer), oSUCCESS);
        EXPECT_EQ(answer, oSUCCESS);
    }
    int RegionsInUse() { return Session().Platform().SharedMemory().RegionsInUse(); }

    TempFile archive_;
    PieceRecorder recorder;
    StatusCount statuses;
    std::unique_ptr<AgentRun> run;  // last: its session delivers into the above to its end
};

PlaySettings Eager(int capacity)
{
    PlaySettings settings;
    settings.controller.waitForResult = false;  // send whenever the agent is ready
    settings.controller.capacity = capacity;
    // A storm of deliveries at one instant, far past any real session's, is what is measured
    // here: not a loop to stop.
    settings.host.loopLimit = 0;
    return settings;
}

// 100,000 commands while one sound plays, all delivered at one instant of the virtual clock:
// each is answered STATUS_BUSY, the sound reaches the speaker byte for byte, the agent allocates
// nothing and no shared-memory region is left behind.
TEST(Load, HundredThousandCommandsDuringOneSoundAreAllBusy)
{
    const int COMMANDS = 100000;
    const int WARM_UP = 10;  // the first results size the host's shared-memory free lists
    const Sound sound = Sound8(6 * 256 + 99);
    LoadRun load({sound}, Eager(COMMANDS + WARM_UP + 1));
    PlaySession& session = load.Session();
    ASSERT_EQ(session.Start(), oSUCCESS);
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    load.Runtime().RunUntilIdle();
    ASSERT_EQ(session.Driver().RecordsAccepted(), 2);
    for (int i = 0; i < WARM_UP; ++i) session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    load.Runtime().RunUntilIdle();
    ASSERT_EQ(load.statuses.counts[STATUS_BUSY], WARM_UP);

    const int regions = load.RegionsInUse();
    AgentAllocations allocations(session.AgentOID());
    load.Runtime().Events().Subscribe(allocations);
    ResetAllocations();
    for (int i = 0; i < COMMANDS; ++i) session.SendCommand(i % 7 - 2, i, i);
    load.Runtime().RunUntilIdle();
    load.Runtime().Events().Unsubscribe(allocations);
    EXPECT_EQ(AllocationsCounted(), 0);
    EXPECT_EQ(load.RegionsInUse(), regions);
    EXPECT_EQ(load.statuses.counts[STATUS_BUSY], COMMANDS + WARM_UP);
    EXPECT_EQ(load.Runtime().Now(), 0) << "the storm took no time on the virtual clock";

    ASSERT_TRUE(session.RunUntil(
        [&] { return load.statuses.counts[STATUS_COMPLETED] == 1 && !session.Driver().IsPlaying(); }, RUN_DEADLINE));
    EXPECT_EQ(load.statuses.last, (TivenAgentResult{AGENT_ID_SOUND, 0, STATUS_COMPLETED, 0}));
    EXPECT_EQ(load.recorder.AllBytes(), sound.Heard());
    EXPECT_EQ(session.Controller().ResultsReceived(), COMMANDS + WARM_UP + 1);
}

// A speaker that has stopped asserting ready: the accepted sound never starts, the agent stays
// busy and answers every later command STATUS_BUSY, whatever the clock does, until a stop; after
// the next start it plays again once the speaker is back.
TEST(Load, ASpeakerThatNeverAssertsKeepsTheAgentBusyUntilAStop)
{
    const Sound sound = Sound16(3 * 1024);
    LoadRun load({sound}, Eager(64));
    PlaySession& session = load.Session();
    ASSERT_EQ(session.Start(), oSUCCESS);
    const OID driver = session.Driver().GetOID(), agent = session.AgentOID();
    load.Lifecycle(driver, oSYSTEM_EVENT_STOP);
    load.Runtime().RunUntilIdle();

    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    for (int i = 0; i < 20; ++i) {
        session.SendCommand(AGENT_ID_SOUND, 0, TAG);
        load.Runtime().RunFor(10 * SPEAKER_PIECE_PERIOD);
    }
    EXPECT_EQ(load.statuses.counts[STATUS_BUSY], 20);
    EXPECT_EQ(session.Controller().ResultsReceived(), 20);
    EXPECT_EQ(session.Driver().Notifications(), 0);

    load.Lifecycle(agent, oSYSTEM_EVENT_STOP);
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);  // dropped by the stopped agent
    load.Runtime().RunUntilIdle();
    EXPECT_EQ(session.Controller().ResultsReceived(), 20);

    load.Lifecycle(agent, oSYSTEM_EVENT_START);
    load.Lifecycle(driver, oSYSTEM_EVENT_START);
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    ASSERT_TRUE(
        session.RunUntil([&] { return load.statuses.counts[STATUS_COMPLETED] == 1 && !session.Driver().IsPlaying(); },
                         load.Runtime().Now() + RUN_DEADLINE));
    EXPECT_EQ(load.recorder.AllBytes(), sound.Heard());
}

// A speaker that holds every buffer it gets stalls the stream; when it lets them go the stream
// goes on where it stopped and the sound arrives whole, each piece once.
TEST(Load, ASpeakerThatHoldsEveryBufferThenLetsGoGetsTheWholeSound)
{
    const Sound sound = Sound8(12 * 256);
    PlaySettings settings = Eager(16);
    settings.speaker.recordHold = SOUND_BUFFER_COUNT;
    LoadRun load({sound}, settings);
    PlaySession& session = load.Session();
    ASSERT_EQ(session.Start(), oSUCCESS);
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    EXPECT_FALSE(session.RunUntil([] { return false; }, RUN_DEADLINE));
    EXPECT_EQ(session.Driver().RecordsAccepted(), SOUND_BUFFER_COUNT);
    EXPECT_EQ(session.Controller().ResultsReceived(), 0);

    load.Runtime().RunAs(session.Driver().GetOID(), [&] { EXPECT_EQ(session.Driver().SetRecordHold(0), oSUCCESS); });
    ASSERT_TRUE(
        session.RunUntil([&] { return load.statuses.counts[STATUS_COMPLETED] == 1 && !session.Driver().IsPlaying(); },
                         load.Runtime().Now() + RUN_DEADLINE));
    EXPECT_EQ(session.Driver().RecordsAccepted(), 12);
    EXPECT_EQ(load.recorder.AllBytes(), sound.Heard());
}

// 10,000 stops and starts, each in the middle of a sound: no result for any of them, and the
// agent allocates nothing and leaves no shared-memory region behind; a sound after them plays.
TEST(Load, TenThousandStopsAndStartsDuringSoundsKeepMemoryFlat)
{
    const int CYCLES = 10000;
    const Sound sound = Sound16(10 * 1024);
    const Sound last = Sound8(300, 4);
    LoadRun load({sound, last}, Eager(CYCLES + 20));
    PlaySession& session = load.Session();
    ASSERT_EQ(session.Start(), oSUCCESS);
    const OID agent = session.AgentOID();
    const auto cycle = [&] {
        session.SendCommand(AGENT_ID_SOUND, 0, TAG);
        load.Runtime().RunFor(SPEAKER_PIECE_PERIOD + 1);
        load.Lifecycle(agent, oSYSTEM_EVENT_STOP);
        load.Lifecycle(agent, oSYSTEM_EVENT_START);
    };
    for (int i = 0; i < 10; ++i) cycle();  // the host's free lists sized
    load.Runtime().RunFor(20 * SPEAKER_PIECE_PERIOD);
    const int regions = load.RegionsInUse();
    const size_t pieces = load.recorder.pieces.size();

    AgentAllocations allocations(agent);
    load.Runtime().Events().Subscribe(allocations);
    ResetAllocations();
    for (int i = 0; i < CYCLES; ++i) cycle();
    load.Runtime().RunFor(20 * SPEAKER_PIECE_PERIOD);
    load.Runtime().Events().Unsubscribe(allocations);
    EXPECT_EQ(AllocationsCounted(), 0);
    EXPECT_EQ(load.RegionsInUse(), regions);
    EXPECT_EQ(session.Controller().ResultsReceived(), 0);
    EXPECT_GT(load.recorder.pieces.size(), pieces + CYCLES) << "every cycle's sound started";

    const size_t before = load.recorder.pieces.size();
    session.SendCommand(AGENT_ID_SOUND, 1, TAG);
    ASSERT_TRUE(
        session.RunUntil([&] { return load.statuses.counts[STATUS_COMPLETED] == 1 && !session.Driver().IsPlaying(); },
                         load.Runtime().Now() + RUN_DEADLINE));
    EXPECT_EQ(load.recorder.AllBytes(before), last.Heard());
}

// --- Each platform call the agent makes failing at its 1st, 2nd and a later call, during a
// session of three sounds (8-bit of 5 pieces, 16-bit of 2, the 8-bit again) and its end: the
// agent's exact log lines, and how far it serves on.

const OStatus INJECTED = -21;

struct FaultCase {
    const char* name;
    FaultRule fault;
    Lines lines;                    // the agent's, in order, init to destroy
    std::vector<int32_t> statuses;  // the three results
    size_t pieces;                  // what the speaker played
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::string Failed(const std::string& location, const std::string& call, OStatus status = INJECTED)
{
    return "Quavertell::" + location + "() : OPENR::" + call + " FAILED " + std::to_string(status);
}

const int32_t OK = STATUS_COMPLETED, BAD = STATUS_INVALID_WAV, NONE = STATUS_INVALID_COMMAND;
const size_t ALL = 5 + 2 + 5;
const std::string INVALID = "Quavertell::Play() : INVALID WAV";

// No speaker: the power requests go to a speaker not opened, and every sound's type too.
Lines NoSpeaker(const std::string& first)
{
    Lines lines = {first};
    for (const char* request : {"MUTE_ON", "MUTE_OFF", "SET_VOLUME"}) {
        lines.push_back(
            Failed("SetPowerAndVolume", std::string("ControlPrimitive(oprmreqSPEAKER_") + request + ")", oNOT_FOUND));
    }
    for (int sound = 0; sound < 3; ++sound) {
        lines.push_back(Failed("Play", "ControlPrimitive(SPEAKER_SET_SOUND_TYPE)", oNOT_FOUND));
        lines.push_back(INVALID);
    }
    return lines;
}

class FaultMatrix : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EachFailureIsLoggedOnceAndTheAgentServesOn)
{
    const FaultCase& c = GetParam();
    PlaySettings settings;
    settings.faults = {c.fault};
    LoadRun load({Sound8(4 * 256 + 10), Sound16(1500)}, settings);
    PlaySession& session = load.Session();
    ASSERT_EQ(session.Start(), oSUCCESS);
    ASSERT_TRUE(session.PlayAll(AGENT_ID_SOUND, {0, 1, 0}, TAG, RUN_DEADLINE));
    session.Destroy();

    std::vector<int32_t> statuses;
    for (const TivenAgentResult& result : load.run->Results()) statuses.push_back(result.status);
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(load.run->AgentLines(), c.lines);
    EXPECT_EQ(load.recorder.pieces.size(), c.pieces);
    EXPECT_EQ(session.Driver().RecordsRefused(), 0);
}

const std::string SOUND_TYPE = Failed("Play", "ControlPrimitive(SPEAKER_SET_SOUND_TYPE)");
const std::string BUFFER = Failed("NewSoundVectorData", "NewSoundVectorData()");

INSTANTIATE_TEST_SUITE_P(
    Calls, FaultMatrix,
    testing::Values(
        FaultCase{"GetRobotDesign1st",
                  {CALL_GET_ROBOT_DESIGN, 1, INJECTED},
                  [] {
                      // The design unread, the other locator is opened, where no speaker is.
                      Lines lines = NoSpeaker(Failed("OpenSpeaker", "GetRobotDesign()"));
                      lines.insert(lines.begin() + 1, Failed("OpenSpeaker", "OpenPrimitive()", oNOT_FOUND));
                      return lines;
                  }(),
                  {BAD, BAD, BAD},
                  0},
        FaultCase{"GetRobotDesign2nd", {CALL_GET_ROBOT_DESIGN, 2, INJECTED}, {}, {OK, OK, OK}, ALL},
        FaultCase{"OpenPrimitive1st",
                  {CALL_OPEN_PRIMITIVE, 1, INJECTED},
                  NoSpeaker(Failed("OpenSpeaker", "OpenPrimitive()")),
                  {BAD, BAD, BAD},
                  0},
        FaultCase{"OpenPrimitive2nd", {CALL_OPEN_PRIMITIVE, 2, INJECTED}, {}, {OK, OK, OK}, ALL},
        FaultCase{"NewSoundVectorData1st",
                  {CALL_NEW_SOUND_VECTOR_DATA, 1, INJECTED},
                  {BUFFER, INVALID, INVALID, INVALID},
                  {BAD, BAD, BAD},
                  0},
        FaultCase{"NewSoundVectorData2nd", {CALL_NEW_SOUND_VECTOR_DATA, 2, INJECTED}, {BUFFER}, {OK, OK, OK}, ALL},
        FaultCase{"NewSoundVectorData4th", {CALL_NEW_SOUND_VECTOR_DATA, 4, INJECTED}, {BUFFER}, {OK, OK, OK}, ALL},
        FaultCase{"NewSoundVectorData5th", {CALL_NEW_SOUND_VECTOR_DATA, 5, INJECTED}, {}, {OK, OK, OK}, ALL},
        FaultCase{"ControlPrimitive1st",
                  {CALL_CONTROL_PRIMITIVE, 1, INJECTED},
                  {Failed("SetPowerAndVolume", "ControlPrimitive(oprmreqSPEAKER_MUTE_ON)")},
                  {OK, OK, OK},
                  ALL},
        FaultCase{"ControlPrimitive2nd",
                  {CALL_CONTROL_PRIMITIVE, 2, INJECTED},
                  {Failed("SetPowerAndVolume", "ControlPrimitive(oprmreqSPEAKER_MUTE_OFF)")},
                  {OK, OK, OK},
                  ALL},
        FaultCase{"ControlPrimitive3rd",
                  {CALL_CONTROL_PRIMITIVE, 3, INJECTED},
                  {Failed("SetPowerAndVolume", "ControlPrimitive(oprmreqSPEAKER_SET_VOLUME)")},
                  {OK, OK, OK},
                  ALL},
        // The second sound's type: that sound alone is refused and not sent.
        FaultCase{
            "ControlPrimitive5th", {CALL_CONTROL_PRIMITIVE, 5, INJECTED}, {SOUND_TYPE, INVALID}, {OK, BAD, OK}, 5 + 5},
        FaultCase{"ControlPrimitiveEvery",
                  {CALL_CONTROL_PRIMITIVE, FAULT_EVERY_CALL, INJECTED},
                  {Failed("SetPowerAndVolume", "ControlPrimitive(oprmreqSPEAKER_MUTE_ON)"),
                   Failed("SetPowerAndVolume", "ControlPrimitive(oprmreqSPEAKER_MUTE_OFF)"),
                   Failed("SetPowerAndVolume", "ControlPrimitive(oprmreqSPEAKER_SET_VOLUME)"), SOUND_TYPE, INVALID,
                   SOUND_TYPE, INVALID, SOUND_TYPE, INVALID},
                  {BAD, BAD, BAD},
                  0},
        FaultCase{"SetMotorPower1st",
                  {CALL_SET_MOTOR_POWER, 1, INJECTED},
                  {Failed("SetPowerAndVolume", "SetMotorPower()")},
                  {OK, OK, OK},
                  ALL},
        FaultCase{"SetMotorPower2nd", {CALL_SET_MOTOR_POWER, 2, INJECTED}, {}, {OK, OK, OK}, ALL},
        FaultCase{"GetVolumeSwitch1st",
                  {CALL_GET_VOLUME_SWITCH, 1, INJECTED},
                  {Failed("SetPowerAndVolume", "GetVolumeSwitch()")},
                  {OK, OK, OK},
                  ALL},
        FaultCase{"GetVolumeSwitch2nd", {CALL_GET_VOLUME_SWITCH, 2, INJECTED}, {}, {OK, OK, OK}, ALL},
        FaultCase{"FindDesignData1st",
                  {CALL_FIND_DESIGN_DATA, 1, INJECTED},
                  {Failed("LoadODA", "FindDesignData()")},
                  {NONE, NONE, NONE},
                  0},
        FaultCase{"FindDesignData2nd", {CALL_FIND_DESIGN_DATA, 2, INJECTED}, {}, {OK, OK, OK}, ALL},
        // The give-back's status is not looked at.
        FaultCase{"DeleteDesignData1st", {CALL_DELETE_DESIGN_DATA, 1, INJECTED}, {}, {OK, OK, OK}, ALL}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace

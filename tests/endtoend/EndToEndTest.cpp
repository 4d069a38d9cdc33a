// End-to-end runs of the agent's object image in the host runtime on the virtual clock, with the
// speaker driver and the host controller: the stream of buffers, every byte the speaker got and
// the results the controller received.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/SoundBuffer.h"
#include "host/objects/PlaySession.h"
#include "platform/OMessages.h"
#include "tests/ResidentMemory.h"
#include "tests/agent/AgentRun.h"
#include "tests/endtoend/StreamSounds.h"
#include "tests/sounddata/SoundFixtures.h"

namespace {

using fixtures::Bytes;
using streams::PieceRecorder;
using streams::Sound;
using streams::Sound16;
using streams::Sound8;

const int64_t DEADLINE = RUN_DEADLINE;
const int32_t UNTAGGED = -1;  // hand-off word of a record nobody has tagged
const int32_t TAG = 0x7a6b;

// The messages of the stream, one token each, in delivery order: "C" a command reaching the
// agent, "N<k>" a notify of k sound buffers reaching the driver, "R+<ms>" the driver's assert
// reaching the agent, that many milliseconds after the last command, "r" its deassert, "S" a
// result reaching the controller.
class StreamTrace : public DeliveryListener {
public:
    explicit StreamTrace(PlaySession& session) : session_(session) {}

    void Delivering(int64_t time, const OServiceEntry& target, const void* message, uint32_t) override
    {
        const OMessageHeader& header = *static_cast<const OMessageHeader*>(message);
        const OID agent = session_.AgentOID();
        const OID driver = session_.Driver().GetOID();
        if (target.oid == agent && header.type == oMSG_NOTIFY) {
            commandTime_ = time;
            Add("C");
        } else if (target.oid == agent && header.type == oMSG_READY && header.sender == driver) {
            const bool assert = static_cast<const OReadyMessage*>(message)->kind == oREADY_ASSERT;
            Add(assert ? "R+" + std::to_string((time - commandTime_) / 1000) : "r");
        } else if (target.oid == driver && header.type == oMSG_NOTIFY) {
            Add("N" + std::to_string(static_cast<const ONotifyMessage*>(message)->numRecords));
        } else if (target.oid == session_.Controller().GetOID() && header.type == oMSG_NOTIFY) {
            Add("S");
        }
    }
    void Delivered(int64_t, const OServiceEntry&) override {}

    const std::string& Text() const { return text_; }
    // The trace from the first command on.
    std::string FromCommand() const
    {
        const size_t first = text_.find('C');
        return first == std::string::npos ? std::string() : text_.substr(first);
    }

private:
    void Add(const std::string& token) { text_ += (text_.empty() ? "" : " ") + token; }

    PlaySession& session_;
    std::string text_;
    int64_t commandTime_ = 0;  // microseconds
};

class EndToEnd : public testing::Test {
protected:
    // The archive of the given sounds, in order, as a temporary file; its path.
    std::string WriteArchive(const std::vector<Bytes>& files)
    {
        archive_.reset(new TempFile(streams::ArchiveOf(files)));
        return archive_->Path();
    }

    std::string WriteArchive(const std::vector<Sound>& sounds) { return WriteArchive(streams::FilesOf(sounds)); }

    // Starts a session that records what the speaker played and traces the stream.
    PlaySession& Begin(const PlaySettings& settings)
    {
        run_.reset(new AgentRun(settings));
        PlaySession& session = run_->session;
        trace_.reset(new StreamTrace(session));
        session.Events().Subscribe(recorder_);
        session.Events().Subscribe(*trace_);
        EXPECT_EQ(session.Start(), oSUCCESS);
        return session;
    }

    // Runs until nothing is left to deliver and no timer runs.
    void RunOut()
    {
        EXPECT_FALSE(run_->session.RunUntil([] { return false; }, DEADLINE));
    }

    std::vector<TivenAgentResult> Results() { return run_->Results(); }
    const CaptureLogSink& Log() const { return run_->log; }

    std::unique_ptr<TempFile> archive_;
    PieceRecorder recorder_;
    std::unique_ptr<StreamTrace> trace_;  // before the run, whose session delivers to its end
    std::unique_ptr<AgentRun> run_;
};

// --- Sounds streamed to their end.

struct StreamCase {
    const char* name;
    Sound sound;
    const char* stream;  // trace of one sound, from its command to its result
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class StreamTest : public EndToEnd, public testing::WithParamInterface<StreamCase> {};

// Each sound is played twice, with two tags, so the second run shows that a sound starts afresh
// and that each sound tags its own first buffer.
TEST_P(StreamTest, SpeakerGetsEveryPieceOfTheSound)
{
    const Sound& sound = GetParam().sound;
    PlaySession& session = Begin(AgentSettings(WriteArchive(std::vector<Sound>{sound})));
    const int32_t tags[] = {TAG, TAG + 1};
    for (int32_t tag : tags) ASSERT_TRUE(session.PlayAll(AGENT_ID_SOUND, {0}, tag, DEADLINE));

    const std::string once = GetParam().stream;
    EXPECT_EQ(trace_->FromCommand(), once + " " + once);
    const TivenAgentResult completed = {AGENT_ID_SOUND, 0, STATUS_COMPLETED, 0};
    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{completed, completed}));
    for (const ReceivedResult& received : session.Controller().Results()) {
        EXPECT_EQ(received.size, sizeof(TivenAgentResult));
    }

    const uint32_t soundType = sound.bits == 16 ? 3 : 0;
    EXPECT_EQ(session.Speaker().SoundType(), soundType);
    const size_t n = sound.Pieces();
    ASSERT_EQ(recorder_.pieces.size(), 2 * n);
    for (size_t run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (size_t i = 0; i < n; ++i) {
            const SoundPiece& piece = recorder_.pieces[run * n + i].piece;
            EXPECT_EQ(piece.size, sound.PieceSize()) << "piece " << i;
            EXPECT_EQ(piece.format, 1);
            EXPECT_EQ(piece.channels, 1);
            EXPECT_EQ(piece.samplingRate, sound.rate);
            EXPECT_EQ(piece.bitsPerSample, sound.bits);
            // Only first buffers are tagged; a buffer used again keeps the word it last held.
            if (i == 0) {
                EXPECT_EQ(piece.handoffWord, tags[run]);
            } else {
                EXPECT_TRUE(piece.handoffWord == tags[run] || piece.handoffWord == UNTAGGED)
                    << "piece " << i << " carries " << piece.handoffWord;
            }
        }
        // The second piece stands in the second buffer, which no first piece ever used.
        if (n >= 2) {
            EXPECT_EQ(recorder_.pieces[run * n + 1].piece.handoffWord, UNTAGGED);
        }
    }
    const Bytes heard = sound.Heard();
    EXPECT_EQ(recorder_.AllBytes(), fixtures::Concat(heard, heard));
    EXPECT_EQ(session.Driver().RecordsRefused(), 0);
    EXPECT_TRUE(Log().Texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, StreamTest,
    testing::Values(StreamCase{"OnePiece8Bit", Sound8(100), "C N1 R+0 S"},
                    StreamCase{"TwoPieces8Bit", Sound8(512), "C N2 R+32 S"},
                    StreamCase{"FivePieces8Bit", Sound8(4 * 256 + 17), "C N2 R+32 N1 R+64 N1 R+96 N1 R+128 S"},
                    StreamCase{"OnePiece16Bit", Sound16(1024), "C N1 R+0 S"},
                    StreamCase{"TwoPieces16Bit", Sound16(1024 + 500), "C N2 R+32 S"},
                    StreamCase{"FivePieces16Bit", Sound16(5 * 1024), "C N2 R+32 N1 R+64 N1 R+96 N1 R+128 S"}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// --- Commands refused.

struct RefusalCase {
    const char* name;
    bool archive;
    int32_t agentID;
    int32_t soundIndex;
    int32_t status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusalTest : public EndToEnd, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, AnsweredAtOnceAndNothingSent)
{
    const RefusalCase& c = GetParam();
    // Sound 0 plays; sound 1 has an empty "data" chunk.
    const std::vector<Bytes> files = {Sound8(300).File(), fixtures::WavBuilder().Fmt(8000, 8).Data(Bytes()).Build()};
    PlaySession& session = Begin(AgentSettings(c.archive ? WriteArchive(files) : std::string()));
    ASSERT_TRUE(session.PlayAll(c.agentID, {c.soundIndex}, TAG, DEADLINE));
    RunOut();

    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{c.agentID, c.soundIndex, c.status, 0}}));
    EXPECT_EQ(trace_->FromCommand(), "C S");
    EXPECT_EQ(session.Driver().Notifications(), 0);
    EXPECT_TRUE(recorder_.pieces.empty());
    // Ready at start and again after the answer.
    EXPECT_EQ(session.Controller().ReadyAsserts(), 2);
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusalTest,
                         testing::Values(RefusalCase{"IndexFarOut", true, AGENT_ID_SOUND, 1000, STATUS_INVALID_COMMAND},
                                         RefusalCase{"IndexN", true, AGENT_ID_SOUND, 2, STATUS_INVALID_COMMAND},
                                         RefusalCase{"NegativeIndex", true, AGENT_ID_SOUND, -1, STATUS_INVALID_COMMAND},
                                         RefusalCase{"NoArchive", false, AGENT_ID_SOUND, 0, STATUS_INVALID_COMMAND},
                                         RefusalCase{"AgentID3", true, 3, 0, STATUS_INVALID_COMMAND},
                                         RefusalCase{"EmptyDataChunk", true, AGENT_ID_SOUND, 1, STATUS_INVALID_WAV}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --- A speaker that could not play the sound: the agent's speaker was not opened, or the
// speaker refused the sound type and would take its pieces at another size. The sound is
// answered as an invalid WAV and nothing is sent, where it used to be streamed into refusals and
// answered as played.

struct SpeakerFailureCase {
    const char* name;
    FaultRule fault;
    Sound sound;
};

void PrintTo(const SpeakerFailureCase& c, std::ostream* out) { *out << c.name; }

class SpeakerFailureTest : public EndToEnd, public testing::WithParamInterface<SpeakerFailureCase> {};

TEST_P(SpeakerFailureTest, SoundIsAnsweredInvalidAndNotSent)
{
    const SpeakerFailureCase& c = GetParam();
    PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{c.sound}));
    settings.faults.push_back(c.fault);
    PlaySession& session = Begin(settings);
    ASSERT_TRUE(session.PlayAll(AGENT_ID_SOUND, {0}, TAG, DEADLINE));

    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 0, STATUS_INVALID_WAV, 0}}));
    EXPECT_EQ(trace_->FromCommand(), "C S");
    EXPECT_EQ(session.Driver().Notifications(), 0);
    EXPECT_TRUE(recorder_.pieces.empty());
    EXPECT_EQ(Log().TextsFrom(session.AgentOID()).back(), "Quavertell::Play() : INVALID WAV");
}

INSTANTIATE_TEST_SUITE_P(
    Speaker, SpeakerFailureTest,
    testing::Values(SpeakerFailureCase{"NotOpened", {CALL_OPEN_PRIMITIVE, 1, oFAIL}, Sound8(3 * 256)},
                    // The sound type request is the agent's fourth speaker request.
                    SpeakerFailureCase{"SoundTypeRefused", {CALL_CONTROL_PRIMITIVE, 4, oFAIL}, Sound16(2 * 1024)}),
    [](const testing::TestParamInfo<SpeakerFailureCase>& info) { return std::string(info.param.name); });

// --- A sound and what happens around it.

// A sound is read once from start to end: its pages do not stay resident as it plays, so a run's
// memory does not grow with the sound (the session gives them back every minute it plays).
TEST_F(EndToEnd, ALongSoundDoesNotStayResidentAsItPlays)
{
    const Sound sound = Sound16(16000 * 2 * 180);  // three minutes, 5.8 MB
    AgentRun run(AgentSettings(WriteArchive(std::vector<Sound>{sound})));
    ASSERT_EQ(run.session.Start(), oSUCCESS);
    const long before = ResidentBytes();
    const int64_t fourMinutes = 4 * 60 * 1000000LL;
    ASSERT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, {0}, TAG, fourMinutes));
    EXPECT_EQ(run.Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 0, STATUS_COMPLETED, 0}}));
    // At most a minute of sound (1.9 MB) is resident at the end.
    EXPECT_LT(ResidentBytes() - before, 3 << 20);
}

// Entries whose data start at the same byte, each with a size of its own: a sound played before
// plays again from its start, and the same bytes under another size are another sound. The
// shorter entry ends inside its second piece's samples (its data chunk declares more than it
// holds) and is played as far as it goes, the shortest inside the "fmt " chunk, which refuses it.
TEST_F(EndToEnd, EntriesSharingTheirBytesEachPlayTheirOwnLength)
{
    const Sound whole = Sound16(3 * 1024);
    const uint32_t wholeSize = static_cast<uint32_t>(whole.File().size());
    const uint32_t cutSize = wholeSize - 2 * 1024 + 100;  // the samples of one piece and 100 bytes
    const uint32_t headerCut = 30;                        // inside the 16 bytes read of "fmt "
    const auto build = [&](uint32_t offset) {
        return fixtures::ArchiveBuilder()
            .Entry(ODA_TYPE_WAVE, "whole", whole.File())
            .EntryAt(ODA_TYPE_WAVE, "cut", offset, cutSize)
            .EntryAt(ODA_TYPE_WAVE, "header cut", offset, headerCut)
            .Build();
    };
    // The whole sound's data lie where they lie whatever the other two entries hold.
    SoundArchive layout;
    const Bytes first = build(0);
    layout.Attach(first.data(), first.size());
    archive_.reset(new TempFile(build(static_cast<uint32_t>(layout.GetOffset(0)))));

    PlaySession& session = Begin(AgentSettings(archive_->Path()));
    ASSERT_TRUE(session.PlayAll(AGENT_ID_SOUND, {0, 0, 1, 0, 2, 1, 1}, TAG, DEADLINE));

    const auto result = [](int32_t index, int32_t status) {
        return TivenAgentResult{AGENT_ID_SOUND, index, status, 0};
    };
    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{result(0, STATUS_COMPLETED), result(0, STATUS_COMPLETED),
                                                        result(1, STATUS_COMPLETED), result(0, STATUS_COMPLETED),
                                                        result(2, STATUS_INVALID_WAV), result(1, STATUS_COMPLETED),
                                                        result(1, STATUS_COMPLETED)}));
    const Bytes heard = whole.Heard();
    const Bytes cut = fixtures::Concat(fixtures::Prefix(heard, 1024 + 100), Bytes(1024 - 100, 0));
    Bytes expected;
    for (const Bytes& played : {heard, heard, cut, heard, cut, cut}) expected = fixtures::Concat(expected, played);
    EXPECT_EQ(recorder_.AllBytes(), expected);
}

TEST_F(EndToEnd, CommandDuringSoundIsBusyAndSoundGoesOn)
{
    const Sound first = Sound8(5 * 256);
    PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{first, Sound8(256, 7)}));
    settings.controller.waitForResult = false;
    PlaySession& session = Begin(settings);
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    session.SendCommand(5, 1, TAG + 1);
    ASSERT_TRUE(session.RunUntil(
        [&] { return session.Controller().ResultsReceived() == 2 && !session.Driver().IsPlaying(); }, DEADLINE));

    EXPECT_EQ(Results(),
              (std::vector<TivenAgentResult>{{5, 1, STATUS_BUSY, 0}, {AGENT_ID_SOUND, 0, STATUS_COMPLETED, 0}}));
    EXPECT_EQ(recorder_.AllBytes(), first.Heard());
}

TEST_F(EndToEnd, StopCutsSoundOffAndStartAllowsNewSound)
{
    const Sound cut = Sound16(5 * 1024);
    const Sound next = Sound8(256, 9);
    PlaySession& session = Begin(AgentSettings(WriteArchive(std::vector<Sound>{cut, next})));
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    ASSERT_TRUE(session.RunUntil([&] { return session.Driver().RecordsAccepted() == 3; }, DEADLINE));
    EXPECT_EQ(session.Stop(), oSUCCESS);
    RunOut();
    EXPECT_TRUE(Results().empty());
    const size_t played = recorder_.pieces.size();
    EXPECT_EQ(played, 3u);
    EXPECT_EQ(recorder_.AllBytes(), fixtures::Prefix(cut.Heard(), 3 * 1024));

    EXPECT_EQ(session.Restart(), oSUCCESS);
    ASSERT_TRUE(session.PlayAll(AGENT_ID_SOUND, {1}, TAG, DEADLINE));
    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 1, STATUS_COMPLETED, 0}}));
    EXPECT_EQ(recorder_.AllBytes(played), next.Heard());
    EXPECT_EQ(session.Speaker().SoundType(), 0u);
}

// A start event while a sound plays ends it as a stop does: no result, and nothing more of it
// is sent; a new command then plays a new sound. Peers rely on this.
TEST_F(EndToEnd, StartDuringSoundEndsItWithoutResult)
{
    const Sound cut = Sound16(8 * 1024);
    const Sound next = Sound8(300, 9);
    PlaySession& session = Begin(AgentSettings(WriteArchive(std::vector<Sound>{cut, next})));
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    ASSERT_TRUE(session.RunUntil([&] { return session.Driver().RecordsAccepted() == 3; }, DEADLINE));
    EXPECT_EQ(session.Restart(), oSUCCESS);
    RunOut();
    EXPECT_TRUE(Results().empty());
    const size_t played = recorder_.pieces.size();
    EXPECT_EQ(recorder_.AllBytes(), fixtures::Prefix(cut.Heard(), played * 1024));
    EXPECT_LT(played, cut.Pieces());

    // The controller stopped waiting for the cut command at the start, so this does not hang.
    ASSERT_TRUE(session.PlayAll(AGENT_ID_SOUND, {1}, TAG, DEADLINE));
    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 1, STATUS_COMPLETED, 0}}));
    EXPECT_EQ(recorder_.AllBytes(played), next.Heard());
}

// Only an assert from the speaker asks for a piece. The speaker driver stopped and started
// again in the middle of a sound (a deassert, then an assert) gets every piece of it, in order;
// a command that comes while the driver is stopped plays whole once the driver is back.
TEST_F(EndToEnd, SpeakerStoppedAndStartedMidSoundLosesNothing)
{
    const Sound sound = Sound8(10 * 256 - 40);
    PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{sound}));
    settings.controller.waitForResult = false;
    PlaySession& session = Begin(settings);
    ServiceManager& services = session.Platform().Services();
    const OID driver = session.Driver().GetOID();
    OStatus objectStatus = oSUCCESS;

    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    ASSERT_TRUE(session.RunUntil([&] { return session.Driver().RecordsAccepted() == 4; }, DEADLINE));
    ASSERT_EQ(services.SendSystemEvent(driver, oSYSTEM_EVENT_STOP, &objectStatus), oSUCCESS);
    session.Platform().Runtime().RunFor(10 * SPEAKER_PIECE_PERIOD);
    EXPECT_TRUE(Results().empty()) << "the sound waits for the speaker";
    ASSERT_EQ(services.SendSystemEvent(driver, oSYSTEM_EVENT_START, &objectStatus), oSUCCESS);
    RunOut();
    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 0, STATUS_COMPLETED, 0}}));
    EXPECT_EQ(recorder_.pieces.size(), 10u);
    EXPECT_EQ(recorder_.AllBytes(), sound.Heard());

    // Now the command reaches the agent while the driver is stopped: nothing is taken, and the
    // sound starts from its first piece when the driver asserts again.
    ASSERT_EQ(services.SendSystemEvent(driver, oSYSTEM_EVENT_STOP, &objectStatus), oSUCCESS);
    RunOut();
    const int notifications = session.Driver().Notifications();
    session.SendCommand(AGENT_ID_SOUND, 0, TAG + 1);
    RunOut();
    EXPECT_EQ(Results().size(), 1u);
    EXPECT_EQ(session.Driver().Notifications(), notifications) << "nothing sent while stopped";
    ASSERT_EQ(services.SendSystemEvent(driver, oSYSTEM_EVENT_START, &objectStatus), oSUCCESS);
    RunOut();
    EXPECT_EQ(Results().size(), 2u);
    EXPECT_EQ(recorder_.AllBytes(10), sound.Heard());
    EXPECT_EQ(recorder_.pieces[10].piece.handoffWord, TAG + 1);
}

// --- The speaker's ready state when a command comes, and what the speaker does next.

// Where the speaker stands when the command reaches the agent.
enum class SpeakerState {
    ASSERT_UNANSWERED,  // idle, its assert waiting
    ASSERT_ANSWERED,    // it got two pieces of a sound cut off since, and waits for room
    DEASSERTED,         // the driver stopped
    NEVER_ASSERTED,     // connected to the agent after its last assert
};
// What the speaker does after the command reached the agent.
enum class FollowUp {
    ASSERT,                // asserts as soon as it has room (a stopped driver is started)
    DEASSERT_THEN_ASSERT,  // the driver stopped and started at once
    STOPPED_AND_STARTED,   // the driver stopped for ten pieces' time, then started
};

struct ReadyStateCase {
    const char* name;
    SpeakerState state;
    FollowUp next;
};

void PrintTo(const ReadyStateCase& c, std::ostream* out) { *out << c.name; }

class SpeakerReadyState : public EndToEnd, public testing::WithParamInterface<ReadyStateCase> {
protected:
    void SendToDriver(int32_t event)
    {
        OStatus answer = oSUCCESS;
        ASSERT_EQ(run_->session.Platform().Services().SendSystemEvent(run_->session.Driver().GetOID(), event, &answer),
                  oSUCCESS);
        ASSERT_EQ(answer, oSUCCESS);
    }
};

// Whatever the speaker does, every piece of the sound is heard once, in order, the first one
// carrying the command's tag, and the command gets one result, STATUS_COMPLETED.
TEST_P(SpeakerReadyState, EveryPieceIsHeardOnceAndTheSoundCompletesOnce)
{
    const ReadyStateCase& c = GetParam();
    const Sound cut = Sound16(8 * 1024);
    const Sound sound = Sound8(6 * 256 - 30, 5);
    PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{cut, sound}));
    settings.controller.waitForResult = false;
    // Without the speaker's line, so that the speaker is connected by hand.
    std::unique_ptr<TempFile> table;
    if (c.state == SpeakerState::NEVER_ASSERTED) {
        const std::string lines = std::string(AGENT_SERVICE_RESULT) + " " + HOST_CONTROLLER_RESULT_SERVICE + "\n" +
                                  HOST_CONTROLLER_COMMAND_SERVICE + " " + AGENT_SERVICE_COMMAND + "\n";
        table.reset(new TempFile(Bytes(lines.begin(), lines.end())));
        settings.connectionTablePath = table->Path();
    }
    PlaySession& session = Begin(settings);
    MessageRuntime& runtime = session.Platform().Runtime();
    SpeakerDriver& driver = session.Driver();
    bool driverStopped = false;

    size_t before = 0;  // pieces of the cut sound
    switch (c.state) {
        case SpeakerState::ASSERT_UNANSWERED:
            break;
        case SpeakerState::ASSERT_ANSWERED:
            session.SendCommand(AGENT_ID_SOUND, 0, TAG);
            runtime.RunUntilIdle();
            ASSERT_EQ(driver.RecordsAccepted(), 2);
            ASSERT_EQ(session.StopAgent(), oSUCCESS);
            ASSERT_EQ(session.StartAgent(), oSUCCESS);
            before = 2;
            break;
        case SpeakerState::DEASSERTED:
            SendToDriver(oSYSTEM_EVENT_STOP);
            driverStopped = true;
            break;
        case SpeakerState::NEVER_ASSERTED:
            ASSERT_EQ(session.Platform().Services().Connect(AGENT_SERVICE_SPEAKER, SPEAKER_DRIVER_SERVICE), oSUCCESS);
            break;
    }
    runtime.RunUntilIdle();
    session.SendCommand(AGENT_ID_SOUND, 1, TAG + 1);
    runtime.RunUntilIdle();

    switch (c.next) {
        case FollowUp::ASSERT:
            if (driverStopped) {
                SendToDriver(oSYSTEM_EVENT_START);
            } else {
                runtime.RunAs(driver.GetOID(), [&] { driver.SetRecordHold(0); });
            }
            break;
        case FollowUp::DEASSERT_THEN_ASSERT:
            SendToDriver(oSYSTEM_EVENT_STOP);
            SendToDriver(oSYSTEM_EVENT_START);
            break;
        case FollowUp::STOPPED_AND_STARTED:
            SendToDriver(oSYSTEM_EVENT_STOP);
            runtime.RunFor(10 * SPEAKER_PIECE_PERIOD);
            SendToDriver(oSYSTEM_EVENT_START);
            break;
    }
    RunOut();

    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 1, STATUS_COMPLETED, 0}}));
    ASSERT_EQ(recorder_.pieces.size(), before + sound.Pieces());
    EXPECT_EQ(recorder_.AllBytes(before), sound.Heard());
    EXPECT_EQ(recorder_.pieces[before].piece.handoffWord, TAG + 1);
    EXPECT_EQ(driver.RecordsRefused(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SpeakerReadyState,
    testing::Values(
        ReadyStateCase{"AssertUnansweredThenAssert", SpeakerState::ASSERT_UNANSWERED, FollowUp::ASSERT},
        ReadyStateCase{"AssertUnansweredThenDeassertAndAssert", SpeakerState::ASSERT_UNANSWERED,
                       FollowUp::DEASSERT_THEN_ASSERT},
        ReadyStateCase{"AssertUnansweredThenStopAndStart", SpeakerState::ASSERT_UNANSWERED,
                       FollowUp::STOPPED_AND_STARTED},
        ReadyStateCase{"AssertAnsweredThenAssert", SpeakerState::ASSERT_ANSWERED, FollowUp::ASSERT},
        ReadyStateCase{"AssertAnsweredThenDeassertAndAssert", SpeakerState::ASSERT_ANSWERED,
                       FollowUp::DEASSERT_THEN_ASSERT},
        ReadyStateCase{"AssertAnsweredThenStopAndStart", SpeakerState::ASSERT_ANSWERED, FollowUp::STOPPED_AND_STARTED},
        ReadyStateCase{"DeassertedThenAssert", SpeakerState::DEASSERTED, FollowUp::ASSERT},
        ReadyStateCase{"DeassertedThenDeassertAndAssert", SpeakerState::DEASSERTED, FollowUp::DEASSERT_THEN_ASSERT},
        ReadyStateCase{"DeassertedThenStopAndStart", SpeakerState::DEASSERTED, FollowUp::STOPPED_AND_STARTED},
        ReadyStateCase{"NeverAssertedThenAssert", SpeakerState::NEVER_ASSERTED, FollowUp::ASSERT},
        ReadyStateCase{"NeverAssertedThenDeassertAndAssert", SpeakerState::NEVER_ASSERTED,
                       FollowUp::DEASSERT_THEN_ASSERT},
        ReadyStateCase{"NeverAssertedThenStopAndStart", SpeakerState::NEVER_ASSERTED, FollowUp::STOPPED_AND_STARTED}),
    [](const testing::TestParamInfo<ReadyStateCase>& info) { return std::string(info.param.name); });

// A sound sent whole is answered at the next ready event, whatever buffers the speaker holds; the
// stream stalls only while pieces are still unsent and every buffer is held.
TEST_F(EndToEnd, ASoundSentWholeCompletesWhateverTheSpeakerHolds)
{
    for (size_t pieces = 1; pieces <= 5; ++pieces) {
        for (int hold = 0; hold <= SOUND_BUFFER_COUNT; ++hold) {
            SCOPED_TRACE(std::to_string(pieces) + " pieces, speaker holding " + std::to_string(hold));
            // Four buffers held with a fifth piece to send: the one stall.
            const bool stalls = pieces > SOUND_BUFFER_COUNT && hold == SOUND_BUFFER_COUNT;
            const Sound sound = Sound8(pieces * 256 - 10);
            PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{sound}));
            settings.speaker.recordHold = hold;
            settings.controller.waitForResult = false;
            PlaySession& session = Begin(settings);
            recorder_.pieces.clear();
            session.SendCommand(AGENT_ID_SOUND, 0, TAG);
            RunOut();

            const size_t heard = stalls ? SOUND_BUFFER_COUNT : pieces;
            EXPECT_EQ(recorder_.AllBytes(), fixtures::Prefix(sound.Heard(), heard * 256));
            if (stalls) {
                EXPECT_TRUE(Results().empty());
                EXPECT_EQ(session.Driver().RecordsAccepted(), SOUND_BUFFER_COUNT);
            } else {
                EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 0, STATUS_COMPLETED, 0}}));
            }
        }
    }
}

// The speaker stops right after the last piece: its deassert answers the sound.
TEST_F(EndToEnd, ADeassertAfterTheLastPieceCompletesTheSound)
{
    const Sound sound = Sound8(2 * 256);
    PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{sound}));
    settings.controller.waitForResult = false;
    PlaySession& session = Begin(settings);
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    session.Platform().Runtime().RunUntilIdle();
    ASSERT_EQ(session.Driver().RecordsAccepted(), 2);
    ASSERT_TRUE(Results().empty());
    OStatus answer = oSUCCESS;
    ASSERT_EQ(session.Platform().Services().SendSystemEvent(session.Driver().GetOID(), oSYSTEM_EVENT_STOP, &answer),
              oSUCCESS);
    session.Platform().Runtime().RunUntilIdle();
    EXPECT_EQ(trace_->FromCommand(), "C N2 r S");
    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 0, STATUS_COMPLETED, 0}}));
}

// A command while the speaker is stopped holding a buffer: Play tags the first free buffer, which
// nobody takes; when the speaker is back it hands its buffer back first, so the first piece goes
// out in another buffer, and must carry the command's tag there.
TEST_F(EndToEnd, FirstPieceMadeAfterTheSpeakerIsBackCarriesTheTag)
{
    const Sound first = Sound8(3 * 256, 3);
    const Sound second = Sound8(4 * 256, 4);
    PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{first, second}));
    settings.speaker.recordHold = 1;
    settings.controller.waitForResult = false;
    PlaySession& session = Begin(settings);
    ServiceManager& services = session.Platform().Services();
    SpeakerDriver& driver = session.Driver();
    OStatus objectStatus = oSUCCESS;
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    RunOut();
    ASSERT_EQ(Results().size(), 1u);

    ASSERT_EQ(services.SendSystemEvent(driver.GetOID(), oSYSTEM_EVENT_STOP, &objectStatus), oSUCCESS);
    RunOut();
    session.SendCommand(AGENT_ID_SOUND, 1, TAG + 1);
    RunOut();
    session.Platform().Runtime().RunAs(driver.GetOID(), [&] { driver.SetRecordHold(0); });
    ASSERT_EQ(services.SendSystemEvent(driver.GetOID(), oSYSTEM_EVENT_START, &objectStatus), oSUCCESS);
    RunOut();
    ASSERT_EQ(Results().size(), 2u);
    ASSERT_EQ(recorder_.pieces.size(), first.Pieces() + second.Pieces());
    EXPECT_EQ(recorder_.AllBytes(first.Pieces()), second.Heard());
    EXPECT_EQ(recorder_.pieces[first.Pieces()].piece.handoffWord, TAG + 1);
}

TEST_F(EndToEnd, ReadyOutsidePlayingChangesNothing)
{
    PlaySession& session = Begin(AgentSettings(WriteArchive(std::vector<Sound>{Sound8(256)})));
    ASSERT_TRUE(session.PlayAll(AGENT_ID_SOUND, {0}, TAG, DEADLINE));
    const size_t requests = session.Speaker().Requests().size();
    // Start again asserts ready to an agent that is ready; stop deasserts to a stopped one.
    EXPECT_EQ(session.Restart(), oSUCCESS);
    EXPECT_EQ(session.Stop(), oSUCCESS);
    RunOut();

    EXPECT_EQ(trace_->Text(), "R+0 C N1 R+0 S R+32 r");
    EXPECT_EQ(session.Driver().Notifications(), 1);
    EXPECT_EQ(session.Controller().ResultsReceived(), 1);
    EXPECT_EQ(session.Speaker().Requests().size(), requests);
}

// A speaker that keeps every buffer it gets: the agent runs out of free buffers, the stream
// stalls without completing, and the agent goes on answering.
TEST_F(EndToEnd, SpeakerHoldingEveryBufferStallsTheStream)
{
    const Sound sound = Sound8(8 * 256);
    PlaySettings settings = AgentSettings(WriteArchive(std::vector<Sound>{sound}));
    settings.speaker.recordHold = 4;
    settings.controller.waitForResult = false;
    PlaySession& session = Begin(settings);
    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    RunOut();
    EXPECT_EQ(session.Driver().RecordsAccepted(), 4);
    EXPECT_EQ(recorder_.AllBytes(), fixtures::Prefix(sound.Heard(), 4 * 256));

    session.SendCommand(AGENT_ID_SOUND, 0, TAG);
    RunOut();
    EXPECT_EQ(trace_->FromCommand(), "C N2 R+32 N1 R+64 N1 R+96 C S");
    EXPECT_EQ(Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, 0, STATUS_BUSY, 0}}));
}

}  // namespace

// The agent's speaker set-up at init, run from its object image on the host platform: the
// locator the robot design selects, the power and volume requests in their order, and every
// set-up failure with what the agent does after it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/OPENR.h"
#include "tests/agent/AgentRun.h"

namespace {

const OStatus INJECTED = -21;  // what a failing call answers in these tests
const std::string FAILED = " FAILED " + std::to_string(INJECTED);

std::vector<uint32_t> RequestCodes(const SpeakerDevice& speaker)
{
    std::vector<uint32_t> codes;
    for (const SpeakerRequest& request : speaker.Requests()) codes.push_back(request.request);
    return codes;
}

// A 4-byte speaker parameter as the number it holds, in the byte order of the CPU that passed it.
uint32_t ParameterWord(const std::vector<uint8_t>& bytes)
{
    uint32_t word = 0;
    if (bytes.size() == sizeof word) memcpy(&word, bytes.data(), sizeof word);
    return word;
}

// Only the design name "ERS-7" itself opens the speaker at "PRM:/s1-Speaker:S1"; every other
// name, and a design name that cannot be read, opens "PRM:/r1/c1/c2/c3/s1-Speaker:S1".
TEST(AgentSpeakerSetup, OnlyTheDesignERS7OpensItsOwnLocator)
{
    struct Case {
        const char* design;
        std::vector<FaultRule> faults;
        const char* locator;
        Lines lines;
    };
    const Case cases[] = {
        {"ERS-7", {}, SPEAKER_LOCATOR_ERS7, {}},
        {"ERS-70", {}, SPEAKER_LOCATOR_OTHER, {}},
        {"ERS-", {}, SPEAKER_LOCATOR_OTHER, {}},
        {"ERS-210", {}, SPEAKER_LOCATOR_OTHER, {}},
        {"ERS-7",
         {{CALL_GET_ROBOT_DESIGN, 1, INJECTED}},
         SPEAKER_LOCATOR_OTHER,
         {"Quavertell::OpenSpeaker() : OPENR::GetRobotDesign()" + FAILED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.design + std::string(c.faults.empty() ? "" : ", unreadable"));
        // A second speaker wherever the host's is not, so the agent finds one at either locator
        // and the requests show which it opened.
        SpeakerDevice spare;
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(archive.Path());
        settings.host.robotDesign = c.design;
        settings.faults = c.faults;
        AgentRun run(settings);
        PrimitiveRegistry& primitives = run.session.Platform().Primitives();
        const char* const spareLocator = strcmp(SpeakerLocatorFor(c.design), SPEAKER_LOCATOR_ERS7) == 0
                                             ? SPEAKER_LOCATOR_OTHER
                                             : SPEAKER_LOCATOR_ERS7;
        ASSERT_EQ(primitives.Register(spareLocator, spare), oSUCCESS);
        ASSERT_EQ(run.session.Start(), oSUCCESS);

        const bool opensSpare = strcmp(spareLocator, c.locator) == 0;
        SpeakerDevice& opened = opensSpare ? spare : run.session.Speaker();
        SpeakerDevice& other = opensSpare ? run.session.Speaker() : spare;
        EXPECT_EQ(opened.Requests().size(), 3u);
        EXPECT_TRUE(other.Requests().empty());
        EXPECT_EQ(run.AgentLines(), c.lines);
    }
}

// The speaker is muted, the motor power switched on, the speaker unmuted and its volume set to
// the switch position's level, a 32-bit parameter whose high half is zero.
TEST(AgentSpeakerSetup, VolumeFollowsTheSwitchAfterMuteAndMotorPower)
{
    struct Case {
        uint8_t position;
        bool unreadable;
        uint32_t level;
    };
    const Case cases[] = {
        {0, false, 0x8000}, {1, false, 0xE700},   {2, false, 0xEE00},
        {3, false, 0xF600}, {255, false, 0xF600}, {2, true, 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position) + (c.unreadable ? ", unreadable" : ""));
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(archive.Path());
        settings.host.volumeSwitch = c.position;
        if (c.unreadable) settings.faults = {{CALL_GET_VOLUME_SWITCH, 1, INJECTED}};
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);

        const std::vector<SpeakerRequest>& requests = run.session.Speaker().Requests();
        ASSERT_EQ(RequestCodes(run.session.Speaker()),
                  (std::vector<uint32_t>{oprmreqSPEAKER_MUTE_ON, oprmreqSPEAKER_MUTE_OFF, oprmreqSPEAKER_SET_VOLUME}));
        EXPECT_EQ(requests[0].parameterSize, 0u);
        EXPECT_EQ(requests[1].parameterSize, 0u);
        EXPECT_EQ(requests[2].parameterSize, 4u);
        EXPECT_EQ(ParameterWord(requests[2].Parameter()), c.level);
        for (const SpeakerRequest& request : requests) EXPECT_EQ(request.status, oSUCCESS);
        EXPECT_EQ(run.session.Platform().Robot().MotorPower(), 1);
        EXPECT_FALSE(run.session.Speaker().IsMuted());

        const Lines lines =
            c.unreadable ? Lines{"Quavertell::SetPowerAndVolume() : OPENR::GetVolumeSwitch()" + FAILED} : Lines{};
        EXPECT_EQ(run.AgentLines(), lines);
    }
}

// A speaker that notes the robot's motor power as each request reaches it.
class PowerWatchingSpeaker : public PrimitiveDevice {
public:
    explicit PowerWatchingSpeaker(const RobotSettings& robot) : robot_(robot) {}
    OStatus Control(uint32_t request, const void*, size_t, void*, size_t) override
    {
        seen.push_back({request, robot_.MotorPower()});
        return oSUCCESS;
    }
    std::vector<std::pair<uint32_t, int32_t>> seen;  // request, motor power at that moment

private:
    const RobotSettings& robot_;
};

// The motor power comes on while the speaker is muted: after mute on, before mute off.
TEST(AgentSpeakerSetup, MotorPowerComesOnWhileMuted)
{
    TempFile archive(StandardArchive());
    PlaySettings settings = AgentSettings(archive.Path());
    // The unread design name sends the agent to the locator of every other design, where this
    // speaker stands in for the host's.
    settings.host.robotDesign = "ERS-7";
    settings.faults = {{CALL_GET_ROBOT_DESIGN, 1, INJECTED}};
    AgentRun run(settings);
    PowerWatchingSpeaker speaker(run.session.Platform().Robot());
    ASSERT_EQ(run.session.Platform().Primitives().Register(SPEAKER_LOCATOR_OTHER, speaker), oSUCCESS);
    ASSERT_EQ(run.session.Start(), oSUCCESS);

    const int32_t unset = -1, on = 1;
    const std::vector<std::pair<uint32_t, int32_t>> expected = {
        {oprmreqSPEAKER_MUTE_ON, unset},
        {oprmreqSPEAKER_MUTE_OFF, on},
        {oprmreqSPEAKER_SET_VOLUME, on},
    };
    EXPECT_EQ(speaker.seen, expected);
}

// Each failed set-up call writes its one line, exactly, and the set-up goes on as far as it
// says: the requests that still reach the speaker and the allocations still tried show how far.
TEST(AgentSpeakerSetup, EachSetUpFailureIsLoggedOnceAndInitGoesOn)
{
    const uint32_t MUTE_ON = oprmreqSPEAKER_MUTE_ON, MUTE_OFF = oprmreqSPEAKER_MUTE_OFF,
                   VOLUME = oprmreqSPEAKER_SET_VOLUME;
    const std::string power = "Quavertell::SetPowerAndVolume() : OPENR::";
    // A speaker that was not opened still gets its requests, which the platform refuses.
    const std::string unopened = " FAILED " + std::to_string(oNOT_FOUND);
    struct Case {
        const char* design;
        FaultRule fault;
        Lines lines;
        std::vector<uint32_t> requests;
        uint32_t allocations;  // NewSoundVectorData calls made
    };
    const Case cases[] = {
        {"ERS-210",
         {CALL_GET_ROBOT_DESIGN, 1, INJECTED},
         {"Quavertell::OpenSpeaker() : OPENR::GetRobotDesign()" + FAILED},
         {MUTE_ON, MUTE_OFF, VOLUME},
         4},
        {"ERS-7",
         {CALL_OPEN_PRIMITIVE, 1, INJECTED},
         {"Quavertell::OpenSpeaker() : OPENR::OpenPrimitive()" + FAILED,
          power + "ControlPrimitive(oprmreqSPEAKER_MUTE_ON)" + unopened,
          power + "ControlPrimitive(oprmreqSPEAKER_MUTE_OFF)" + unopened,
          power + "ControlPrimitive(oprmreqSPEAKER_SET_VOLUME)" + unopened},
         {},
         4},
        {"ERS-7",
         {CALL_NEW_SOUND_VECTOR_DATA, 1, INJECTED},
         {"Quavertell::NewSoundVectorData() : OPENR::NewSoundVectorData()" + FAILED},
         {MUTE_ON, MUTE_OFF, VOLUME},
         1},
        {"ERS-7",
         {CALL_NEW_SOUND_VECTOR_DATA, 3, INJECTED},
         {"Quavertell::NewSoundVectorData() : OPENR::NewSoundVectorData()" + FAILED},
         {MUTE_ON, MUTE_OFF, VOLUME},
         3},
        {"ERS-7",
         {CALL_CONTROL_PRIMITIVE, 1, INJECTED},
         {power + "ControlPrimitive(oprmreqSPEAKER_MUTE_ON)" + FAILED},
         {MUTE_OFF, VOLUME},
         4},
        {"ERS-7",
         {CALL_SET_MOTOR_POWER, 1, INJECTED},
         {power + "SetMotorPower()" + FAILED},
         {MUTE_ON, MUTE_OFF, VOLUME},
         4},
        {"ERS-7",
         {CALL_CONTROL_PRIMITIVE, 2, INJECTED},
         {power + "ControlPrimitive(oprmreqSPEAKER_MUTE_OFF)" + FAILED},
         {MUTE_ON, VOLUME},
         4},
        {"ERS-7",
         {CALL_GET_VOLUME_SWITCH, 1, INJECTED},
         {power + "GetVolumeSwitch()" + FAILED},
         {MUTE_ON, MUTE_OFF, VOLUME},
         4},
        {"ERS-7",
         {CALL_CONTROL_PRIMITIVE, 3, INJECTED},
         {power + "ControlPrimitive(oprmreqSPEAKER_SET_VOLUME)" + FAILED},
         {MUTE_ON, MUTE_OFF},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(archive.Path());
        settings.host.robotDesign = c.design;
        settings.faults = {c.fault};
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);

        EXPECT_EQ(run.AgentLines(), c.lines);
        EXPECT_EQ(RequestCodes(run.session.Speaker()), c.requests);
        EXPECT_EQ(run.session.Platform().Faults().Calls(CALL_NEW_SOUND_VECTOR_DATA), c.allocations);
        for (const CaptureLogSink::Line& line : run.log.Lines()) {
            if (line.source == run.session.AgentOID()) {
                EXPECT_EQ(line.level, 1) << line.text;
            }
        }
    }
}

// After a set-up failure the agent plays on as far as it can: two buffers still carry a whole
// sound; no buffer at all, or no speaker (which accepts no sound type), makes every sound an
// invalid WAV; and a sound whose type the speaker refused, with no type accepted before, is
// answered as an invalid WAV and not sent, since the speaker would refuse each of its pieces.
TEST(AgentSpeakerSetup, PlayingAfterASetUpFailure)
{
    const std::string power = "Quavertell::SetPowerAndVolume() : OPENR::";
    const std::string unopened = " FAILED " + std::to_string(oNOT_FOUND);
    struct Case {
        const char* name;
        FaultRule fault;
        Lines lines;  // the agent's, init and play together
        int32_t status;
        int pieces;  // what the speaker received
    };
    const Case cases[] = {
        {"third buffer not made",
         {CALL_NEW_SOUND_VECTOR_DATA, 3, INJECTED},
         {"Quavertell::NewSoundVectorData() : OPENR::NewSoundVectorData()" + FAILED},
         STATUS_COMPLETED,
         SOUND_8BIT_PIECES},
        {"no buffer made",
         {CALL_NEW_SOUND_VECTOR_DATA, 1, INJECTED},
         {"Quavertell::NewSoundVectorData() : OPENR::NewSoundVectorData()" + FAILED,
          "Quavertell::Play() : INVALID WAV"},
         STATUS_INVALID_WAV,
         0},
        {"speaker not opened",
         {CALL_OPEN_PRIMITIVE, 1, INJECTED},
         {"Quavertell::OpenSpeaker() : OPENR::OpenPrimitive()" + FAILED,
          power + "ControlPrimitive(oprmreqSPEAKER_MUTE_ON)" + unopened,
          power + "ControlPrimitive(oprmreqSPEAKER_MUTE_OFF)" + unopened,
          power + "ControlPrimitive(oprmreqSPEAKER_SET_VOLUME)" + unopened,
          "Quavertell::Play() : OPENR::ControlPrimitive(SPEAKER_SET_SOUND_TYPE)" + unopened,
          "Quavertell::Play() : INVALID WAV"},
         STATUS_INVALID_WAV,
         0},
        {"sound type refused",
         {CALL_CONTROL_PRIMITIVE, 4, INJECTED},
         {"Quavertell::Play() : OPENR::ControlPrimitive(SPEAKER_SET_SOUND_TYPE)" + FAILED,
          "Quavertell::Play() : INVALID WAV"},
         STATUS_INVALID_WAV,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(archive.Path());
        settings.faults = {c.fault};
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);
        ASSERT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, {SOUND_8BIT}, 0, RUN_DEADLINE));

        const std::vector<TivenAgentResult> results = {{AGENT_ID_SOUND, SOUND_8BIT, c.status, 0}};
        EXPECT_EQ(run.Results(), results);
        EXPECT_EQ(run.session.Driver().RecordsAccepted(), c.pieces);
        EXPECT_EQ(run.session.Driver().RecordsRefused(), 0);
        if (c.pieces == 0) {
            EXPECT_EQ(run.session.Driver().Notifications(), 0);
        }
        EXPECT_EQ(run.AgentLines(), c.lines);
    }
}

// A refused sound-type request refuses the sound only when the speaker is left at another type
// than the sound needs (none accepted yet counts as another): otherwise the failure is logged
// and the sound plays, as the speaker has its type already.
TEST(AgentSpeakerSetup, RefusedSoundTypeRefusesOnlyASoundOfAnotherType)
{
    const std::string typeFailed = "Quavertell::Play() : OPENR::ControlPrimitive(SPEAKER_SET_SOUND_TYPE)" + FAILED;
    const std::string invalid = "Quavertell::Play() : INVALID WAV";
    const int FIRST_PLAY = 4;  // the ControlPrimitive call of the first sound's type; init makes 3
    struct Case {
        const char* name;
        std::vector<int32_t> sounds;
        uint32_t failingCall;  // the ControlPrimitive call that fails
        std::vector<int32_t> statuses;
        Lines lines;
    };
    const Case cases[] = {
        {"first type refused, none accepted before",
         {SOUND_8BIT, SOUND_8BIT},
         FIRST_PLAY,
         {STATUS_INVALID_WAV, STATUS_COMPLETED},
         {typeFailed, invalid}},
        {"the same type again refused",
         {SOUND_8BIT, SOUND_8BIT},
         FIRST_PLAY + 1,
         {STATUS_COMPLETED, STATUS_COMPLETED},
         {typeFailed}},
        {"another type refused",
         {SOUND_8BIT, SOUND_16BIT},
         FIRST_PLAY + 1,
         {STATUS_COMPLETED, STATUS_INVALID_WAV},
         {typeFailed, invalid}},
        {"the type accepted two sounds before, then another one",
         {SOUND_16BIT, SOUND_8BIT, SOUND_16BIT},
         FIRST_PLAY + 2,
         {STATUS_COMPLETED, STATUS_COMPLETED, STATUS_INVALID_WAV},
         {typeFailed, invalid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(archive.Path());
        settings.faults = {{CALL_CONTROL_PRIMITIVE, c.failingCall, INJECTED}};
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);
        ASSERT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, c.sounds, 0, RUN_DEADLINE));

        std::vector<TivenAgentResult> results;
        for (size_t i = 0; i < c.sounds.size(); ++i) results.push_back({AGENT_ID_SOUND, c.sounds[i], c.statuses[i], 0});
        EXPECT_EQ(run.Results(), results);
        EXPECT_EQ(run.session.Driver().RecordsRefused(), 0);
        EXPECT_EQ(run.AgentLines(), c.lines);
    }
}

}  // namespace

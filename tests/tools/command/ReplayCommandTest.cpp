// `quavertell play --record` and `quavertell replay`: a recorded session replays as it was, a new
// build of an object is compared with what the old one did, a recording can be read without
// running it, and files that are not good recordings are refused with what is wrong.
#include <nlohmann/json.hpp>

#include <sstream>

#include "tests/tools/command/CommandFixture.h"
#include "tools/toolkit/SessionRecord.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The README's scripted session: a sound cut off by a stop, then another played whole.
const std::string STOP_AND_START = "play 0 --no-wait\nwait 100\nstop\nstart\nplay 2\n";

class ReplayCommandTest : public CommandTest {
protected:
    // Records the scripted session with `options`, recording the speaker to `wav`; the recording's path.
    std::string RecordScript(const std::vector<std::string>& options, const std::string& wav)
    {
        const std::string script =
            WriteFile("steps.txt", std::vector<uint8_t>(STOP_AND_START.begin(), STOP_AND_START.end()));
        std::vector<std::string> args = {"play",     "-q",   "--archive", QUAVERTELL_DEMO_ARCHIVE,
                                         "--script", script, "--record",  Path("session.qvs"),
                                         "--out",    wav};
        args.insert(args.end(), options.begin(), options.end());
        const CommandResult played = Run(args);
        EXPECT_EQ(played.exitStatus, 1) << played.err;  // the cut sound has no result
        EXPECT_EQ(played.out, "result agentID=2 soundIndex=2 status=1 STATUS_COMPLETED\n");
        return Path("session.qvs");
    }
};

TEST_F(ReplayCommandTest, ARecordedSessionReplaysToTheSameRecordingAndListsItsDeliveries)
{
    const std::string recording = RecordScript({}, Path("played.wav"));
    const CommandResult replay = Run({"replay", recording, "--out", Path("replayed.wav"), "--trace",
                                      Path("replayed.json"), "--report", Path("replayed.html")});
    EXPECT_EQ(replay.exitStatus, 0) << replay.err;
    EXPECT_FALSE(ReadFile(Path("replayed.json")).empty());
    EXPECT_FALSE(ReadFile(Path("replayed.html")).empty());
    EXPECT_THAT(replay.err, MatchesRegex(".*: [0-9]+ deliveries replayed as recorded, to 0.576000 s\n"));
    EXPECT_EQ(ReadFile(Path("replayed.wav")), ReadFile(Path("played.wav")));

    const CommandResult list = Run({"replay", "--list", recording});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_THAT(list.out, HasSubstr("host: play index 0 agentID=2 bufferTag=0\n"));
    EXPECT_THAT(list.out, HasSubstr("record on HostController.Command.TivenAgentCommand.S -> "
                                    "Quavertell.Command.TivenAgentCommand.O: command agentID=2 soundIndex=2"));
    EXPECT_THAT(list.out, HasSubstr(": result agentID=2 soundIndex=2 status=1 STATUS_COMPLETED\n"));
    EXPECT_THAT(list.out, HasSubstr(": sound piece 1024 bytes 16000 Hz 16-bit handoff"));
    EXPECT_THAT(list.out, HasSubstr("host: stop the agent\n"));
    // The system calls with their answers, and a call's data in hexadecimal.
    EXPECT_THAT(list.out, HasSubstr("call quavertell: FindDesignData('TIVEN_SOUND') = 0, region "));
    EXPECT_THAT(list.out, HasSubstr("call quavertell: GetVolumeSwitch() = 0, position 2\n"));
    EXPECT_THAT(list.out, HasSubstr("call quavertell: NewSoundVectorData(1 block(s) of 1024 bytes) = 0, region "));
    EXPECT_THAT(list.out, HasSubstr("call HostSpeaker: Reply(00000000) = 0\n"));

    const CommandResult json = Run({"replay", "--list", "--json", recording});
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    size_t deliveries = 0;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        if (entry["kind"] == "delivery") ++deliveries;
        if (entry["kind"] == "call" && entry["call"] == "GetRobotDesign") {
            EXPECT_EQ(entry["caller"], "quavertell");
            EXPECT_EQ(entry["status"], 0);
            EXPECT_EQ(entry["text"], "ERS-7");
        }
        if (entry["kind"] == "end") {
            EXPECT_EQ(entry["deliveries"], deliveries);
        }
    }
    EXPECT_GT(deliveries, 50u);
}

// The regression test of an object after a change: the agent built with its last piece padded
// with 0x01 instead of silence is named at the first piece that differs. The other objects are
// played from the recording, so their images need not be there.
TEST_F(ReplayCommandTest, ANewBuildOfOneObjectIsComparedWithWhatTheRecordedOneDid)
{
    const std::string recording = RecordScript({}, Path("played.wav"));
    const CommandResult replay = Run({"replay", recording, "--object", "quavertell=" CHANGED_FILL_IMAGE_PATH});
    EXPECT_EQ(replay.exitStatus, 1);
    EXPECT_THAT(replay.err, MatchesRegex(".*: the replay differs from the recording at [0-9.]+ s, sound piece [0-9]+ "
                                         "on Quavertell.Speaker.OSoundVectorData.S -> "
                                         "HostSpeaker.Speaker.OSoundVectorData.O: record byte [0-9]+ is 0x01 where "
                                         "the recording has 0x00\n"));
    const CommandResult same = Run({"replay", recording, "--object", "quavertell=" QUAVERTELL_IMAGE_PATH});
    EXPECT_EQ(same.exitStatus, 0) << same.err;

    const CommandResult unknown = Run({"replay", recording, "--object", "nobody=" CHANGED_FILL_IMAGE_PATH});
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_THAT(unknown.err, HasSubstr("no object image named 'nobody' in the recording (its images: quavertell)"));
    const CommandResult speaker =
        Run({"replay", recording, "--object", "quavertell=" QUAVERTELL_IMAGE_PATH, "--out", Path("x.wav")});
    EXPECT_EQ(speaker.exitStatus, 2);
    EXPECT_THAT(speaker.err, HasSubstr("--out: with --object the other objects are played from the recording"));

    // A recording of the first format holds no system calls to play the others from.
    PlaySettings settings;
    settings.imagePath = QUAVERTELL_IMAGE_PATH;
    FILE* out = fopen(Path("first.qvs").c_str(), "wb");
    SessionRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Begin(out, settings, error)) << error;
    SessionEvent loaded = MakeEvent(EVENT_OBJECT_LOADED);
    loaded.object.oid = 1;
    loaded.object.name = "quavertell";
    recorder.Published(loaded);
    ASSERT_TRUE(recorder.Finish(0));
    fclose(out);
    std::vector<uint8_t> first = ReadFile(Path("first.qvs"));
    first[8] = 1;
    const CommandResult old =
        Run({"replay", WriteFile("first.qvs", first), "--object", "quavertell=" QUAVERTELL_IMAGE_PATH});
    EXPECT_EQ(old.exitStatus, 2);
    EXPECT_THAT(old.err, HasSubstr("which a recording of format 1 does not hold; record the session again"));
}

// A session of the agent with a controller image of the user's: either object is tested alone,
// the other played from the recording with its image gone, and the records each was sent (the
// controller's commands, the agent's results) reach it from the recording. One controller plays
// two sounds one after the other; the other sends two commands at once, so that the agent
// answers the second STATUS_BUSY inside the entry the command came in.
TEST_F(ReplayCommandTest, EachObjectOfASessionOfImagesIsTestedAloneWithoutTheOthersImage)
{
    const struct {
        const char* name;  // the controller's services'
        const char* object;
        const char* image;
        int piece;  // the first piece the changed agent fills otherwise
    } sessions[] = {{"Mistake", "mistake", MISTAKE_SECOND_EAR_PATH, 47},
                    {"Misbehaver", "Misbehaver", MISBEHAVER_SEND_TWICE_PATH, 47}};
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.name);
        const std::string name = session.name;
        const std::string controller = WriteFile("controller.image.so", ReadFile(session.image));
        const std::string table = name + ".Command.TivenAgentCommand.S Quavertell.Command.TivenAgentCommand.O\n" +
                                  "Quavertell.Result.TivenAgentResult.S " + name + ".Result.TivenAgentResult.O\n" +
                                  "Quavertell.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n";
        const CommandResult played =
            Run({"run", "-q", "--connect", WriteFile("objects.connect", {table.begin(), table.end()}), "--record",
                 Path("run.qvs"), controller});
        ASSERT_EQ(played.exitStatus, 0) << played.err;
        const std::string moved = Path("elsewhere.image.so");
        ASSERT_EQ(rename(controller.c_str(), moved.c_str()), 0);

        const CommandResult whole = Run({"replay", Path("run.qvs")});
        EXPECT_EQ(whole.exitStatus, 2);
        EXPECT_THAT(whole.err, HasSubstr("the recorded image is not there"));
        const struct {
            std::string object;
            int status;
            std::string says;
        } cases[] = {
            {"quavertell=" QUAVERTELL_IMAGE_PATH, 0, " deliveries replayed as recorded, to "},
            {"quavertell=" CHANGED_FILL_IMAGE_PATH, 1,
             "sound piece " + std::to_string(session.piece) + " on Quavertell.Speaker.OSoundVectorData.S"},
            {std::string(session.object) + "=" + moved, 0, " deliveries replayed as recorded, to "},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.object);
            const CommandResult replay = Run({"replay", Path("run.qvs"), "--object", c.object});
            EXPECT_EQ(replay.exitStatus, c.status) << replay.err;
            EXPECT_THAT(replay.err, HasSubstr(c.says));
        }
    }
}

// A long session with one object alone: the clock moves at the recorded times, not by timers,
// so the runtime must not take more than its loop limit of deliveries (100,000, about 27 minutes
// of pieces) for a loop; and the sound's pages read go back to the kernel as in a live run.
TEST_F(ReplayCommandTest, AnObjectAloneReplaysASessionOfHalfAnHourInFlatMemory)
{
    const size_t rate = 8000;
    long peakKiB[2] = {};
    const int seconds[2] = {60, 1800};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(seconds[i]);
        const std::string sounds =
            WriteFile("long.oda", RawArchive({{"WAVE", "long", PlayableWav(rate, rate * seconds[i])}}));
        const CommandResult played = Run({"play", "-q", "--archive", sounds, "--record", Path("long.qvs"), "0"});
        ASSERT_EQ(played.exitStatus, 0) << played.err;
        const std::vector<std::string> replay = {"replay", Path("long.qvs"), "--object",
                                                 "quavertell=" QUAVERTELL_IMAGE_PATH};
        const CommandResult alone = Run(replay);
        EXPECT_EQ(alone.exitStatus, 0) << alone.err;
        EXPECT_THAT(alone.err, HasSubstr(" deliveries replayed as recorded, to " + std::to_string(seconds[i])));
        peakKiB[i] = PeakResidentKiB(replay);
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back for a while: the replay's reading of the recording
    // entry by entry then grows with its length.
    (void)peakKiB;
#else
    // Held resident, half an hour of the sound is 14 MB.
    EXPECT_LT(std::labs(peakKiB[1] - peakKiB[0]), 4 * 1024)
        << peakKiB[0] << " KiB for a minute, " << peakKiB[1] << " KiB for half an hour";
#endif
}

// What cannot be replayed at all is a set-up error, said as such, and the recording is left as
// it was: a new build that is missing, that is no image or that does not start, and an output
// that is the recording itself.
TEST_F(ReplayCommandTest, ASetUpThatCannotRunIsAUsageErrorAndTheRecordingIsKept)
{
    const std::string recording = RecordScript({}, Path("played.wav"));
    const std::vector<uint8_t> recorded = ReadFile(recording);
    const std::string missing = Path("missing.image.so");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--object", "quavertell=" + missing}, "cannot read '" + missing + "': No such file or directory"},
        {{"--object", "quavertell=" + Path("played.wav")}, Path("played.wav") + ": not an object image"},
        {{"--object", "quavertell=" MISBEHAVER_SEND_TWICE_PATH},
         "the recorded objects could not be set up and started: "},
        {{"--out", recording}, "--out '" + recording + "' is the same file as the recording"},
        {{"--trace", recording}, "--trace '" + recording + "' is the same file as the recording"},
        {{"--list", "--out", Path("listed.wav")}, "--list prints the recording and runs nothing, so --out has"},
        {{"--list", "--object", "quavertell=" + missing}, "so --object has nothing to take"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"replay", recording};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult replay = Run(args);
        EXPECT_EQ(replay.exitStatus, 2);
        EXPECT_THAT(replay.err, HasSubstr(c.says));
        EXPECT_EQ(ReadFile(recording), recorded);
    }
}

// A session on the wall clock replays on the virtual one, at its recorded times, to the same
// recording.
TEST_F(ReplayCommandTest, ARealTimeSessionReplaysToTheSameRecording)
{
    const CommandResult played = Run({"play", "-q", "--realtime", "--archive", QUAVERTELL_DEMO_ARCHIVE, "--record",
                                      Path("live.qvs"), "--out", Path("live.wav"), "1"});
    ASSERT_EQ(played.exitStatus, 0) << played.err;
    const CommandResult replay = Run({"replay", Path("live.qvs"), "--out", Path("replayed.wav")});
    EXPECT_EQ(replay.exitStatus, 0) << replay.err;
    EXPECT_EQ(ReadFile(Path("replayed.wav")), ReadFile(Path("live.wav")));
    // The agent alone, the speaker and the controller played at their recorded times.
    const CommandResult alone = Run({"replay", Path("live.qvs"), "--object", "quavertell=" QUAVERTELL_IMAGE_PATH});
    EXPECT_EQ(alone.exitStatus, 0) << alone.err;
}

TEST_F(ReplayCommandTest, FilesThatAreNotGoodRecordingsAreRefusedWithWhatIsWrong)
{
    const std::vector<uint8_t> good = ReadFile(RecordScript({}, Path("played.wav")));
    std::vector<uint8_t> newer = good;
    newer[8] = 9;
    std::vector<uint8_t> corrupted = good;
    for (size_t i = 40; i < 60; ++i) corrupted[i] ^= 0x5A;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        const char* says;
    } cases[] = {
        {"a WAV file", ReadFile(Path("played.wav")), 2, "not a session recording"},
        {"empty", {}, 2, "not a session recording"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 10), 2,
         "cut short inside its 12-byte header"},
        {"newer", newer, 2, "written by a newer quavertell: format 9, this one reads up to 2"},
        // A short session is one compressed block: cut, nothing of it can be read.
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), 2, "cut short"},
        {"corrupted", corrupted, 2, "corrupted compressed data near byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteFile("bad.qvs", c.bytes);
        for (const char* mode : {"--list", "--quiet"}) {
            const CommandResult replay = Run({"replay", mode, file});
            EXPECT_GE(replay.exitStatus, 1) << mode;
            EXPECT_THAT(replay.err, HasSubstr(c.says)) << mode;
        }
        EXPECT_EQ(Run({"replay", file}).exitStatus, c.status);
    }
}

// An image that is not the one recorded is named before the replay starts.
TEST_F(ReplayCommandTest, AnImageThatChangedIsNamedBeforeTheReplay)
{
    const std::vector<uint8_t> image = ReadFile(QUAVERTELL_IMAGE_PATH);
    const std::string copy = WriteFile("agent.image.so", image);
    const CommandResult played =
        Run({"play", "-q", "--image", copy, "--archive", QUAVERTELL_DEMO_ARCHIVE, "--record", Path("s.qvs"), "0"});
    ASSERT_EQ(played.exitStatus, 0) << played.err;
    WriteFile("agent.image.so", ReadFile(CHANGED_FILL_IMAGE_PATH));
    const CommandResult replay = Run({"replay", Path("s.qvs")});
    EXPECT_EQ(replay.exitStatus, 1);
    EXPECT_THAT(replay.err, HasSubstr("warning: the image '" + copy + "' is not the one recorded"));
    EXPECT_THAT(replay.err, HasSubstr("sound piece"));
}

}  // namespace

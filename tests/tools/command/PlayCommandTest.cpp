// `quavertell play` run as a user runs it: the results it prints, what the speaker played as the
// recording and an ALSA device see it, the trace, and the runs without a sound archive.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/host/os/ElfPatching.h"
#include "tests/tools/command/CommandFixture.h"
#include "tests/tools/toolkit/TraceCheck.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const size_t WAV_HEADER = 44;             // the canonical header the fixture's files have
const size_t STREAM_PIECE_SAMPLES = 512;  // 32 ms at 16000 Hz

// The 16-bit little-endian samples of `bytes` from `offset` on.
std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes, size_t offset)
{
    std::vector<int16_t> samples;
    for (size_t i = offset; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return samples;
}

// What the speaker plays of a WAV file the fixture made, as 16000 Hz 16-bit samples: the sound
// cut into 32 ms pieces, the last filled with silence; an 8-bit sample (unsigned in the file)
// becomes its signed value times 256, twice.
std::vector<int16_t> Played(const std::vector<uint8_t>& wav)
{
    const uint16_t bits = static_cast<uint16_t>(wav[34] | wav[35] << 8);
    std::vector<int16_t> samples;
    if (bits == 16) {
        samples = Samples16(wav, WAV_HEADER);
    } else {
        for (size_t i = WAV_HEADER; i < WAV_HEADER + WordAt(wav, 40); ++i) {
            const int16_t wide = static_cast<int16_t>((wav[i] - 128) * 256);
            samples.insert(samples.end(), {wide, wide});
        }
    }
    samples.resize((samples.size() + STREAM_PIECE_SAMPLES - 1) / STREAM_PIECE_SAMPLES * STREAM_PIECE_SAMPLES, 0);
    return samples;
}

std::vector<int16_t> Concatenated(const std::vector<std::vector<int16_t>>& parts)
{
    std::vector<int16_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string CompletedLine(int index)
{
    return "result agentID=2 soundIndex=" + std::to_string(index) + " status=1 STATUS_COMPLETED\n";
}

size_t Count(const std::string& text, const std::string& fragment)
{
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

class PlayCommandTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        archive =
            WriteFile("sounds.oda",
                      RawArchive({{"WAVE", "wide", wide}, {"WAVE", "narrow", narrow}, {"MIDI", "tune", MidiFile()}}));
    }

    // Neither sound fills its last piece: 1000 samples are 1.95 pieces, 300 at 8000 Hz 2.34.
    const std::vector<uint8_t> wide = PlayableWav(16000, 1000);
    const std::vector<uint8_t> narrow = PlayableWav(8000, 300);
    std::string archive;
};

TEST_F(PlayCommandTest, TheRecordingHoldsEveryPieceInTheOrderPlayedSampleForSample)
{
    struct PlayRun {
        std::vector<std::string> indices;
        std::vector<std::vector<int16_t>> sounds;
    };
    const PlayRun runs[] = {
        {{"0", "1"}, {Played(wide), Played(narrow)}},
        {{"1", "0", "1"}, {Played(narrow), Played(wide), Played(narrow)}},
    };
    for (const PlayRun& run : runs) {
        SCOPED_TRACE(run.indices.size());
        std::vector<std::string> args = {"play", "--archive", archive, "--out", Path("played.wav")};
        args.insert(args.end(), run.indices.begin(), run.indices.end());
        const CommandResult play = Run(args);
        EXPECT_EQ(play.exitStatus, 0) << play.err;
        std::string expected;
        for (const std::string& index : run.indices) {
            expected += CompletedLine(std::stoi(index));
        }
        EXPECT_EQ(play.out, expected);

        const std::vector<uint8_t> recording = ReadFile(Path("played.wav"));
        ASSERT_GE(recording.size(), WAV_HEADER);
        EXPECT_EQ(std::string(recording.begin(), recording.begin() + 4), "RIFF");
        EXPECT_EQ(recording[22], 1);               // mono
        EXPECT_EQ(WordAt(recording, 24), 16000u);  // Hz
        EXPECT_EQ(recording[34], 16);              // bits
        EXPECT_EQ(Samples16(recording, WAV_HEADER), Concatenated(run.sounds));
        EXPECT_THAT(play.err, HasSubstr("recorded"));
        EXPECT_THAT(play.err, Not(HasSubstr("virtual clock")));
    }
}

TEST_F(PlayCommandTest, TheMemoryOfTheRecordingAndTheTraceDoesNotGrowWithTheirLength)
{
    // One archive for both runs, so that only the length of the recording differs; 8000 Hz 8-bit,
    // so that the sounds the agent reads, which it touches as it plays them, are a quarter of
    // what is recorded.
    const size_t rate = 8000;
    const std::vector<uint8_t> lengths[] = {PlayableWav(rate, rate * 10), PlayableWav(rate, rate * 600)};
    const std::string sounds =
        WriteFile("lengths.oda", RawArchive({{"WAVE", "seconds", lengths[0]}, {"WAVE", "minutes", lengths[1]}}));
    long peakKiB[2] = {};
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const std::vector<std::string> play = {"play", "--archive", sounds, std::to_string(index)};
        std::vector<std::string> recording = play;
        recording.insert(recording.end() - 1, {"--out", Path("played.wav"), "--trace", Path("run.json")});
        // What the recording and the trace add to the run without them.
        peakKiB[index] = PeakResidentKiB(recording) - PeakResidentKiB(play);
        const std::vector<uint8_t> recorded = ReadFile(Path("played.wav"));
        EXPECT_EQ(WordAt(recorded, 40), Played(lengths[index]).size() * 2);
        EXPECT_EQ(WordAt(recorded, 4), recorded.size() - 8);
    }
    // Held whole, ten minutes of recording are 19 MB, copied more than once, and their trace 14 MB.
    // AddressSanitizer's own shadow and held-back memory grow with the run's length by about 2 MiB
    // of their own; a margin of 6 MiB still tells a recording or a trace held whole apart.
#if defined(__SANITIZE_ADDRESS__)
    const long marginKiB = 6 * 1024;
#else
    const long marginKiB = 2 * 1024;
#endif
    EXPECT_LT(std::labs(peakKiB[1] - peakKiB[0]), marginKiB)
        << "the recording and the trace add " << peakKiB[0] << " KiB to 10 s and " << peakKiB[1] << " KiB to 10 min";
}

TEST_F(PlayCommandTest, EveryResultIsPrintedAndAnyRefusalExitsWithOne)
{
    const std::string summary = "on the virtual clock, unheard and unrecorded (--realtime or --device NAME plays in "
                                "real time, --out FILE.wav records)\n";
    const std::string range = "quavertell play: " + archive + " holds entries 0 to 2\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int exitStatus;
        bool summary;  // the closing summary line
        bool range;    // the line that says which entries the archive holds
    };
    const Case cases[] = {
        {{"0"}, CompletedLine(0), 0, true, false},
        {{"1"}, CompletedLine(1), 0, true, false},
        {{"-q", "1"}, CompletedLine(1), 0, false, false},
        {{"1", "--quiet"}, CompletedLine(1), 0, false, false},
        // Nothing played: no summary.
        {{"2"}, "result agentID=2 soundIndex=2 status=5 STATUS_INVALID_WAV\n", 1, false, false},
        {{"3"}, "result agentID=2 soundIndex=3 status=4 STATUS_INVALID_COMMAND\n", 1, false, true},
        {{"-1"}, "result agentID=2 soundIndex=-1 status=4 STATUS_INVALID_COMMAND\n", 1, false, true},
        {{"4294967295"}, "result agentID=2 soundIndex=-1 status=4 STATUS_INVALID_COMMAND\n", 1, false, true},
        {{"2147483648"}, "result agentID=2 soundIndex=-2147483648 status=4 STATUS_INVALID_COMMAND\n", 1, false, true},
        {{"--agent-id", "3", "0"}, "result agentID=3 soundIndex=0 status=4 STATUS_INVALID_COMMAND\n", 1, false, false},
        {{"--agent-id=4294967295", "0"},
         "result agentID=-1 soundIndex=0 status=4 STATUS_INVALID_COMMAND\n",
         1,
         false,
         false},
        {{"3", "0", "--tag", "7"},
         "result agentID=2 soundIndex=3 status=4 STATUS_INVALID_COMMAND\n" + CompletedLine(0),
         1,
         true,
         true},
        {{"-q", "3", "0"},
         "result agentID=2 soundIndex=3 status=4 STATUS_INVALID_COMMAND\n" + CompletedLine(0),
         1,
         false,
         true},
        {{"--design", "ERS-210", "--volume-switch", "3", "--speaker-hold", "2", "1"}, CompletedLine(1), 0, true, false},
        {{},
         CompletedLine(0) + CompletedLine(1) + "result agentID=2 soundIndex=2 status=5 STATUS_INVALID_WAV\n",
         1,
         true,
         false},
        // A word that is not a number names an entry: the first of that name.
        {{"narrow", "wide"}, CompletedLine(1) + CompletedLine(0), 0, true, false},
        {{"tune"}, "result agentID=2 soundIndex=2 status=5 STATUS_INVALID_WAV\n", 1, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.out);
        std::vector<std::string> args = {"play", "--archive", archive};
        args.insert(args.end(), test.args.begin(), test.args.end());
        const CommandResult play = Run(args);
        EXPECT_EQ(play.exitStatus, test.exitStatus) << play.err;
        EXPECT_EQ(play.out, test.out);
        EXPECT_EQ(play.err.find(summary) != std::string::npos, test.summary) << play.err;
        EXPECT_EQ(play.err.find("quavertell play: played") != std::string::npos, test.summary) << play.err;
        EXPECT_EQ(play.err.find(range) != std::string::npos, test.range) << play.err;
    }

    // With --json, one JSON object a line as each result arrives, and what the command says on
    // standard error in one JSON object at its end.
    const CommandResult json = Run({"play", "--archive", archive, "--json", "1", "3"});
    EXPECT_EQ(json.exitStatus, 1);
    EXPECT_EQ(json.out,
              "{\"time\":32000,\"agentID\":2,\"soundIndex\":1,\"status\":1,\"statusName\":\"STATUS_COMPLETED\"}\n"
              "{\"time\":32000,\"agentID\":2,\"soundIndex\":3,\"status\":4,\"statusName\":\"STATUS_INVALID_"
              "COMMAND\"}\n");
    const std::string last = json.err.substr(json.err.rfind('\n', json.err.size() - 2) + 1);
    const nlohmann::json said = nlohmann::json::parse(last);
    EXPECT_EQ(said["command"], "quavertell play");
    EXPECT_EQ(said["exitStatus"], 1);
    EXPECT_EQ(said["errors"], nlohmann::json::array({archive + " holds entries 0 to 2"}));
    EXPECT_THAT(said["notes"][0].get<std::string>(), HasSubstr(summary.substr(0, summary.size() - 1)));
}

TEST_F(PlayCommandTest, AnEntryNamedIsTheFirstOfThatNameAndAnUnknownNameGetsTheNearest)
{
    const std::vector<uint8_t> sound = PlayableWav(8000, 100);
    const std::string named = WriteFile("named.oda", RawArchive({{"MIDI", "bell", MidiFile()},
                                                                 {"WAVE", "chime", sound},
                                                                 {"WAVE", "chime", sound},
                                                                 {"WAVE", "chimes", sound},
                                                                 {"WAVE", "7", sound}}));
    struct Case {
        const char* entry;
        std::string out;  // or, when it is refused, the end of its message
        int exitStatus;
    };
    const Case cases[] = {
        {"chime", "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n", 0},
        {"bell", "result agentID=2 soundIndex=0 status=5 STATUS_INVALID_WAV\n", 1},
        // A number is an index, even where an entry has it as its name.
        {"7", "result agentID=2 soundIndex=7 status=4 STATUS_INVALID_COMMAND\n", 1},
        {"chmie", "no entry named 'chmie' in " + named + " (nearest: 'chime')\n", 2},
        {"chimse", "no entry named 'chimse' in " + named + " (nearest: 'chime', 'chimes')\n", 2},
        {"bel", "no entry named 'bel' in " + named + " (nearest: 'bell')\n", 2},
        {"gong", "no entry named 'gong' in " + named + " ('quavertell oda list " + named + "' lists them)\n", 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.entry);
        const CommandResult play = Run({"play", "-q", "--archive", named, test.entry});
        EXPECT_EQ(play.exitStatus, test.exitStatus) << play.err;
        if (test.exitStatus == 2) {
            EXPECT_THAT(play.err, HasSubstr("quavertell play: " + test.out));
            EXPECT_THAT(play.out, IsEmpty());
        } else {
            EXPECT_EQ(play.out, test.out);
        }
    }
}

TEST_F(PlayCommandTest, WithoutTheArchiveEveryCommandIsInvalidAndTheLookupIsLogged)
{
    struct Case {
        std::vector<std::string> args;
        std::string logLine;
    };
    const Case cases[] = {
        {{"play", "--no-archive", "0"}, "Quavertell::LoadODA() : OPENR::FindDesignData() FAILED 3\n"},
        {{"play", "--archive", archive, "--fail", "FindDesignData=9", "0"},
         "Quavertell::LoadODA() : OPENR::FindDesignData() FAILED 9\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.logLine);
        const CommandResult play = Run(test.args);
        EXPECT_EQ(play.exitStatus, 1);
        EXPECT_EQ(play.out, "result agentID=2 soundIndex=0 status=4 STATUS_INVALID_COMMAND\n");
        EXPECT_THAT(play.err, StartsWith(test.logLine));
    }
}

TEST_F(PlayCommandTest, WithNothingGivenItPlaysTheWholeDemoArchive)
{
    const CommandResult list = Run({"oda", "list", QUAVERTELL_DEMO_ARCHIVE});
    ASSERT_EQ(list.exitStatus, 0);
    const size_t entries = Count(list.out, "\n") - 2;  // less the heading and the total
    ASSERT_GE(entries, 2u);

    const CommandResult play = Run({"play", "--out", Path("demo.wav")});
    EXPECT_EQ(play.exitStatus, 0) << play.err;
    std::string expected;
    for (size_t i = 0; i < entries; ++i) {
        expected += CompletedLine(static_cast<int>(i));
    }
    EXPECT_EQ(play.out, expected);
    EXPECT_GT(ReadFile(Path("demo.wav")).size(), WAV_HEADER + 16000 * 2);
}

TEST_F(PlayCommandTest, AnAlsaDeviceSoundsAtTheSpeakersLevelWhileTheRecordingKeepsWhatItGot)
{
    // ALSA's own file plugin, in a configuration of the test's own, writes the samples it is
    // given to a file and passes them on to a null device: no sound card is needed.
    const std::string written = Path("device.raw");
    const std::string config = "pcm.captured {\n"
                               "    type file\n"
                               "    slave.pcm { type null }\n"
                               "    file \"" +
                               written +
                               "\"\n"
                               "    format \"raw\"\n"
                               "    hint { show on description \"Samples into a file\" }\n"
                               "}\n";
    const std::string configPath = WriteFile("asound.conf", std::vector<uint8_t>(config.begin(), config.end()));
    const std::vector<std::string> environment = {"ALSA_CONFIG_PATH=" + configPath};

    // The device sounds at the speaker's level, silent while muted; the recording keeps what the
    // speaker got.
    struct Level {
        std::vector<std::string> options;
        double decibels;  // below -120: silent
        const char* warning;
    };
    const Level levels[] = {
        {{"--volume-switch", "3"}, -10, nullptr},
        {{"--volume-switch", "1"}, -25, nullptr},
        // Unless told, the switch is at 2, a level that is heard.
        {{}, -18, nullptr},
        // Said before the sound: the first line, before any result.
        {{"--volume-switch", "0"}, -128, "quavertell play: warning: --volume-switch 0 is the robot's silent position"},
        // The agent's unmute fails, so the speaker stays muted.
        {{"--volume-switch", "3", "--fail", "ControlPrimitive@2"},
         -128,
         "warning: the speaker played at level 0xF600, muted, which is silent"},
    };
    const std::vector<int16_t> expected = Concatenated({Played(narrow), Played(wide)});
    for (const Level& level : levels) {
        SCOPED_TRACE(level.decibels);
        std::vector<std::string> args = {"play",     "--archive", archive,           "--device",
                                         "captured", "--out",     Path("played.wav")};
        args.insert(args.end(), level.options.begin(), level.options.end());
        args.insert(args.end(), {"1", "0"});
        const CommandResult play = Run(args, environment);
        EXPECT_EQ(play.exitStatus, 0) << play.err;
        EXPECT_EQ(play.out, CompletedLine(1) + CompletedLine(0));
        EXPECT_EQ(Samples16(ReadFile(Path("played.wav")), WAV_HEADER), expected);
        const std::vector<int16_t> heard = Samples16(ReadFile(written), 0);
        ASSERT_EQ(heard.size(), expected.size());
        const double gain = level.decibels < -120 ? 0 : pow(10.0, level.decibels / 20);
        for (size_t i = 0; i < heard.size(); ++i) {
            ASSERT_NEAR(heard[i], expected[i] * gain, 0.5 + 1e-9) << i;
        }
        if (level.warning != nullptr) {
            EXPECT_THAT(play.err, HasSubstr(level.warning));
        } else {
            EXPECT_THAT(play.err, Not(HasSubstr("warning")));
        }
    }

    const CommandResult missing = Run({"play", "--archive", archive, "--device", "nosuch", "0"}, environment);
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_THAT(missing.err, HasSubstr("quavertell play: cannot play to ALSA device 'nosuch': no such device, or no "
                                       "sound card behind it (ALSA says: "));
    EXPECT_THAT(missing.err,
                HasSubstr("; --list-devices lists the devices there are, and --device null plays to none"));
    EXPECT_EQ(missing.out, "");

    // The devices there are, through ALSA's hints: the configuration's own among them.
    const CommandResult listed = Run({"play", "--list-devices"}, environment);
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_THAT(listed.out, ContainsRegex("(^|\n)captured +Samples into a file\n"));

    // A run in real time ends with a summary as a virtual one does.
    struct Summary {
        std::vector<std::string> options;
        std::string line;
    };
    const Summary summaries[] = {
        {{"-D", "captured"}, "played 0.06 s of sound in real time on ALSA device 'captured'"},
        {{"--realtime"}, "played 0.06 s of sound in real time, unheard and unrecorded"},
        {{}, "played 0.06 s of sound on the virtual clock, unheard and unrecorded"},
    };
    for (const Summary& summary : summaries) {
        std::vector<std::string> args = {"play", "--archive", archive};
        args.insert(args.end(), summary.options.begin(), summary.options.end());
        args.push_back("0");
        const CommandResult play = Run(args, environment);
        EXPECT_EQ(play.exitStatus, 0) << play.err;
        EXPECT_THAT(play.err, HasSubstr("quavertell play: " + summary.line)) << play.err;
    }
}

TEST_F(PlayCommandTest, TheTraceOfARunWithABusyCommandARefusalAndAStopKeepsEveryRule)
{
    const std::string sounds =
        WriteFile("long.oda", RawArchive({{"WAVE", "long", PlayableWav(16000, 16000)}, {"MIDI", "tune", MidiFile()}}));
    const std::string script = "play 0 --no-wait\n"  // plays for a second
                               "play 0\n"            // busy
                               "wait\n"
                               "play 1\n"  // refused: MIDI data
                               "play 0 --no-wait\n"
                               "wait 100\n"
                               "stop\n"  // cuts it off without a result
                               "start\n";
    const std::string scriptPath = WriteFile("run.script", std::vector<uint8_t>(script.begin(), script.end()));
    const CommandResult play = Run({"play", "--archive", sounds, "--script", scriptPath, "--trace", Path("run.json")});
    EXPECT_EQ(play.exitStatus, 1) << play.err;
    const std::vector<uint8_t> bytes = ReadFile(Path("run.json"));
    const TraceCheck check = CheckTrace(std::string(bytes.begin(), bytes.end()));
    EXPECT_THAT(check.problems, IsEmpty());

    std::vector<std::string> results;
    for (const nlohmann::json& event : EventsNamed(check, "result", "X")) {
        results.push_back(event["args"]["statusName"]);
    }
    EXPECT_EQ(results, (std::vector<std::string>{"STATUS_BUSY", "STATUS_COMPLETED", "STATUS_INVALID_WAV"}));
    EXPECT_EQ(EventsNamed(check, "command", "X").size(), 4u);
    // A flow per answered command, by its id: the sound that played through its first piece on
    // the speaker's track; the busy and the refused command straight to their results.
    std::string speaker;
    for (const nlohmann::json& event : EventsNamed(check, "thread_name", "M")) {
        if (event["args"]["name"] == "speaker") speaker = event["tid"].dump();
    }
    std::map<int64_t, std::string> flows;
    for (const nlohmann::json& event : check.events) {
        const std::string phase = event.value("ph", "");
        if (phase == "s" || phase == "t" || phase == "f") {
            std::string& steps = flows[event["id"].get<int64_t>()];
            steps += (steps.empty() ? event["name"].get<std::string>() + ":" : "") + " " + phase +
                     (event["tid"].dump() == speaker ? "@speaker" : "");
        }
    }
    std::multiset<std::string> shapes;
    for (const auto& flow : flows) {
        shapes.insert(flow.second);
    }
    EXPECT_EQ(shapes, (std::multiset<std::string>{"sound 0: s t@speaker f", "sound 0: s f", "sound 1: s f"}));
}

TEST_F(PlayCommandTest, TheTraceKeepsEveryRuleOnTheVirtualAndTheWallClock)
{
    for (const bool realTime : {false, true}) {
        SCOPED_TRACE(realTime ? "wall clock" : "virtual clock");
        const std::string tracePath = Path("run.json");
        std::vector<std::string> args = {"play",  "--archive", archive, "--trace", tracePath,
                                         "--tag", "7",         "0",     "2",       "1"};
        if (realTime) {
            args.push_back("--realtime");
        }
        const CommandResult play = Run(args);
        ASSERT_EQ(play.exitStatus, 1) << play.err;  // entry 2 is MIDI data
        const std::vector<uint8_t> bytes = ReadFile(tracePath);
        const TraceCheck check = CheckTrace(std::string(bytes.begin(), bytes.end()));
        EXPECT_THAT(check.problems, IsEmpty());

        std::set<std::string> tracks;
        for (const nlohmann::json& event : EventsNamed(check, "thread_name", "M")) {
            tracks.insert(event["args"]["name"].get<std::string>());
        }
        EXPECT_EQ(tracks,
                  (std::set<std::string>{"platform", "speaker", "quavertell", "HostSpeaker", "HostController"}));
        std::set<std::string> messages;
        for (const nlohmann::json& event : check.events) {
            if (event.value("cat", "") == "message") {
                messages.insert(event["name"].get<std::string>());
            }
        }
        EXPECT_EQ(messages, (std::set<std::string>{"init", "start", "stop", "destroy", "connect", "control", "notify",
                                                   "ready assert", "ready deassert", "timer"}));
        const std::vector<nlohmann::json> pieces = EventsNamed(check, "piece", "X");
        EXPECT_EQ(pieces.size(), (Played(wide).size() + Played(narrow).size()) / STREAM_PIECE_SAMPLES);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front()["args"]["handoffWord"], 7);  // the first piece carries the command's tag
        EXPECT_EQ(EventsNamed(check, "result", "X").size(), 3u);
        EXPECT_EQ(EventsNamed(check, "sound 0", "t").size(), 1u);
        EXPECT_EQ(EventsNamed(check, "sound 2", "f").size(), 1u);
        EXPECT_EQ(EventsNamed(check, "Quavertell::Play() : INVALID WAV", "i").size(), 1u);
    }
}

TEST_F(PlayCommandTest, AnImageThatCannotBeLoadedIsASetUpErrorAndLeavesTheOutputsAsTheyWere)
{
    const std::string notImage = WriteFile("not.image.so", {'n', 'o'});
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    const std::string recording = WriteFile("played.wav", earlier);
    const std::string trace = WriteFile("run.json", earlier);
    const std::string missing = Path("missing.image.so");
    const std::pair<std::string, std::string> cases[] = {
        {notImage, "quavertell play: " + notImage + ": not an object image: not an ELF file\n"},
        {missing, "quavertell play: cannot read '" + missing + "': No such file or directory\n"},
    };
    for (const auto& [image, message] : cases) {
        SCOPED_TRACE(image);
        const CommandResult play =
            Run({"play", "--archive", archive, "--image", image, "--out", recording, "--trace", trace, "0"});
        EXPECT_EQ(play.exitStatus, 2);
        EXPECT_EQ(play.err, message);  // one line, the reason said once
        EXPECT_EQ(play.out, "");
        EXPECT_EQ(ReadFile(recording), earlier);
        EXPECT_EQ(ReadFile(trace), earlier);
    }
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp-")));
    }
}

// The agent's image corrupted where the dynamic loader would die of it: the command lives to
// say so, as a set-up error.
TEST_F(PlayCommandTest, ACorruptedImageIsRefusedAndTheCommandSaysWhy)
{
    const struct {
        const char* what;
        void (*patch)(std::vector<uint8_t>& image);
    } corruptions[] = {{"relocation", elfpatch::RelocationSymbolPastTheTable},
                       {"hash table", elfpatch::HashTableByteChanged},
                       {"dynamic section", elfpatch::DynamicSectionByteChanged}};
    for (const auto& corruption : corruptions) {
        SCOPED_TRACE(corruption.what);
        std::vector<uint8_t> bytes = ReadFile(QUAVERTELL_IMAGE_PATH);
        corruption.patch(bytes);
        const std::string image = WriteFile("corrupted.image.so", bytes);
        const CommandResult play = Run({"play", "--archive", archive, "--image", image, "0"});
        EXPECT_EQ(play.exitStatus, 2) << play.err;
        EXPECT_THAT(play.err,
                    HasSubstr("ObjectLoader: cannot load " + image + ": loaded in a child process first, it "));
        EXPECT_THAT(play.err, HasSubstr("quavertell play: the agent could not be started from '" + image + "'"));
        EXPECT_EQ(play.out, "");
    }
}

// Each output that runs out of room is a failure of the run, said with the system's reason; the
// results are printed all the same.
TEST_F(PlayCommandTest, AnOutputOnAFullDeviceIsAFailureWithItsReason)
{
    const std::string sounds = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", PlayableWav(16000, 4000)}}));
    for (const char* option : {"--out", "--trace", "--report", "--record"}) {
        SCOPED_TRACE(option);
        const CommandResult play = Run({"play", "-q", "--archive", sounds, option, "/dev/full", "0"});
        EXPECT_EQ(play.exitStatus, 1);
        EXPECT_EQ(play.out, CompletedLine(0));
        EXPECT_THAT(play.err, HasSubstr("cannot write '/dev/full': No space left on device\n"));
    }
}

TEST_F(PlayCommandTest, OutputsThroughLinksAndIntoFifosAreWrittenNotReplaced)
{
    struct Output {
        const char* option;
        const char* begins;  // what the file holds
    };
    for (const Output& output : {Output{"--out", "RIFF"}, Output{"--trace", "{\"displayTimeUnit\""}}) {
        SCOPED_TRACE(output.option);
        const std::string real = WriteFile("real", {'o', 'l', 'd'});
        const std::string link = Path("link");
        std::filesystem::create_symlink("real", link);  // relative to the link's directory
        const std::string fifo = Path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading first, so that the command's open does not wait for a reader; the
        // little it writes fits in the pipe.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);

        for (const std::string& path : {link, fifo}) {
            const CommandResult play = Run({"play", "--archive", archive, output.option, path, "0"});
            EXPECT_EQ(play.exitStatus, 0) << play.err;
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        const std::vector<uint8_t> written = ReadFile(real);
        EXPECT_THAT(std::string(written.begin(), written.end()), StartsWith(output.begins));
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        char piped[64] = {};
        EXPECT_GT(read(reader, piped, sizeof(piped) - 1), 0);
        EXPECT_THAT(std::string(piped), StartsWith(output.begins));
        close(reader);
        std::filesystem::remove(link);
        std::filesystem::remove(fifo);
    }
}

TEST_F(PlayCommandTest, WithoutASpeakerEverySoundIsAnInvalidWav)
{
    // The agent's speaker is not opened, so it makes no buffers and sends nothing.
    const CommandResult play = Run({"play", "--archive", archive, "--fail", "OpenPrimitive=9", "1"});
    EXPECT_EQ(play.exitStatus, 1);
    EXPECT_EQ(play.out, "result agentID=2 soundIndex=1 status=5 STATUS_INVALID_WAV\n");
    EXPECT_THAT(play.err, StartsWith("Quavertell::OpenSpeaker() : OPENR::OpenPrimitive() FAILED 9\n"));
    EXPECT_THAT(play.err, HasSubstr("Quavertell::Play() : INVALID WAV\n"));
    EXPECT_THAT(play.err, Not(HasSubstr("refused")));
}

// A speaker that keeps every buffer never lets the sound end: the run stops at its deadline on
// the virtual clock and says which command was never answered.
TEST_F(PlayCommandTest, ASoundThatNeverEndsIsReportedNeverAnswered)
{
    archive = WriteFile("long.oda", RawArchive({{"WAVE", "long", PlayableWav(16000, 8 * 512)}}));
    const CommandResult play = Run({"play", "--archive", archive, "--speaker-hold", "4", "0"});
    EXPECT_EQ(play.exitStatus, 1);
    EXPECT_EQ(play.out, "");
    EXPECT_THAT(play.err, HasSubstr("quavertell play: no result for index 0: the agent never answered\n"));
}

// A speaker that keeps every buffer of a sound of four pieces has all of it: the sound is
// answered as completed.
TEST_F(PlayCommandTest, ASoundSentWholeIsAnsweredWhileTheSpeakerHoldsItsBuffers)
{
    archive = WriteFile("four.oda", RawArchive({{"WAVE", "four", PlayableWav(16000, 4 * 512)}}));
    const CommandResult play = Run({"play", "--archive", archive, "--speaker-hold", "4", "0"});
    EXPECT_EQ(play.exitStatus, 0);
    EXPECT_EQ(play.out, CompletedLine(0));
}

// Each stop signal, sent by a real process to a real run, as a terminal, kill or a closed
// pipe would.
TEST_F(PlayCommandTest, AReaderThatClosesStandardOutputEndsTheRunQuietly)
{
    // quavertell play --trace - | head -1, of a trace far longer than a pipe holds
    const std::string minute = WriteFile("minute.oda", RawArchive({{"WAVE", "minute", PlayableWav(8000, 8000 * 60)}}));
    Streams streams;
    streams.outputPipe = true;
    Started play = Start({"play", "--archive", minute, "--trace", "-", "0"}, streams);
    EXPECT_THAT(ReadLine(play), StartsWith("{"));
    close(play.out);
    play.out = -1;
    const CommandResult stopped = Wait(play);
    EXPECT_EQ(stopped.signal, SIGPIPE);
    EXPECT_EQ(stopped.err, "");
}

// A stop signal, to a run with the agent in the command's process, in a process of its own, or
// in one whose entries run free.
struct StopCase {
    int signal;
    const char* mode;  // an option of play's, or null
    const char* name;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << sigabbrev_np(c.signal) << c.name; }

class PlayStopSignalTest : public PlayCommandTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PlayStopSignalTest, KeepsWhatPlayedAsValidFilesAndEndsByTheSignal)
{
    // A short sound, then one that would play for a minute on the wall clock.
    const std::vector<uint8_t> minute = PlayableWav(8000, 8000 * 60);
    const std::string sounds = WriteFile("stop.oda", RawArchive({{"WAVE", "short", wide}, {"WAVE", "minute", minute}}));
    const std::string recording = Path("played.wav"), trace = Path("run.json");
    Streams streams;
    streams.outputPipe = true;
    // Processes the command leaves behind become this one's, so that none can hide.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::vector<std::string> command = {"play",    "--realtime", "--archive", sounds, "--out",
                                        recording, "--trace",    trace,       "0",    "1"};
    if (GetParam().mode) command.insert(command.begin() + 1, GetParam().mode);
    Started play = Start(command, streams);
    // The first result comes once the short sound has been handed to the speaker.
    EXPECT_EQ(ReadLine(play), CompletedLine(0));
    ASSERT_EQ(kill(play.pid, GetParam().signal), 0);
    const CommandResult stopped = Wait(play);

    EXPECT_EQ(stopped.signal, GetParam().signal) << stopped.err;
    // Every object process ended with the command.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a process of the command's is left";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (GetParam().signal == SIGPIPE) {
        // A reader that closed its pipe asked for nothing more: the command ends quietly.
        EXPECT_EQ(stopped.err, "");
    } else {
        EXPECT_THAT(stopped.err, HasSubstr(std::string("stopped by SIG") + sigabbrev_np(GetParam().signal) +
                                           " after 1 of 2 results"));
        EXPECT_THAT(stopped.err, HasSubstr("recorded "));
    }
    const std::vector<uint8_t> kept = ReadFile(recording);
    ASSERT_GE(kept.size(), WAV_HEADER);
    const std::vector<int16_t> samples = Samples16(kept, WAV_HEADER);
    EXPECT_EQ(WordAt(kept, 40), samples.size() * 2);
    // Every piece played until the signal, and not the rest.
    const std::vector<int16_t> whole = Concatenated({Played(wide), Played(minute)});
    ASSERT_GT(samples.size(), 0u);
    ASSERT_LT(samples.size(), whole.size());
    EXPECT_EQ(samples.size() % STREAM_PIECE_SAMPLES, 0u);
    EXPECT_EQ(samples, std::vector<int16_t>(whole.begin(), whole.begin() + samples.size()));
    const std::vector<uint8_t> traced = ReadFile(trace);
    EXPECT_THAT(std::string(traced.begin(), traced.end()), EndsWith("\n]}\n"));
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp-")));
    }
}

INSTANTIATE_TEST_SUITE_P(StopSignals, PlayStopSignalTest,
                         ::testing::Values(StopCase{SIGINT, nullptr, ""}, StopCase{SIGTERM, nullptr, ""},
                                           StopCase{SIGHUP, nullptr, ""}, StopCase{SIGPIPE, nullptr, ""},
                                           StopCase{SIGINT, "--isolate", "Isolated"},
                                           StopCase{SIGTERM, "--isolate", "Isolated"},
                                           StopCase{SIGINT, "--concurrent", "Concurrent"},
                                           StopCase{SIGTERM, "--concurrent", "Concurrent"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(sigabbrev_np(info.param.signal)) + info.param.name;
                         });

// Free-running entries against lock-step: a session whose outcome does not hang on the order of
// the objects' entries gives the same results and records the same samples. A step timed on the
// wall clock (a stop after 100 ms) may fall a piece earlier or later than on the virtual clock.
struct ConcurrentCase {
    const char* name;
    std::vector<std::string> args;  // after play and the mode's options
    const char* script;             // standard input, or null
    bool timedStep;
};

void PrintTo(const ConcurrentCase& c, std::ostream* out) { *out << c.name; }

// The lines sorted: results per command, whatever came first.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Whether `a` and `b` are the same samples but for a stretch cut at one place: what one of them
// has beyond the other's start and end runs together.
bool SameButForOneCut(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const std::vector<uint8_t>& shorter = a.size() <= b.size() ? a : b;
    const std::vector<uint8_t>& longer = a.size() <= b.size() ? b : a;
    size_t head = 0;
    while (head < shorter.size() && shorter[head] == longer[head]) ++head;
    size_t tail = 0;
    while (tail < shorter.size() && shorter[shorter.size() - 1 - tail] == longer[longer.size() - 1 - tail]) ++tail;
    return head + tail >= shorter.size();
}

class PlayConcurrentTest : public PlayCommandTest, public ::testing::WithParamInterface<ConcurrentCase> {};

TEST_P(PlayConcurrentTest, GivesTheResultsAndTheRecordingOfLockStep)
{
    const ConcurrentCase& c = GetParam();
    Streams streams;
    if (c.script) streams.input = WriteFile("steps.txt", std::vector<uint8_t>(c.script, c.script + strlen(c.script)));
    CommandResult runs[2];
    std::vector<uint8_t> recordings[2];
    for (int concurrent = 0; concurrent < 2; ++concurrent) {
        const std::string recording = Path(concurrent ? "concurrent.wav" : "lockstep.wav");
        std::vector<std::string> args = {"play", "--out", recording};
        if (concurrent) args.insert(args.end(), {"--realtime", "--concurrent"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        Started play = Start(args, streams);
        runs[concurrent] = Wait(play);
        const std::vector<uint8_t> bytes = ReadFile(recording);
        ASSERT_GT(bytes.size(), WAV_HEADER) << runs[concurrent].err;
        recordings[concurrent].assign(bytes.begin() + WAV_HEADER, bytes.end());
    }
    EXPECT_EQ(runs[1].exitStatus, runs[0].exitStatus) << runs[1].err;
    EXPECT_EQ(SortedLines(runs[1].out), SortedLines(runs[0].out));
    EXPECT_THAT(runs[0].out, HasSubstr("STATUS_COMPLETED"));
    if (c.timedStep) {
        EXPECT_TRUE(SameButForOneCut(recordings[0], recordings[1]));
        const int64_t difference = static_cast<int64_t>(recordings[1].size()) - recordings[0].size();
        EXPECT_LE(std::abs(difference), static_cast<int64_t>(2 * STREAM_PIECE_SAMPLES * 2));
    } else {
        EXPECT_EQ(recordings[1], recordings[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PlayConcurrentTest,
    ::testing::Values(
        ConcurrentCase{"EveryDemoSound", {}, nullptr, false},
        ConcurrentCase{"BusyWhilePlaying", {"-q", "--script", "-"}, "play 0 --no-wait\nplay 1\nwait\n", false},
        ConcurrentCase{
            "StopAndStartDuringASound", {"--script", "-"}, "play 0 --no-wait\nwait 100\nstop\nstart\nplay 2\n", true}),
    [](const ::testing::TestParamInfo<ConcurrentCase>& info) { return std::string(info.param.name); });

// Scripts: steps run in order against an archive of a long sound (1 s, 32 pieces) and a short one.
class PlayScriptTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "long", longSound}, {"WAVE", "short", shortSound}}));
    }

    CommandResult RunScript(const std::string& script, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args = {"play", "--archive", archive, "--script",
                                         WriteFile("steps.txt", std::vector<uint8_t>(script.begin(), script.end()))};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }

    const std::vector<uint8_t> longSound = PlayableWav(16000, 16000);
    const std::vector<uint8_t> shortSound = PlayableWav(16000, 1000);
    std::string archive;
};

struct ScriptCase {
    const char* name;
    const char* script;
    const char* results;  // standard output, exactly
    int exitStatus;
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class PlayScriptResultsTest : public PlayScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PlayScriptResultsTest, PrintsTheResultsInTheOrderTheyArrive)
{
    const CommandResult play = RunScript(GetParam().script);
    EXPECT_EQ(play.out, GetParam().results);
    EXPECT_EQ(play.exitStatus, GetParam().exitStatus) << play.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PlayScriptResultsTest,
    ::testing::Values(ScriptCase{"ACommandWhileASoundPlaysIsBusy", "play 0 --no-wait\nplay 1\nwait\n",
                                 "result agentID=2 soundIndex=1 status=3 STATUS_BUSY\n"
                                 "result agentID=2 soundIndex=0 status=1 STATUS_COMPLETED\n",
                                 1},
                      ScriptCase{"AStopCutsTheSoundOffUnansweredAndAStartTakesTheNext",
                                 "play 0 --no-wait\nwait 100\nstop\nstart\nplay 1\n",
                                 "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n", 1},
                      ScriptCase{"AStartDuringASoundCutsItOffUnansweredToo",
                                 "play 0 --no-wait\nwait 100\nstart\nplay 1\n",
                                 "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n", 1},
                      ScriptCase{"StepsThatWaitPlayInTurnAndCommentsAndBlankLinesAreSkipped",
                                 "# one after the other\n\n  play 1\n\t# and back\nplay 0\n",
                                 "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n"
                                 "result agentID=2 soundIndex=0 status=1 STATUS_COMPLETED\n",
                                 0},
                      ScriptCase{"ALinesAgentIDAndTagAreItsOwn", "play 1 --agent-id 3 --tag 9\n",
                                 "result agentID=3 soundIndex=1 status=4 STATUS_INVALID_COMMAND\n", 1},
                      ScriptCase{"ACommandSentWhileStoppedGoesAtTheStart",
                                 "stop\nplay 1 --no-wait\nwait 50\nstart\nwait\n",
                                 "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n", 0},
                      ScriptCase{"ANoWaitCommandStillGetsItsResultBeforeTheEnd", "play 1 --no-wait\n",
                                 "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n", 0},
                      ScriptCase{"EntriesByName", "play short --tag 4\nplay long\n",
                                 "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n"
                                 "result agentID=2 soundIndex=0 status=1 STATUS_COMPLETED\n",
                                 0}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST_F(PlayScriptTest, AStoppedSoundIsRecordedUpToTheStopAndTheNextOneWhole)
{
    const CommandResult play =
        RunScript("play 0 --no-wait\nwait 100\nstop\nstart\nplay 1\n", {"--out", Path("played.wav")});
    EXPECT_EQ(play.exitStatus, 1) << play.err;
    EXPECT_THAT(play.err, HasSubstr("no result for index 0: the agent was stopped"));

    const std::vector<int16_t> recorded = Samples16(ReadFile(Path("played.wav")), WAV_HEADER);
    const std::vector<int16_t> first = Played(longSound), second = Played(shortSound);
    ASSERT_GT(recorded.size(), second.size());
    const size_t cut = recorded.size() - second.size();
    // Whole pieces of the first sound, some but not all of them, then every piece of the second.
    EXPECT_EQ(cut % STREAM_PIECE_SAMPLES, 0u);
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, first.size());
    EXPECT_EQ(std::vector<int16_t>(recorded.begin(), recorded.begin() + cut),
              std::vector<int16_t>(first.begin(), first.begin() + cut));
    EXPECT_EQ(std::vector<int16_t>(recorded.begin() + cut, recorded.end()), second);
}

struct BadScriptCase {
    const char* name;
    std::string script;
    const char* message;  // after "script '<file>': "
};

void PrintTo(const BadScriptCase& c, std::ostream* out) { *out << c.name; }

class PlayBadScriptTest : public PlayScriptTest, public ::testing::WithParamInterface<BadScriptCase> {};

TEST_P(PlayBadScriptTest, IsBadUsageNamingTheLineAndNothingRuns)
{
    const CommandResult play = RunScript(GetParam().script, {"--out", Path("played.wav")});
    EXPECT_EQ(play.exitStatus, 2);
    EXPECT_THAT(play.err, HasSubstr("script '" + Path("steps.txt") + "': " + GetParam().message));
    EXPECT_THAT(play.out, IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(Path("played.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PlayBadScriptTest,
    ::testing::Values(
        BadScriptCase{"UnknownStep", "play 1\njump 3\n",
                      "line 2: unknown step 'jump' (the steps are play, wait, stop and start)"},
        BadScriptCase{"MistypedStep", "plya 1\n",
                      "line 1: unknown step 'plya' (did you mean 'play'? the steps are play, wait, stop and start)"},
        BadScriptCase{"PlayWithoutAnEntry", "\n# nothing\nplay\n", "line 3: play needs an ENTRY"},
        BadScriptCase{"NameOfNoEntry", "play 1\nplay one\n", "line 2: no entry named 'one' in "},
        BadScriptCase{"NameNearAnEntry", "play shrot\n", "line 1: no entry named 'shrot' in "},
        BadScriptCase{"IndexPast32Bits", "play 4294967296\n", "line 1: index '4294967296' is not a 32-bit"},
        BadScriptCase{"OptionWithoutItsNumber", "play 1 --tag\n", "line 1: --tag needs a 32-bit decimal number"},
        BadScriptCase{"UnknownPlayOption", "play 1 --loud\n", "line 1: '--loud' is not --agent-id N"},
        BadScriptCase{"OptionInPlaceOfTheEntry", "play --loud\n", "line 1: '--loud' is not an ENTRY"},
        BadScriptCase{"NegativeWait", "wait -5\n", "line 1: wait takes nothing or a number of milliseconds"},
        BadScriptCase{"WaitWithTwoNumbers", "wait 5 6\n", "line 1: wait takes nothing"},
        BadScriptCase{"StopWithMore", "stop now\n", "line 1: stop takes nothing after it"},
        BadScriptCase{"NulByte", std::string("play 1\0\n", 8), "line 1: the line holds a NUL byte"}),
    [](const ::testing::TestParamInfo<BadScriptCase>& info) { return std::string(info.param.name); });

TEST_F(PlayScriptTest, AScriptWithIndicesMissingOrTooLargeIsBadUsage)
{
    const CommandResult both = RunScript("play 1\n", {"0"});
    EXPECT_EQ(both.exitStatus, 2);
    EXPECT_THAT(both.err, HasSubstr("--script and ENTRY operands exclude each other"));

    const CommandResult missing = Run({"play", "--archive", archive, "--script", Path("none.txt")});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_THAT(missing.err, HasSubstr("cannot read script '" + Path("none.txt") + "'"));

    // A script is read whole, so one past a mebibyte is refused before it is read, from a file
    // or from standard input.
    const std::string huge = WriteFile("huge.txt", std::vector<uint8_t>((1 << 20) + 1, '\n'));
    const CommandResult large = Run({"play", "--archive", archive, "--script", huge});
    EXPECT_EQ(large.exitStatus, 2);
    EXPECT_THAT(large.err,
                HasSubstr("cannot read script '" + huge + "': File too large (a script holds at most 1 MiB)"));
    Streams streams;
    streams.input = huge;
    Started fromInput = Start({"play", "--archive", archive, "--script", "-"}, streams);
    const CommandResult piped = Wait(fromInput);
    EXPECT_EQ(piped.exitStatus, 2);
    EXPECT_THAT(piped.err, HasSubstr("cannot read script '-': File too large (a script holds at most 1 MiB)"));
}

TEST_F(PlayScriptTest, AScriptOnStandardInputRuns)
{
    Streams streams;
    streams.input = WriteFile("steps.txt", std::vector<uint8_t>{'p', 'l', 'a', 'y', ' ', '1', '\n'});
    Started fromInput = Start({"play", "--archive", archive, "--script", "-"}, streams);
    const CommandResult play = Wait(fromInput);
    EXPECT_EQ(play.exitStatus, 0) << play.err;
    EXPECT_EQ(play.out, "result agentID=2 soundIndex=1 status=1 STATUS_COMPLETED\n");
}

}  // namespace

namespace {

// One run with a busy command, a refusal, a stop and a start, read three ways: the result lines
// of --json, the commands with no result among them, and the trace's flows. Each command is
// matched to its result once, so all three say the same.
TEST_F(PlayCommandTest, JsonAndTheTraceTellTheSameMatchedResults)
{
    const std::string sounds =
        WriteFile("long.oda", RawArchive({{"WAVE", "long", PlayableWav(16000, 16000)}, {"MIDI", "tune", MidiFile()}}));
    const std::string script = "play 0 --no-wait\n"  // 1: plays
                               "play 0\n"            // 2: busy
                               "wait\n"
                               "play 1\n"            // 3: refused
                               "play 0 --no-wait\n"  // 4: cut off by the stop
                               "wait 100\n"
                               "stop\n"
                               "start\n"
                               "play 0\n";  // 5: plays to its end
    const std::string scriptPath = WriteFile("run.script", std::vector<uint8_t>(script.begin(), script.end()));
    const CommandResult play =
        Run({"play", "--archive", sounds, "--json", "--script", scriptPath, "--trace", Path("run.json")});
    EXPECT_EQ(play.exitStatus, 1) << play.err;

    std::vector<std::string> fromJson;
    std::istringstream lines(play.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        fromJson.push_back(std::to_string(object["soundIndex"].get<int>()) + ":" +
                           (object.contains("noResult") ? "none, " + object["noResult"].get<std::string>()
                                                        : object["statusName"].get<std::string>()));
    }
    EXPECT_EQ(fromJson, (std::vector<std::string>{"0:STATUS_BUSY", "0:STATUS_COMPLETED", "1:STATUS_INVALID_WAV",
                                                  "0:none, the agent was stopped or started again while it played",
                                                  "0:STATUS_COMPLETED"}));

    const std::vector<uint8_t> bytes = ReadFile(Path("run.json"));
    const TraceCheck check = CheckTrace(std::string(bytes.begin(), bytes.end()));
    EXPECT_THAT(check.problems, IsEmpty());
    // The flows in the order of their results: each ends at its own result slice.
    std::map<double, std::string> ends;  // result time -> the result it ends at
    std::map<double, std::string> results;
    for (const nlohmann::json& event : EventsNamed(check, "result", "X")) {
        results[event["ts"].get<double>()] = std::to_string(event["args"]["soundIndex"].get<int>()) + ":" +
                                             event["args"]["statusName"].get<std::string>();
    }
    for (const nlohmann::json& event : check.events) {
        if (event.value("ph", "") == "f") {
            ends[event["ts"].get<double>()] = results[event["ts"].get<double>()];
        }
    }
    std::vector<std::string> fromTrace;
    for (const auto& end : ends) fromTrace.push_back(end.second);
    std::vector<std::string> answered;
    for (const std::string& result : fromJson) {
        if (result.find("none") == std::string::npos) answered.push_back(result);
    }
    EXPECT_EQ(fromTrace, answered);
    EXPECT_EQ(EventsNamed(check, "process_name", "M").at(0)["args"]["name"], "quavertell play");
}

}  // namespace

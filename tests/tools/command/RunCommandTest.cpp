// `quavertell run` with the agent and a small object image of the tests' own: the lifecycle it
// takes them through, the time it runs for, and the set-up it refuses.
#include <nlohmann/json.hpp>

#include "tests/host/os/ElfPatching.h"
#include "tests/tools/command/CommandFixture.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const SPEAKER_ONLY = "Quavertell.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n";

class RunCommandTest : public CommandTest {
protected:
    std::string Table(const std::string& text) const
    {
        return WriteFile("objects.connect", std::vector<uint8_t>(text.begin(), text.end()));
    }
};

TEST_F(RunCommandTest, TakesEveryImageThroughItsLifecycleWithTheLogOnStandardError)
{
    const CommandResult run = Run({"run", "--design", "ERS-210", "--connect", Table(SPEAKER_ONLY), TEST_IMAGE_PATH});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, ContainsRegex("TestImage::OnInit\\(\\) ERS-210\n(.*\n)*TestImage::OnStart\\(\\)\n"
                                       "(.*\n)*TestImage::OnStop\\(\\)\n(.*\n)*TestImage::OnDestroy\\(\\)\n"));
}

// The command carries its own C++ library and the agent's image none; an image of a user's that
// uses the library, exceptions and streams included, has one that works all the same, loaded
// into the command's process and into an object's own.
TEST_F(RunCommandTest, AnImageThatUsesTheCppLibraryRunsInProcessAndIsolated)
{
    for (const char* mode : {"--in-process", "--isolate"}) {
        SCOPED_TRACE(mode);
        const CommandResult run = Run({"run", mode, "--connect", Table(SPEAKER_ONLY), LIBRARY_USER_PATH});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, "LibraryUser : standard output works\n");
        EXPECT_THAT(run.err, HasSubstr("LibraryUser : strings in a vector; caught: thrown inside the entry\n"));
    }
}

// An object's own design data from the command, beside the archive, and the robot's design
// under its name and its older one.
TEST_F(RunCommandTest, GivesAnObjectItsDesignDataAndTheRobotsDesign)
{
    const std::string playlist = WriteFile("playlist.txt", {'0', ' ', '2'});
    for (const char* option : {"--robot-design", "--design"}) {
        SCOPED_TRACE(option);
        const CommandResult run = Run({"run", option, "ERS-210", "--design-data", "TEST_IMAGE_DATA=" + playlist,
                                       "--connect", Table(SPEAKER_ONLY), TEST_IMAGE_PATH});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_THAT(run.err,
                    HasSubstr("TestImage::OnInit() ERS-210\nTestImage::OnInit() TEST_IMAGE_DATA 3 bytes: 0 2\n"));
    }
}

// A table that leaves the host speaker out is a speaker of the user's own, unless the run was to
// record, sound or pace what the host speaker gets: then the run says plainly that it got none,
// and a recording or a device that got nothing is a run that failed.
TEST_F(RunCommandTest, AnUnconnectedHostSpeakerIsNamedWhenItsSoundWasAskedFor)
{
    const std::string table = Table("# no connections\n");
    const std::string named = "the host speaker is not connected (no line of the connection table names "
                              "HostSpeaker.Speaker.OSoundVectorData.O), so it got no sound to ";
    struct Case {
        std::vector<std::string> options;
        std::string said;  // "" for nothing said
        int exitStatus;
    };
    const Case cases[] = {
        {{}, "", 0},
        {{"--out", Path("run.wav")}, named + "record", 1},
        {{"--device", "null"}, named + "play on the device", 1},
        {{"--realtime"}, "warning: " + named + "play in real time", 0},
    };
    for (const Case& run : cases) {
        std::vector<std::string> args = {"run", "--connect", table};
        args.insert(args.end(), run.options.begin(), run.options.end());
        args.push_back(TEST_IMAGE_PATH);
        SCOPED_TRACE(args[3 < args.size() ? 3 : 0]);
        const CommandResult result = Run(args);
        EXPECT_EQ(result.exitStatus, run.exitStatus) << result.err;
        // Every other service is warned about once; the host speaker's only as above.
        EXPECT_THAT(result.err, HasSubstr("warning: service TestImage.Out.Blob.S of object"));
        EXPECT_THAT(result.err, Not(HasSubstr("service HostSpeaker.Speaker.OSoundVectorData.O of object")));
        if (run.said.empty()) {
            EXPECT_THAT(result.err, Not(HasSubstr("the host speaker is not connected")));
        } else {
            EXPECT_THAT(result.err, HasSubstr(run.said));
        }
    }
    // Connected, nothing to say.
    const CommandResult connected =
        Run({"run", "--out", Path("run.wav"), "--connect", Table(SPEAKER_ONLY), TEST_IMAGE_PATH});
    EXPECT_THAT(connected.err, Not(HasSubstr("the host speaker is not connected")));
}

TEST_F(RunCommandTest, ForSecondsRunsThatLongOnTheRunsClockThenStops)
{
    const CommandResult run =
        Run({"run", "--for", "1.5", "--trace", Path("run.json"), "--connect", Table(SPEAKER_ONLY), TEST_IMAGE_PATH});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<uint8_t> bytes = ReadFile(Path("run.json"));
    const nlohmann::json trace = nlohmann::json::parse(bytes.begin(), bytes.end());
    int stops = 0;
    for (const auto& event : trace["traceEvents"]) {
        if (event.value("name", "") == "stop") {
            EXPECT_EQ(event["ts"], 1500000);
            ++stops;
        }
    }
    EXPECT_EQ(stops, 3);  // the agent, the speaker driver and the test image
}

// `run` records as `play` does: a plain PCM WAV file that even Python's wave module, which takes
// nothing but format tag 1, reads.
TEST_F(RunCommandTest, RecordsTheSameFormOfWavFileAsPlay)
{
    const std::vector<std::vector<std::string>> runs = {
        {"play", "-q", "--out", Path("play.wav"), "0"},
        {"run", "--for", "0.5", "--out", Path("run.wav"), "--connect", Table(SPEAKER_ONLY), TEST_IMAGE_PATH},
        {"run", "--out", Path("unbounded.wav"), "--connect", Table(SPEAKER_ONLY), TEST_IMAGE_PATH},
    };
    for (const std::vector<std::string>& args : runs) {
        const std::string& path = args[args[0] == "play" ? 3 : args[1] == "--for" ? 4 : 2];
        const CommandResult run = Run(args);
        ASSERT_EQ(run.exitStatus, 0) << path << ": " << run.err;
        const std::string read = "python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                                 "print(w.getnchannels(), w.getsampwidth(), w.getframerate())' " +
                                 path + " 2>&1";
        FILE* python = popen(read.c_str(), "r");
        ASSERT_NE(python, nullptr);
        char said[256] = {};
        const size_t got = fread(said, 1, sizeof(said) - 1, python);
        EXPECT_EQ(pclose(python), 0) << path << ": " << std::string(said, got);
        EXPECT_EQ(std::string(said, got), "1 2 16000\n") << path;
    }
}

struct RunSetUpCase {
    const char* name;
    const char* table;              // written as the table file, when not null
    std::vector<std::string> args;  // "@TABLE@" stands for the table file
    std::string message;            // "@TABLE@" stands for the table file
};

// A user's image corrupted where the dynamic loader would die of it: the run lives to say so, as
// a set-up error, and starts none of the objects.
TEST_F(RunCommandTest, ACorruptedImageIsRefusedAndTheRunSaysWhy)
{
    std::vector<uint8_t> bytes = ReadFile(TEST_IMAGE_PATH);
    elfpatch::RelocationSymbolPastTheTable(bytes);
    const std::string image = WriteFile("corrupted.image.so", bytes);
    const CommandResult run = Run({"run", "--connect", Table(SPEAKER_ONLY), image});
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("ObjectLoader: cannot load " + image + ": loaded in a child process first, it "));
    EXPECT_THAT(run.err, Not(HasSubstr("OnInit")));
}

void PrintTo(const RunSetUpCase& c, std::ostream* out) { *out << c.name; }

class RunSetUpTest : public RunCommandTest, public ::testing::WithParamInterface<RunSetUpCase> {};

TEST_P(RunSetUpTest, IsBadUsageOrSetUpAndSaysWhy)
{
    const std::string table = GetParam().table != nullptr ? Table(GetParam().table) : Path("objects.connect");
    std::vector<std::string> args = {"run"};
    for (const std::string& arg : GetParam().args) {
        args.push_back(arg == "@TABLE@" ? table : arg);
    }
    std::string message = GetParam().message;
    const size_t at = message.find("@TABLE@");
    if (at != std::string::npos) message.replace(at, 7, table);

    const CommandResult run = Run(args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_THAT(run.err, HasSubstr(message));
}

INSTANTIATE_TEST_SUITE_P(
    SetUp, RunSetUpTest,
    ::testing::Values(
        RunSetUpCase{"NoTable", nullptr, {TEST_IMAGE_PATH}, "--connect TABLE is needed"},
        RunSetUpCase{"TableThatCannotBeRead",
                     nullptr,
                     {"--connect", "@TABLE@", TEST_IMAGE_PATH},
                     "quavertell run: cannot read '@TABLE@': No such file or directory"},
        RunSetUpCase{
            "TableThatIsAFolder", nullptr, {"--connect", "/", TEST_IMAGE_PATH}, "cannot read '/': Is a directory"},
        RunSetUpCase{"TableLineNamingNoService",
                     "# the speaker\n\nQuavertell.Speaker.OSoundVectorData.S Nobody.In.Here.O\n",
                     {"--connect", "@TABLE@", TEST_IMAGE_PATH},
                     "@TABLE@:3: unknown service \"Nobody.In.Here.O\""},
        RunSetUpCase{
            "TableLineOfOneName", "TestImage.Out.Blob.S\n", {"--connect", "@TABLE@", TEST_IMAGE_PATH}, "@TABLE@:1:"},
        RunSetUpCase{
            "ImageThatIsNoImage", SPEAKER_ONLY, {"--connect", "@TABLE@", "@TABLE@"}, "@TABLE@: not an object image"},
        RunSetUpCase{"ImageGivenAsTheTable",
                     SPEAKER_ONLY,
                     {"--connect", TEST_IMAGE_PATH, "@TABLE@"},
                     std::string("--connect '") + TEST_IMAGE_PATH + "' is an object image, not a connection table"},
        RunSetUpCase{"ImageOfAnotherMetaspace",
                     SPEAKER_ONLY,
                     {"--connect", "@TABLE@", TEST_IMAGE_BAD_METASPACE_PATH},
                     TEST_IMAGE_BAD_METASPACE_PATH},
        RunSetUpCase{"TheSameImageTwice",
                     SPEAKER_ONLY,
                     {"--connect", "@TABLE@", TEST_IMAGE_PATH, TEST_IMAGE_PATH},
                     "the objects could not be set up and started"},
        RunSetUpCase{"ForThatIsNoTime",
                     SPEAKER_ONLY,
                     {"--for", "0", "--connect", "@TABLE@"},
                     "--for '0' is not a number of seconds above 0"},
        RunSetUpCase{"ForWithAUnit", SPEAKER_ONLY, {"--for", "2s", "--connect", "@TABLE@"}, "--for '2s'"}),
    [](const ::testing::TestParamInfo<RunSetUpCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Mistakes a user's controller or table can make, each of which once ended a run with exit 0 as if
// all went well: the closing report names each, with the objects and the connection, and the
// run exits 1. The controller plays sounds 0 and 1 of the demo archive, one after the other.
TEST_F(RunCommandTest, TheClosingReportNamesWhatAControllersMistakeLostAndTheRunExitsOne)
{
    const std::string controller = "Mistake.Command.TivenAgentCommand.S Quavertell.Command.TivenAgentCommand.O\n"
                                   "Quavertell.Result.TivenAgentResult.S Mistake.Result.TivenAgentResult.O\n" +
                                   std::string(SPEAKER_ONLY);
    struct Case {
        const char* mistake;
        std::string image;
        std::string table;
        std::vector<std::string> named;  // lines of the closing report
    };
    const Case cases[] = {
        {"a second observer beside the host speaker on the agent's Speaker service",
         MISTAKE_SECOND_EAR_PATH,
         controller + "Quavertell.Speaker.OSoundVectorData.S Mistake.Speaker.OSoundVectorData.O\n",
         {"quavertell run: ", " records queued on Quavertell.Speaker.OSoundVectorData.S -> "
                              "HostSpeaker.Speaker.OSoundVectorData.O dropped unsent: the observer's queue was full"}},
        {"a result record never handed back",
         MISTAKE_KEEPS_RESULT_PATH,
         controller,
         {"quavertell run: 1 record sent on Quavertell.Result.TivenAgentResult.S -> "
          "Mistake.Result.TivenAgentResult.O never handed back by mistake"}},
        {"no entry for the notify selector",
         MISTAKE_NO_NOTIFY_ENTRY_PATH,
         controller,
         {"quavertell run: 1 message to mistake dropped: it has no entry for selector 7"}},
        {"a table that leaves the agent's Speaker service out",
         MISTAKE_SECOND_EAR_PATH,
         "Mistake.Command.TivenAgentCommand.S Quavertell.Command.TivenAgentCommand.O\n"
         "Quavertell.Result.TivenAgentResult.S Mistake.Result.TivenAgentResult.O\n",
         {"quavertell run: 1 command sent to quavertell on Mistake.Command.TivenAgentCommand.S -> "
          "Quavertell.Command.TivenAgentCommand.O got no result: its Speaker service is not connected, so a sound it "
          "began could not end"}},
        {"a table that leaves the agent's Result service out",
         MISTAKE_SECOND_EAR_PATH,
         "Mistake.Command.TivenAgentCommand.S Quavertell.Command.TivenAgentCommand.O\n" + std::string(SPEAKER_ONLY),
         {"quavertell run: 1 command sent to quavertell on Mistake.Command.TivenAgentCommand.S -> "
          "Quavertell.Command.TivenAgentCommand.O got no result: its Result service is not connected"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mistake);
        const CommandResult run = Run({"run", "--out", Path("run.wav"), "--connect", Table(test.table), test.image});
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        for (const std::string& line : test.named) {
            EXPECT_THAT(run.err, HasSubstr(line));
        }
    }
    // The same controller without a mistake plays both sounds, and nothing is left to report.
    const CommandResult clean =
        Run({"run", "--connect", Table(controller), MISTAKE_SECOND_EAR_PATH, "--out", Path("clean.wav")});
    EXPECT_EQ(clean.exitStatus, 0) << clean.err;
    // Ended by --for in the middle of its first sound, it is cut off as asked: said, not a failure.
    // Without --for the same line is work left unfinished (the tables above).
    const CommandResult cut =
        Run({"run", "--for", "0.1", "--connect", Table(controller), MISTAKE_SECOND_EAR_PATH, "--out", Path("cut.wav")});
    EXPECT_EQ(cut.exitStatus, 0) << cut.err;
    EXPECT_THAT(cut.err, HasSubstr("got no result: the run ended before it answered"));
}

}  // namespace

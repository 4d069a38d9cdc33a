// `quavertell run` and `play` under a hostile hand: one stop signal during each kind of wait,
// objects of the tests' own that keep the agent talking at one instant of the clock, and objects
// that fault, exit or never return in an entry. Each must end promptly, say why, and leave no
// temporary file and no old output changed or half-written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tools/command/CommandFixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const AGENT_WITH_MISBEHAVER =
    "Quavertell.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n"
    "Quavertell.Result.TivenAgentResult.S Misbehaver.Result.TivenAgentResult.O\n"
    "Misbehaver.Command.TivenAgentCommand.S Quavertell.Command.TivenAgentCommand.O\n";

const double STOP_BOUND_SECONDS = 1.0;  // from the signal to the end of the process

double MonotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

void Pause(double seconds)
{
    const timespec wait = {static_cast<time_t>(seconds),
                           static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    nanosleep(&wait, nullptr);
}

class MisbehavingRunTest : public CommandTest {
protected:
    std::string Table(const std::string& text) const
    {
        return WriteFile("objects.connect", std::vector<uint8_t>(text.begin(), text.end()));
    }

    // Every name in the test's directory that is a temporary file of an output.
    std::vector<std::string> TemporaryFiles() const
    {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) left.push_back(name);
        }
        return left;
    }

    // A WAV file whose RIFF size is the file's, and a trace that parses as JSON with its events.
    void ExpectValidOutputs(const std::string& recording, const std::string& trace) const
    {
        const std::vector<uint8_t> wav = ReadFile(recording);
        ASSERT_GE(wav.size(), 44u) << recording;
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(WordAt(wav, 4), wav.size() - 8);
        const std::vector<uint8_t> json = ReadFile(trace);
        const nlohmann::json parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << trace;
        EXPECT_TRUE(parsed.contains("traceEvents"));
    }
};

// --- One stop signal, whatever the run is waiting for

struct StopCase {
    const char* name;
    std::vector<std::string> args;  // "@DIR/" starts a name in the test's directory
    bool endlessInput;              // standard input a pipe that never ends
    bool fifoOut;                   // @DIR/out.wav a FIFO nobody reads
    int signal;
    const char* said;  // on standard error
    bool outputsKept;  // @DIR/out.wav and @DIR/out.json are written
};
void PrintTo(const StopCase& test, std::ostream* out) { *out << test.name; }

class StopDuringWaitTest : public MisbehavingRunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuringWaitTest, EndsWithinASecondByTheSignalKeepingTheOutputs)
{
    const StopCase& stop = GetParam();
    const std::string script = "play 0 --no-wait\nwait 100000\n";
    WriteFile("wait.script", std::vector<uint8_t>(script.begin(), script.end()));
    Table(AGENT_WITH_MISBEHAVER);
    auto inDirectory = [this](std::string text) {
        for (size_t at; (at = text.find("@DIR/")) != std::string::npos;) text.replace(at, 5, Path(""));
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : stop.args) args.push_back(inDirectory(arg));
    Streams streams;
    int endless = -1;
    if (stop.endlessInput) {
        // Held open for reading and writing here, so that the command's end of it never ends.
        ASSERT_EQ(mkfifo(Path("input").c_str(), 0600), 0);
        endless = open(Path("input").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(endless, 0);
        streams.input = Path("input");
    }
    if (stop.fifoOut) {
        ASSERT_EQ(mkfifo(Path("out.wav").c_str(), 0600), 0);
    }

    Started command = Start(args, streams);
    Pause(1.0);  // well into its wait
    const double sent = MonotonicSeconds();
    ASSERT_EQ(kill(command.pid, stop.signal), 0);
    const CommandResult result = Wait(command);
    const double took = MonotonicSeconds() - sent;
    if (endless >= 0) close(endless);

    EXPECT_EQ(result.signal, stop.signal) << result.err;
    EXPECT_LT(took, STOP_BOUND_SECONDS);
    EXPECT_THAT(result.err, HasSubstr(inDirectory(stop.said)));
    EXPECT_THAT(TemporaryFiles(), ::testing::IsEmpty());
    if (stop.outputsKept) ExpectValidOutputs(Path("out.wav"), Path("out.json"));
    if (stop.fifoOut) {
        struct stat info;
        ASSERT_EQ(stat(Path("out.wav").c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is left in place";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StopDuringWaitTest,
    ::testing::Values(StopCase{"RealTimeRunForLong",
                               {"run", "--realtime", "--for", "100", "--out", "@DIR/out.wav", "--trace",
                                "@DIR/out.json", "--connect", "@DIR/objects.connect", MISBEHAVER_SEND_TWICE_PATH},
                               false,
                               false,
                               SIGINT,
                               "stopped by SIGINT; what played until then is kept",
                               true},
                      StopCase{"RealTimeScriptWait",
                               {"play", "--realtime", "--script", "@DIR/wait.script", "--out", "@DIR/out.wav",
                                "--trace", "@DIR/out.json"},
                               false,
                               false,
                               SIGTERM,
                               "stopped by SIGTERM after ",
                               true},
                      StopCase{"FifoWithoutReader",
                               {"play", "-q", "--out", "@DIR/out.wav", "0"},
                               false,
                               true,
                               SIGHUP,
                               "cannot write '@DIR/out.wav': stopped by SIGHUP while waiting for a reader",
                               false},
                      StopCase{"ScriptFromEndlessInput",
                               {"play", "--script", "-", "--out", "@DIR/out.wav", "--trace", "@DIR/out.json"},
                               true,
                               false,
                               SIGINT,
                               "cannot read script '-': stopped by SIGINT while reading standard input",
                               false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// --- Loops at one instant

struct LoopCase {
    const char* name;
    const char* image;
    const char* member;  // a delivery the report names besides the agent's ready
    bool realTime;
};
void PrintTo(const LoopCase& test, std::ostream* out) { *out << test.name; }

class LoopTest : public MisbehavingRunTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTest, IsStoppedAtTheLimitNamingItsObjectsAndFails)
{
    const LoopCase& loop = GetParam();
    std::vector<std::string> args = {"run",
                                     "--for",
                                     "5",
                                     "--loop-limit",
                                     "2000",
                                     "--out",
                                     Path("out.wav"),
                                     "--trace",
                                     Path("out.json"),
                                     "--connect",
                                     Table(AGENT_WITH_MISBEHAVER),
                                     loop.image};
    if (loop.realTime) args.push_back("--realtime");
    const CommandResult run = Run(args);

    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("MessageRuntime: 2000 messages delivered without the clock moving, in a loop: "));
    EXPECT_THAT(run.err, HasSubstr("quavertell to Misbehaver selector 5"));
    EXPECT_THAT(run.err, HasSubstr(loop.member));
    EXPECT_THAT(run.err, HasSubstr("quavertell run: the run was stopped: its objects exchanged messages in a loop"));
    ExpectValidOutputs(Path("out.wav"), Path("out.json"));
    EXPECT_THAT(TemporaryFiles(), ::testing::IsEmpty());
}

// A limit below what start-up delivers stops start-up itself: the line names only deliveries
// that were made, fits in a line of the log, and is said once though the run still delivers
// its stop and destroy events.
TEST_F(MisbehavingRunTest, ALoopIsSaidOnceInOneWholeLine)
{
    for (const char* limit : {"1", "2", "12"}) {
        SCOPED_TRACE(limit);
        const CommandResult run = Run({"play", "--loop-limit", limit, "0"});
        EXPECT_EQ(run.exitStatus, 1) << run.err;
        std::istringstream lines(run.err);
        std::vector<std::string> said;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("without the clock moving, in a loop: ") != std::string::npos &&
                line.find("MessageRuntime: ") != std::string::npos) {
                said.push_back(line);
            }
        }
        ASSERT_EQ(said.size(), 1u) << run.err;
        EXPECT_THAT(said[0], Not(HasSubstr(" to  selector")));
        EXPECT_THAT(said[0], ::testing::EndsWith(" queued"));
    }
}

INSTANTIATE_TEST_SUITE_P(Objects, LoopTest,
                         ::testing::Values(LoopCase{"SendingWheneverReady", MISBEHAVER_SEND_ALWAYS_PATH,
                                                    "Misbehaver to quavertell selector", false},
                                           LoopCase{"ResendingOnBusy", MISBEHAVER_RESEND_ON_BUSY_PATH,
                                                    "quavertell to Misbehaver selector 7", false},
                                           LoopCase{"ResendingOnBusyInRealTime", MISBEHAVER_RESEND_ON_BUSY_PATH,
                                                    "quavertell to Misbehaver selector 7", true}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// The well-behaved twin runs its time out, and the default limit is not reached by it.
TEST_F(MisbehavingRunTest, TheSameObjectsWithoutTheLoopRunTheirTime)
{
    const CommandResult run =
        Run({"run", "--for", "2", "--connect", Table(AGENT_WITH_MISBEHAVER), MISBEHAVER_SEND_TWICE_PATH});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("loop")));
}

// A stop during a loop the limit would not end for a long time still ends the run.
TEST_F(MisbehavingRunTest, AStopSignalEndsALoopThatTheLimitWouldNot)
{
    Started run = Start({"run", "--in-process", "--realtime", "--loop-limit", "1000000000000", "--connect",
                         Table(AGENT_WITH_MISBEHAVER), MISBEHAVER_SEND_ALWAYS_PATH},
                        Streams());
    Pause(1.0);
    const double sent = MonotonicSeconds();
    ASSERT_EQ(kill(run.pid, SIGINT), 0);
    const CommandResult stopped = Wait(run);
    EXPECT_EQ(stopped.signal, SIGINT) << stopped.err;
    EXPECT_LT(MonotonicSeconds() - sent, STOP_BOUND_SECONDS);
}

// --- Faults in an entry

struct FaultCase {
    const char* name;
    const char* image;
    const char* reason;
    int signal;      // that ends the command, or 0
    int exitStatus;  // when no signal does
};
void PrintTo(const FaultCase& test, std::ostream* out) { *out << test.name; }

class FaultTest : public MisbehavingRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, IsSaidInOneLineAndLeavesTheOldOutputsAlone)
{
    const FaultCase& fault = GetParam();
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteFile("out.wav", old);
    WriteFile("out.json", old);
    // In the command's own process, where the fault cannot be survived, only said.
    const CommandResult run =
        Run({"run", "--in-process", "--for", "1", "--entry-timeout", "0.5", "--out", Path("out.wav"), "--trace",
             Path("out.json"), "--connect", Table(AGENT_WITH_MISBEHAVER), fault.image});

    EXPECT_EQ(run.signal, fault.signal) << run.err;
    if (fault.signal == 0) {
        EXPECT_EQ(run.exitStatus, fault.exitStatus) << run.err;
    }
    EXPECT_THAT(run.err,
                HasSubstr(std::string("quavertell run: object Misbehaver failed in its entry for selector 5: ") +
                          fault.reason + "\n"));
    EXPECT_EQ(ReadFile(Path("out.wav")), old);
    EXPECT_EQ(ReadFile(Path("out.json")), old);
    EXPECT_THAT(TemporaryFiles(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Objects, FaultTest,
                         ::testing::Values(FaultCase{"NullPointer", MISBEHAVER_NULL_POINTER_PATH,
                                                     "SIGSEGV (invalid memory reference)", SIGSEGV, 0},
                                           FaultCase{"Abort", MISBEHAVER_ABORT_PATH, "SIGABRT (aborted)", SIGABRT, 0},
                                           FaultCase{"Exit3", MISBEHAVER_EXIT_3_PATH, "it called exit(3)", 0, 1},
                                           FaultCase{"EndlessLoop", MISBEHAVER_SPIN_PATH,
                                                     "still running after 0.5 s of wall time", 0, 1}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// --- Records guarded while a receiver holds them

const char* const PIECE_WRITER_TO_SPEAKER =
    "PieceWriter.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n";

struct GuardCase {
    const char* name;
    const char* image;
    bool guarded;
    int exitStatus;
    const char* report;  // the object's report, or null when there is none
};
void PrintTo(const GuardCase& test, std::ostream* out) { *out << test.name; }

class GuardTest : public MisbehavingRunTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTest, AWriteToARecordStillHeldEndsTheWriterNamingTheRecordAndItsHolder)
{
    const GuardCase& test = GetParam();
    std::vector<std::string> args = {
        "run", "--for", "1", "--out", Path("out.wav"), "--connect", Table(PIECE_WRITER_TO_SPEAKER)};
    if (test.guarded) args.push_back("--guard-records");
    args.push_back(test.image);
    const CommandResult run = Run(args);

    EXPECT_EQ(run.exitStatus, test.exitStatus) << run.err;
    if (test.report) {
        EXPECT_THAT(run.err, ::testing::MatchesRegex(std::string(".*HostPlatform: object [0-9]+ \\(PieceWriter\\) ") +
                                                     test.report + "; it is treated as destroyed\n.*"));
        // The speaker was connected until the writer failed: the run says the failure, not a table line missing.
        EXPECT_THAT(run.err, Not(HasSubstr("is not connected")));
    } else {
        EXPECT_THAT(run.err, Not(HasSubstr("HostPlatform:")));
        EXPECT_THAT(run.err, HasSubstr("recorded 0.26 s to"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, GuardTest,
    ::testing::Values(
        // Writes only into records handed back, each of the two used four times over: never stopped.
        GuardCase{"FreeRecordsGuarded", PIECE_WRITER_FREE_RECORDS_PATH, true, 0, nullptr},
        GuardCase{"HeldRecordGuarded", PIECE_WRITER_HELD_RECORD_PATH, true, 1,
                  "wrote to region [0-9]+ at byte 256 in its entry for selector 5, a record it sent that "
                  "object [0-9]+ \\(HostSpeaker\\) still holds"},
        // Unguarded, the write goes by unseen and changes what the speaker plays.
        GuardCase{"HeldRecordUnguarded", PIECE_WRITER_HELD_RECORD_PATH, false, 0, nullptr}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST_F(MisbehavingRunTest, TheAgentPlaysTheSameWithItsRecordsGuarded)
{
    const CommandResult plain = Run({"play", "--out", Path("plain.wav"), "--trace", Path("plain.json"), "0", "1", "4"});
    const CommandResult guarded = Run({"play", "--isolate", "--guard-records", "--out", Path("guarded.wav"), "--trace",
                                       Path("guarded.json"), "0", "1", "4"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_EQ(guarded.exitStatus, 0) << guarded.err;
    EXPECT_EQ(guarded.out, plain.out);
    EXPECT_EQ(ReadFile(Path("guarded.wav")), ReadFile(Path("plain.wav")));
    EXPECT_EQ(ReadFile(Path("guarded.json")), ReadFile(Path("plain.json")));
}

TEST_F(MisbehavingRunTest, GuardedRecordsNeedProcessesOfTheirOwn)
{
    const CommandResult run = Run({"play", "--guard-records", "0"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_THAT(run.err,
                HasSubstr("--guard-records guards records between processes of their own; it needs --isolate"));
}

}  // namespace

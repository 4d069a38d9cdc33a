// Objects in processes of their own: an isolated session is the same as an in-process one,
// delivery by delivery; an object whose process fails is reported once and lost alone; and
// nothing of the processes is left after a session. The fault and leak tests run a second time
// with the entries running free (concurrent.), on the wall clock.
#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/objects/PlaySession.h"
#include "tests/agent/AgentRun.h"
#include "tests/endtoend/FuzzInputRun.h"

namespace {

// Set to 1 for the run whose objects' entries run free.
const char* const CONCURRENT_RUNS_VARIABLE = "QUAVERTELL_TEST_CONCURRENT";

// Each image in a process of its own; running free when the run is the concurrent one.
void Isolate(HostSettings& host, bool concurrent = false)
{
    const char* variable = getenv(CONCURRENT_RUNS_VARIABLE);
    host.isolate = true;
    host.concurrent = concurrent || (variable != nullptr && strcmp(variable, "1") == 0);
    if (host.concurrent) host.clock = CLOCK_WALL;
}

// Every delivery as text: when, to whom, and every byte of the message.
class DeliveryRecord : public DeliveryListener {
public:
    void Delivering(int64_t time, const OServiceEntry& target, const void* message, uint32_t size) override
    {
        std::ostringstream line;
        line << time << " " << target.oid << ":" << target.selector << " ";
        const uint8_t* bytes = static_cast<const uint8_t*>(message);
        for (uint32_t i = 0; i < size; ++i) line << std::hex << static_cast<int>(bytes[i]) << ",";
        lines.push_back(line.str());
    }
    void Delivered(int64_t time, const OServiceEntry& target) override
    {
        lines.push_back("ended " + std::to_string(time) + " " + std::to_string(target.oid));
    }
    std::vector<std::string> lines;
};

// What a session did, to compare one way of running it with the other.
struct SessionAccount {
    std::vector<std::string> deliveries;
    std::vector<std::string> log;
    std::vector<TivenAgentResult> results;
    uint64_t piecesPlayed;
    std::vector<std::string> records;  // each record received, with its bytes
};

// Plays a scripted session: sounds, a command while one plays, a stop and start of the agent
// in the middle of a sound (the controller then waits on for the result that never comes), and a
// failing OPENR call.
SessionAccount PlayScripted(bool isolate)
{
    TempFile archive(StandardArchive());
    PlaySettings settings = AgentSettings(archive.Path());
    settings.host.isolate = isolate;
    FaultRule rule;
    std::string error;
    EXPECT_EQ(ParseFaultRule("NewSoundVectorData@2", &rule, &error), oSUCCESS) << error;
    settings.faults.push_back(rule);
    DeliveryRecord record;
    SessionAccount account;
    {
        AgentRun run(settings);
        run.session.Events().Subscribe(record);
        EXPECT_EQ(run.session.Start(), oSUCCESS);
        EXPECT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, {SOUND_8BIT, SOUND_16BIT, 7}, 5, RUN_DEADLINE));
        run.session.SendCommand(AGENT_ID_SOUND, SOUND_8BIT, 6);
        run.session.SendCommand(AGENT_ID_SOUND, SOUND_16BIT, 7);
        run.session.Platform().Runtime().RunFor(40000);
        EXPECT_EQ(run.session.StopAgent(), oSUCCESS);
        EXPECT_EQ(run.session.StartAgent(), oSUCCESS);
        run.RunIdle();
        EXPECT_EQ(run.session.Destroy(), oSUCCESS);
        account.log = run.log.Texts();
        account.results = run.Results();
        account.piecesPlayed = run.session.Speaker().PiecesQueuedEver();
        run.session.Events().Unsubscribe(record);
    }
    account.deliveries = record.lines;
    return account;
}

TEST(Isolation, ASessionIsTheSameDeliveryByDeliveryAsInProcess)
{
    const SessionAccount inProcess = PlayScripted(false);
    const SessionAccount isolated = PlayScripted(true);
    ASSERT_GT(inProcess.deliveries.size(), 100u);
    EXPECT_EQ(isolated.deliveries, inProcess.deliveries);
    EXPECT_EQ(isolated.log, inProcess.log);
    EXPECT_EQ(isolated.results, inProcess.results);
    EXPECT_EQ(isolated.piecesPlayed, inProcess.piecesPlayed);
}

// With one processor for the command and its object processes, the channel never polls: every
// packet is a futex wake-up, and the session is still the same.
TEST(Isolation, ASessionOnOneProcessorIsTheSame)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const SessionAccount isolated = PlayScripted(true);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    const SessionAccount inProcess = PlayScripted(false);
    EXPECT_EQ(isolated.deliveries, inProcess.deliveries);
    EXPECT_EQ(isolated.log, inProcess.log);
    EXPECT_EQ(isolated.results, inProcess.results);
    EXPECT_EQ(isolated.piecesPlayed, inProcess.piecesPlayed);
}

// --- Faults stay in their object.

struct FaultCase {
    const char* name;
    const char* image;
    bool connected;      // its Result observer is in the table (not when it dies before it registers)
    const char* reason;  // how the report goes on after the object's name
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const char* const FAULTY_TABLE_LINE = "Quavertell.Result.TivenAgentResult.S Faulty.Result.TivenAgentResult.O\n";

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, OnlyTheFaultyObjectIsLostAndTheReportNamesIt)
{
    const FaultCase& c = GetParam();
    TempFile archive(StandardArchive());
    const std::string table = PlayConnectionTable() + (c.connected ? FAULTY_TABLE_LINE : "");
    TempFile tableFile(fixtures::Bytes(table.begin(), table.end()));
    PlaySettings settings = AgentSettings(archive.Path());
    Isolate(settings.host);
    settings.host.entryTimeout = 300000;     // the endless loop is ended after 0.3 s of wall time
    settings.host.objectMemory = 64u << 20;  // where the endless allocation is refused
    settings.otherImages = {c.image};
    settings.connectionTablePath = tableFile.Path();

    AgentRun run(settings);
    ASSERT_EQ(run.session.Start(), oSUCCESS) << testing::PrintToString(run.log.Texts());
    EXPECT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, {SOUND_8BIT, SOUND_16BIT}, 1, RUN_DEADLINE));
    EXPECT_EQ(run.session.Destroy(), oSUCCESS);

    const TivenAgentResult first = {AGENT_ID_SOUND, SOUND_8BIT, STATUS_COMPLETED, 0};
    const TivenAgentResult second = {AGENT_ID_SOUND, SOUND_16BIT, STATUS_COMPLETED, 0};
    EXPECT_EQ(run.Results(), (std::vector<TivenAgentResult>{first, second}));
    // One line, the report, and nothing else: no message sent into the void after it.
    const std::string report =
        std::string("HostPlatform: object 2 (faulty) ") + c.reason + "; it is treated as destroyed";
    EXPECT_EQ(run.log.Texts(), (std::vector<std::string>{report}));
    ASSERT_EQ(run.session.ObjectFailures().size(), 1u);
    EXPECT_EQ(run.session.ObjectFailures()[0].name, "faulty");
    EXPECT_EQ(run.session.ObjectFailures()[0].reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    testing::Values(FaultCase{"NullInNotify", FAULTY_NULL_IN_NOTIFY_PATH, true,
                              "was killed by signal 11 (Segmentation fault) in its entry for selector 5"},
                    FaultCase{"NullInInit", FAULTY_NULL_IN_INIT_PATH, false,
                              "was killed by signal 11 (Segmentation fault) in its entry for selector 0"},
                    FaultCase{"NullInStart", FAULTY_NULL_IN_START_PATH, true,
                              "was killed by signal 11 (Segmentation fault) in its entry for selector 1"},
                    FaultCase{"ExitInNotify", FAULTY_EXIT_IN_NOTIFY_PATH, true,
                              "exited with status 3 in its entry for selector 5"},
                    FaultCase{"EndlessLoop", FAULTY_LOOP_IN_NOTIFY_PATH, true,
                              "timed out in its entry for selector 5 (still in it after 0.3 s)"},
                    FaultCase{"EndlessLoopOfCalls", FAULTY_CALL_LOOP_IN_NOTIFY_PATH, true,
                              "timed out in its entry for selector 5 (still in it after 0.3 s)"},
                    FaultCase{"EndlessAllocation", FAULTY_ALLOCATE_IN_NOTIFY_PATH, true,
                              "was killed by signal 11 (Segmentation fault) in its entry for selector 5"},
                    FaultCase{"StrayWrite", FAULTY_STRAY_WRITE_PATH, true,
                              "was killed by signal 11 (Segmentation fault) in its entry for selector 5"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// --- Lock-step order.

// An object that reads a piece after handing it back works in lock-step and is caught out once
// the agent runs beside it. Handing itself back early, it gets its next piece while it still
// runs, and waits on: every piece comes, once.
struct OrderCase {
    const char* name;
    const char* image;
    bool concurrent;
    bool changes;  // pieces change under its feet
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class LockStepOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(LockStepOrderTest, APieceReadAfterItsHandBackChangesOnlyWhenEntriesRunFree)
{
    TempFile archive(StandardArchive());
    const std::string table = std::string(AGENT_SERVICE_SPEAKER) + " LateReader.Speaker.OSoundVectorData.O\n" +
                              AGENT_SERVICE_RESULT + " " + HOST_CONTROLLER_RESULT_SERVICE + "\n" +
                              HOST_CONTROLLER_COMMAND_SERVICE + " " + AGENT_SERVICE_COMMAND + "\n";
    TempFile tableFile(fixtures::Bytes(table.begin(), table.end()));
    PlaySettings settings = AgentSettings(archive.Path());
    Isolate(settings.host, GetParam().concurrent);
    settings.otherImages = {GetParam().image};
    settings.connectionTablePath = tableFile.Path();
    AgentRun run(settings);
    ASSERT_EQ(run.session.Start(), oSUCCESS) << testing::PrintToString(run.log.Texts());
    const std::vector<int32_t> sounds(8, SOUND_8BIT);
    EXPECT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, sounds, 1, RUN_DEADLINE));
    EXPECT_EQ(run.session.Destroy(), oSUCCESS);
    EXPECT_EQ(run.Results().size(), sounds.size());

    int changed = -1, pieces = -1;
    for (const std::string& line : run.log.Texts()) {
        sscanf(line.c_str(), "LateReader : %d of %d pieces changed", &changed, &pieces);
    }
    EXPECT_EQ(pieces, static_cast<int>(sounds.size()) * SOUND_8BIT_PIECES);
    if (GetParam().changes) {
        EXPECT_GT(changed, 0);
    } else {
        EXPECT_EQ(changed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LockStepOrderTest,
                         testing::Values(OrderCase{"LockStep", LATE_READER_PATH, false, false},
                                         OrderCase{"Concurrent", LATE_READER_PATH, true, true},
                                         OrderCase{"EndsEarlyLockStep", LATE_READER_ENDS_EARLY_PATH, false, false},
                                         OrderCase{"EndsEarlyConcurrent", LATE_READER_ENDS_EARLY_PATH, true, true}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Free-running entries asked for where they cannot be (in the host's process, or on the virtual
// clock, which cannot wait for an entry running elsewhere): the run says so and goes in lock-step.
TEST(Isolation, FreeRunningEntriesWithoutProcessesOrWallClockGoInLockStepAndSaySo)
{
    struct Case {
        bool isolate;
        ClockMode clock;
    };
    for (const Case& c : {Case{false, CLOCK_WALL}, Case{true, CLOCK_VIRTUAL}}) {
        SCOPED_TRACE(c.isolate ? "isolated, virtual clock" : "in-process, wall clock");
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(archive.Path());
        settings.host.isolate = c.isolate;
        settings.host.concurrent = true;
        settings.host.clock = c.clock;
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);
        EXPECT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, {SOUND_8BIT}, 1, RUN_DEADLINE));
        EXPECT_EQ(run.session.Destroy(), oSUCCESS);
        EXPECT_EQ(run.Results(), (std::vector<TivenAgentResult>{{AGENT_ID_SOUND, SOUND_8BIT, STATUS_COMPLETED, 0}}));
        EXPECT_EQ(run.log.Texts(), (std::vector<std::string>{
                                       "HostPlatform: entries run concurrently only in processes of their own and on "
                                       "the wall clock; this run goes in lock-step"}));
    }
}

// --- Nothing is left.

int OpenDescriptors()
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (folder && readdir(folder)) ++count;
    if (folder) closedir(folder);
    return count;
}

int RegionMappings()
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) count += line.find("quavertell region") != std::string::npos;
    return count;
}

TEST(Isolation, NoProcessDescriptorOrMappingIsLeftAfterSessions)
{
    const int descriptors = OpenDescriptors();
    for (const char* image : {FAULTY_NULL_IN_NOTIFY_PATH, FAULTY_EXIT_IN_NOTIFY_PATH}) {
        TempFile archive(StandardArchive());
        const std::string table = PlayConnectionTable() + FAULTY_TABLE_LINE;
        TempFile tableFile(fixtures::Bytes(table.begin(), table.end()));
        PlaySettings settings = AgentSettings(archive.Path());
        Isolate(settings.host);
        settings.otherImages = {image};
        settings.connectionTablePath = tableFile.Path();
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);
        EXPECT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, {SOUND_8BIT}, 1, RUN_DEADLINE));
        EXPECT_GT(RegionMappings(), 0);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(RegionMappings(), 0);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "a child process is left";
}

// --- The whole-agent fuzz target's inputs, played through the host with the agent's image

SessionAccount PlayFuzzInput(const std::vector<uint8_t>& input, FuzzInputWay way)
{
    DeliveryRecord deliveries;
    const FuzzInputRun run = PlayFuzzInput(input, way, deliveries);
    return SessionAccount{deliveries.lines, run.log, {}, 0, run.records};
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The files of the folders, by name. Through std::filesystem, which reads folders with 64-bit
// inode numbers on 32-bit CPUs too, where readdir gives up on a large file system's.
std::vector<std::string> FilesIn(const std::vector<std::string>& folders)
{
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.is_regular_file(error) && entry.path().filename() != "stamp") files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Isolation, TheAgentFuzzTargetsInputsGiveTheSameSessionEachWay)
{
    const std::vector<std::string> inputs = FilesIn({AGENT_FUZZ_SEEDS, AGENT_FUZZ_REGRESSIONS});
    ASSERT_GE(inputs.size(), 10u);
    size_t records = 0, logLines = 0;  // what the comparisons held, over every input
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> input = FileBytes(path);
        const SessionAccount inProcess = PlayFuzzInput(input, FUZZ_INPUT_IN_PROCESS);
        ASSERT_GT(inProcess.deliveries.size(), 20u);
        records += inProcess.records.size();
        logLines += inProcess.log.size();
        for (FuzzInputWay way : {FUZZ_INPUT_ISOLATED, FUZZ_INPUT_GUARDED}) {
            const SessionAccount other = PlayFuzzInput(input, way);
            EXPECT_EQ(other.deliveries, inProcess.deliveries);
            EXPECT_EQ(other.log, inProcess.log);
            EXPECT_EQ(other.records, inProcess.records);
        }
    }
    EXPECT_GT(records, 100u);
    EXPECT_GT(logLines, 0u);
}

}  // namespace

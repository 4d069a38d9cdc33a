// One run of the agent's object image on the host platform for the agent's tests.
#include "tests/agent/AgentRun.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Tests index this table from 0 to 2 and compare each selector with the registered entry, so a
// service renamed or moved in the image must change here too.
const AgentService AGENT_SERVICES[3] = {
    {"Quavertell.Speaker.OSoundVectorData.S", 4},
    {"Quavertell.Result.TivenAgentResult.S", 5},
    {"Quavertell.Command.TivenAgentCommand.O", 8},
};

fixtures::Bytes StandardArchive()
{
    const uint32_t wave = ODA_TYPE_WAVE;
    // Entry order gives the indices SOUND_8BIT and SOUND_16BIT. The first sound has 4 * 256 + 100
    // = 1124 bytes, so its fifth piece holds 100 and is padded; the second fills two pieces of
    // 1024 exactly.
    return fixtures::ArchiveBuilder()
        .Entry(wave, "eight", fixtures::Wav(8000, 8, fixtures::Ramp(4 * 256 + 100)))
        .Entry(wave, "sixteen", fixtures::Wav(16000, 16, fixtures::Ramp(2 * 1024, 0x40)))
        .Build();
}

TempFile::TempFile(const fixtures::Bytes& bytes)
{
    // Unique across the test processes that CTest runs side by side.
    static int made = 0;
    path_ = testing::TempDir() + "quavertell-agent-" + std::to_string(getpid()) + "-" + std::to_string(++made) + ".oda";
    FILE* file = fopen(path_.c_str(), "wb");
    // The null test comes first, so fwrite never gets a null file. ADD_FAILURE lets the
    // constructor go on, where a fatal assertion could not be used.
    if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path_;
    }
    if (file != nullptr) fclose(file);
}

TempFile::~TempFile() { remove(path_.c_str()); }

bool IsolatedRuns()
{
    const char* isolated = getenv(ISOLATED_RUNS_VARIABLE);
    // "guarded" implies isolated, since the records are guarded in the image's own process; unset
    // or any other value means neither.
    return isolated != nullptr && (strcmp(isolated, "1") == 0 || GuardedRuns());
}

bool GuardedRuns()
{
    const char* isolated = getenv(ISOLATED_RUNS_VARIABLE);
    return isolated != nullptr && strcmp(isolated, "guarded") == 0;
}

PlaySettings AgentSettings(const std::string& archivePath)
{
    PlaySettings settings;
    settings.imagePath = QUAVERTELL_IMAGE_PATH;
    settings.archivePath = archivePath;
    settings.host.isolate = IsolatedRuns();
    settings.host.guardRecords = GuardedRuns();
    return settings;
}

void AgentRun::RunIdle()
{
    session.RunUntil([] { return false; }, RUN_DEADLINE);
}

void AgentRun::AssertResultReady()
{
    HostController& controller = session.Controller();
    // The assert runs under the controller's OID, and RunIdle then delivers what it releases, so
    // Results() is current on return.
    session.Platform().Runtime().RunAs(controller.GetOID(), [&] { controller.AssertResultReady(); });
    RunIdle();
}

std::vector<TivenAgentResult> AgentRun::Results()
{
    std::vector<TivenAgentResult> results;
    for (const ReceivedResult& received : session.Controller().Results()) {
        results.push_back(received.result);
    }
    return results;
}

OStatus AgentRun::FindAgentService(int index, OServiceEntry* entry)
{
    return session.Platform().Services().FindService(AGENT_SERVICES[index].name, entry);
}

// Comparing reserved too makes every expected result list also check that word.
bool operator==(const TivenAgentResult& a, const TivenAgentResult& b)
{
    return a.agentID == b.agentID && a.soundIndex == b.soundIndex && a.status == b.status && a.reserved == b.reserved;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the record's namespace.
void PrintTo(const TivenAgentResult& result, std::ostream* out)
{
    *out << "{agentID " << result.agentID << ", soundIndex " << result.soundIndex << ", status " << result.status
         << ", reserved " << result.reserved << "}";
}

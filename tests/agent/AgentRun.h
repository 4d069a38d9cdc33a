// One run of the agent's object image on the host platform for the agent's tests: the image,
// the speaker driver and the controller in a PlaySession on the virtual clock, with every log
// line captured and the sound archive in a temporary file.
#ifndef TESTS_AGENT_AGENTRUN_H
#define TESTS_AGENT_AGENTRUN_H

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/objects/PlaySession.h"
#include "tests/sounddata/SoundFixtures.h"

typedef std::vector<std::string> Lines;

// Runtime time (microseconds) by which every run of these tests has long finished.
const int64_t RUN_DEADLINE = 60 * 1000000LL;

// The sounds of StandardArchive(), by index.
const int32_t SOUND_8BIT = 0;  // 8000 Hz 8-bit, 5 pieces of 256 bytes
const int SOUND_8BIT_PIECES = 5;
const int32_t SOUND_16BIT = 1;  // 16000 Hz 16-bit, 2 pieces of 1024 bytes
const int32_t ARCHIVE_SOUNDS = 2;

fixtures::Bytes StandardArchive();

// A file in the tests' temporary directory holding the given bytes; removed with the object.
class TempFile {
public:
    explicit TempFile(const fixtures::Bytes& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The programs that run every agent session both ways are registered more than once; with this
// variable set to 1 each image runs in a process of its own, and to "guarded" the records each
// sends are guarded there as well (HostSettings::guardRecords): every expectation stays the same.
const char* const ISOLATED_RUNS_VARIABLE = "QUAVERTELL_TEST_ISOLATED";
bool IsolatedRuns();
bool GuardedRuns();

// Settings for a run of the built image that maps the archive at `archivePath` (empty: the
// design data hold no archive), with the host's defaults otherwise, isolated and guarded as IsolatedRuns()
// and GuardedRuns() say.
PlaySettings AgentSettings(const std::string& archivePath);

class AgentRun {
public:
    explicit AgentRun(const PlaySettings& settings) : session(settings, log) {}

    // Delivers every message and fires every timer until nothing is left.
    void RunIdle();
    // Asserts ready on the controller's Result observer, as the controller itself would.
    void AssertResultReady();

    Lines AgentLines() const { return log.TextsFrom(session.AgentOID()); }
    std::vector<TivenAgentResult> Results();  // what the controller received, in order
    // The three service entries, as the agent's names find them; oNOT_FOUND where one is gone.
    OStatus FindAgentService(int index, OServiceEntry* entry);

    CaptureLogSink log;  // first: the session writes into it until its end
    PlaySession session;
};

// The agent's service names with the selector each is registered at, in registration order.
struct AgentService {
    const char* name;
    int32_t selector;
};
extern const AgentService AGENT_SERVICES[3];

bool operator==(const TivenAgentResult& a, const TivenAgentResult& b);
void PrintTo(const TivenAgentResult& result, std::ostream* out);

#endif

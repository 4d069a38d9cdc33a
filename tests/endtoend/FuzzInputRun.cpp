// A fuzz input's script done to the agent's image through the host.
#include "tests/endtoend/FuzzInputRun.h"

#include <sstream>

#include "fuzz/AgentScript.h"
#include "host/os/HostPlatform.h"
#include "tests/agent/AgentRun.h"

namespace {

// Every record the speaker and the controller got, each with its bytes.
class ScriptRecords : public agentscript::Listener {
public:
    void SpeakerGot(const ORecordRef& record, const RCRegion* region) override
    {
        Add("piece " + std::to_string(record.memID) + " " + std::to_string(record.handle), region);
    }
    void ResultGot(const RCRegion* record) override { Add("result", record); }
    std::vector<std::string> lines;

private:
    // A null region adds just the name and a space. Bytes are written in hex without padding, so
    // 0x0a and 0x10 under "result" give "result a,10,".
    void Add(const std::string& what, const RCRegion* region)
    {
        std::ostringstream line;
        line << what << " ";
        for (uint32_t i = 0; region && i < region->Size(); ++i) line << std::hex << int{region->Base()[i]} << ",";
        lines.push_back(line.str());
    }
};

}  // namespace

FuzzInputRun PlayFuzzInput(const std::vector<uint8_t>& input, FuzzInputWay way, DeliveryListener& deliveries)
{
    // Play below goes on with this same reader, so the setup has to be read first.
    agentscript::Reader in(input.data(), input.size());
    const agentscript::Setup setup = agentscript::ReadSetup(in);
    TempFile archive(fixtures::Bytes(setup.archive.begin(), setup.archive.end()));
    HostSettings settings;
    // The guarded way sets both flags: its records are guarded and its objects isolated.
    settings.isolate = way != FUZZ_INPUT_IN_PROCESS;
    settings.guardRecords = way == FUZZ_INPUT_GUARDED;
    CaptureLogSink log;
    ScriptRecords records;
    // Declared outside the block, like the log and the records, because all three are read after
    // the host is gone.
    bool started = false;
    {
        HostPlatform host(settings, log);
        host.DesignData().AddFile(SOUND_ARCHIVE_KEY, archive.Path().c_str());
        for (int i = 0; i < setup.numRules; ++i) host.Faults().Add(setup.rules[i]);
        agentscript::Surroundings surroundings(host, records);
        OID agentOID = oINVALID_OID;
        // If Added() fails, the agent is not loaded and agentOID stays oINVALID_OID.
        started = surroundings.Added() && host.Loader().Load(QUAVERTELL_IMAGE_PATH, &agentOID) == oSUCCESS;
        surroundings.SetAgent(agentOID);
        host.Events().Subscribe(deliveries);
        // BringUp stands on the left of && so that it runs even after a failed load; the script is
        // then played regardless.
        started = surroundings.BringUp([] {}) && started;
        agentscript::Play(in, surroundings);
        surroundings.LetSoundsEnd([] { return true; });
        surroundings.End();
        // Unsubscribed only after End, so that deliveries during the shutdown still reach the
        // listener.
        host.Events().Unsubscribe(deliveries);
    }
    FuzzInputRun run = {log.Texts(), records.lines};
    // A failed start is reported as one more log line, beside whatever was recorded.
    if (!started) run.log.push_back("(the objects did not all start and connect)");
    return run;
}

// The host platform's OS parts attached to its core.
#include "host/os/HostPlatform.h"

#include <errno.h>

#include <vector>

#include "host/os/FreeRunningHub.h"
#include "host/os/RegularFile.h"

namespace {

// Wires the OS-backed parts into the core: the constructor picks the clock, plugs in design data
// and remembered trial verdicts, then adds free running and process isolation as the settings ask.
// Connection tables are read whole into memory and handed to the core's services.
const uint64_t CONNECTION_TABLE_FILE_MAX = 1 << 20;  // bytes; a table has a line per connection

}  // namespace

HostPlatform::HostPlatform(const HostSettings& settings, LogSink& sink)
    : PlatformCore(settings, sink, settings.clock == CLOCK_WALL ? &wallClock : settings.virtualClock),
      designData_(Log()),
      loader_(Runtime(), CallTable(), Log())
{
    SetDesignDataSource(&designData_);
    loader_.RememberTrials(settings.imageTrialVerdicts);
    // Not fatal: with concurrent and isolate set but a virtual clock, say, the error is logged,
    // freeRunning_ stays null and construction goes on.
    if (settings.concurrent && (!settings.isolate || settings.clock != CLOCK_WALL)) {
        Log().Error("HostPlatform: entries run concurrently only in processes of their own and on the wall clock; "
                    "this run goes in lock-step");
    } else if (settings.concurrent) {
        freeRunning_.reset(new FreeRunningHub(wallClock));
        Runtime().SetFreeRunning(freeRunning_.get());
    }
    if (settings.isolate) {
        SharedMemory().SetBlockSource(&sharedBlocks);
        // Comes after the hub is made, since the loader takes its raw pointer here; null means
        // lock-step.
        loader_.IsolateImages(*this, sharedBlocks, &designData_,
                              ObjectProcessLimits{settings.entryTimeout, settings.objectMemory, settings.guardRecords},
                              freeRunning_.get());
    }
}

HostPlatform::~HostPlatform()
{
    // The runtime outlives the hub, which goes once the loader has ended its processes.
    Runtime().SetFreeRunning(nullptr);
}

OStatus HostPlatform::ConnectTableFile(const char* path)
{
    std::vector<uint8_t> bytes;
    if (!ReadRegularFile(path, &bytes, CONNECTION_TABLE_FILE_MAX)) {
        Log().Error("ServiceManager: cannot read connection table %s: %s", path, RegularFileError(errno));
        return oNOT_FOUND;
    }
    // The length goes along because the bytes read have no terminating zero added here.
    return Services().ConnectTable(reinterpret_cast<const char*>(bytes.data()), bytes.size(), path);
}

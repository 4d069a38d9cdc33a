// The host platform a program runs: the deterministic core (host/core/PlatformCore.h) with its OS
// parts attached: design data mapped from files, object images loaded from files, connection
// tables read from files, and the wall clock for runs in real time. A program makes one, loads
// images and adds host-side objects, sends the lifecycle events, connects services and runs.
#ifndef HOST_OS_HOSTPLATFORM_H
#define HOST_OS_HOSTPLATFORM_H

#include <memory>

#include "host/core/PlatformCore.h"
#include "host/os/DesignDataStore.h"
#include "host/os/ObjectLoader.h"
#include "host/os/SharedBlocks.h"
#include "host/os/WallClock.h"

// The wall clock as a base, so that it exists before the core that runs on it.
struct HostWallClock {
    WallClock wallClock;
};

// The blocks of shared memory objects in processes of their own map, as a base for the same
// reason: the core's store gives its blocks back to them as it ends.
struct HostSharedBlocks {
    SharedBlocks sharedBlocks;
};

class FreeRunningHub;

class HostPlatform : private HostWallClock, private HostSharedBlocks, public PlatformCore {
public:
    // As PlatformCore; settings.clock picks the virtual or the wall clock, settings.isolate puts
    // each image loaded in a process of its own, settings.concurrent runs their entries free.
    HostPlatform(const HostSettings& settings, LogSink& sink);
    // Unloads the images first, while everything they may call is still there.
    ~HostPlatform();

    DesignDataStore& DesignData() { return designData_; }
    ObjectLoader& Loader() { return loader_; }

    // Both the run loop and the wall clock's waits end once `flag` is not 0 (set by a signal
    // handler); MessageRuntime::SetStopFlag. Not owned; null for none.
    void SetStopFlag(const std::atomic<int>* flag)
    {
        wallClock.SetStopFlag(flag);
        Runtime().SetStopFlag(flag);
    }

    // Connects the services as the table file at `path` says (ServiceManager::ConnectTable);
    // oNOT_FOUND (logged with the OS reason) when it cannot be read.
    OStatus ConnectTableFile(const char* path);

private:
    DesignDataStore designData_;
    std::unique_ptr<FreeRunningHub> freeRunning_;  // with settings.concurrent
    ObjectLoader loader_;                          // last, so its images go before the parts they call
};

#endif

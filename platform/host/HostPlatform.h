// The host platform as one piece: the runtime core and the services objects call, wired to the
// call table that object images and host-side objects are bound to. A program makes one, loads
// images and adds host-side objects, sends the lifecycle events, connects services and runs.
#ifndef PLATFORM_HOST_HOSTPLATFORM_H
#define PLATFORM_HOST_HOSTPLATFORM_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "DesignDataStore.h"
#include "FaultInjector.h"
#include "HostLog.h"
#include "MessageRuntime.h"
#include "OObject.h"
#include "ObjectLoader.h"
#include "PrimitiveRegistry.h"
#include "RobotSettings.h"
#include "ServiceManager.h"
#include "SharedMemoryStore.h"
#include "SpeakerDevice.h"
#include "SystemCallTable.h"
#include "TimeSource.h"

enum ClockMode {
    CLOCK_VIRTUAL,  // time jumps to the next timer: fast and deterministic
    CLOCK_WALL,     // real time: the runtime sleeps until the next timer
};

struct HostSettings {
    std::string robotDesign = ROBOT_DESIGN_DEFAULT;  // decides the speaker's locator
    uint8_t volumeSwitch = 0;
    ClockMode clock = CLOCK_VIRTUAL;
    int queueCapacity = RUNTIME_QUEUE_CAPACITY;      // message slots
};

class HostPlatform {
public:
    // Log lines go to `sink`, which is not owned. The speaker is registered at the locator the
    // robot design selects (SpeakerLocatorFor).
    HostPlatform(const HostSettings& settings, LogSink& sink);
    // Unloads the images first, while everything they may call is still there, and unbinds this
    // program's copy of the platform library when it is bound here.
    ~HostPlatform();
    HostPlatform(const HostPlatform&) = delete;
    HostPlatform& operator=(const HostPlatform&) = delete;

    HostLog& Log() { return log_; }
    MessageRuntime& Runtime() { return runtime_; }
    ServiceManager& Services() { return services_; }
    SharedMemoryStore& SharedMemory() { return sharedMemory_; }
    DesignDataStore& DesignData() { return designData_; }
    PrimitiveRegistry& Primitives() { return primitives_; }
    SpeakerDevice& Speaker() { return speaker_; }
    RobotSettings& Robot() { return robot_; }
    FaultInjector& Faults() { return faults_; }
    ObjectLoader& Loader() { return loader_; }
    const SystemCallTable& CallTable() const { return calls_; }

    // Adds an object of this program (not owned; it must outlive its use by the runtime) with
    // its entry table, ending with selector -1. The runtime assigns its OID, and StartObject binds
    // this program's copy of the platform library to the call table and publishes the table.
    // oFAIL (logged) when the start-up failed; *oid is then oINVALID_OID.
    OStatus AddHostObject(const char* name, OObject& object, const OEntryPair* table, OID* oid);
    // The host object whose entry is running (or that host code runs as), else null. Entry
    // functions of host objects reach their instance through this, so that a program may run
    // several objects of one class and none needs a global of its own.
    OObject* CurrentHostObject();

private:
    HostLog log_;
    VirtualClock virtualClock_;
    WallClock wallClock_;
    MessageRuntime runtime_;
    ServiceManager services_;
    SharedMemoryStore sharedMemory_;
    DesignDataStore designData_;
    PrimitiveRegistry primitives_;
    SpeakerDevice speaker_;
    RobotSettings robot_;
    FaultInjector faults_;
    SystemCallTable calls_;
    std::vector<std::pair<OID, OObject*>> hostObjects_;
    ObjectLoader loader_;  // last, so its images go before the parts they call
};

#endif

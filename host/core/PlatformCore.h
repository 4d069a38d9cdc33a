// The deterministic core of the host platform: the runtime and the services objects call, wired
// to the call table that object images and host-side objects are bound to. It touches no file
// and no OS service: design data and the wall clock come from outside (host/os/HostPlatform.h
// attaches the OS parts and loads images).
#ifndef HOST_CORE_PLATFORMCORE_H
#define HOST_CORE_PLATFORMCORE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/DesignDataSource.h"
#include "host/core/FaultInjector.h"
#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "host/core/PrimitiveRegistry.h"
#include "host/core/RecordAccount.h"
#include "host/core/RobotSettings.h"
#include "host/core/ServiceManager.h"
#include "host/core/SharedMemoryStore.h"
#include "host/core/SpeakerDevice.h"
#include "host/core/TimeSource.h"
#include "platform/OObject.h"
#include "platform/SystemCallTable.h"

enum ClockMode {
    CLOCK_VIRTUAL,  // time jumps to the next timer: fast and deterministic
    CLOCK_WALL,     // real time: the runtime sleeps until the next timer
};

struct HostSettings {
    std::string robotDesign = ROBOT_DESIGN_DEFAULT;  // decides the speaker's locator
    uint8_t volumeSwitch = 0;
    ClockMode clock = CLOCK_VIRTUAL;
    // With CLOCK_VIRTUAL, a clock of the caller's (not owned) in place of the core's own: a
    // replay moves it to the times a recorded session had.
    TimeSource* virtualClock = nullptr;
    int queueCapacity = RUNTIME_QUEUE_CAPACITY;  // message slots
    // Each object image in a process of its own, which a fault in it ends alone; delivery stays
    // in lock-step, so a session is the same as with every image in the host's process.
    bool isolate = false;
    // With isolate and CLOCK_WALL: each object process takes its messages as they come, beside
    // the others, and the runtime goes on without waiting for an entry to end, as on the robot.
    // What a session does may then depend on how fast each process runs.
    bool concurrent = false;
    int64_t entryTimeout = 5000000;  // microseconds of wall time an isolated entry may take; 0: none
    uint64_t objectMemory = 0;       // bytes of address space an object process may add; 0: no limit
    // With isolate: a record an object process sends is read-only there until every receiver has
    // handed it back, so that a write to it meanwhile ends the object, named with the record.
    bool guardRecords = false;
    // The file where images that loaded cleanly in a child process are remembered, so that an
    // unchanged one is not tried again (host/os ImageTrialVerdicts); "": every image is tried.
    std::string imageTrialVerdicts;
    int64_t loopLimit = RUNTIME_LOOP_LIMIT;  // MessageRuntime::SetLoopLimit
};

// The class of a host object, told apart without RTTI: each class's tag has its own address.
typedef const void* HostObjectClass;

template <class T>
HostObjectClass HostObjectClassOf()
{
    static const char tag = 0;
    return &tag;
}

// When an object leaves the runtime, the shared memory it made goes with it.
// An object whose process failed in an isolated run, as the host reported it.
struct ObjectFailure {
    OID oid;
    std::string name;
    std::string reason;  // "was killed by signal 11 (Segmentation fault) in its entry for selector 7"
};

class PlatformCore : private RemovalListener {
public:
    // Log lines go to `sink`, which is not owned. The runtime runs on `clock` (not owned) when
    // given, else on the core's own virtual clock. The speaker is registered at the locator the
    // robot design selects (SpeakerLocatorFor).
    PlatformCore(const HostSettings& settings, LogSink& sink, TimeSource* clock = nullptr);
    // Unbinds this program's copy of the platform library when it is bound here.
    ~PlatformCore();
    PlatformCore(const PlatformCore&) = delete;
    PlatformCore& operator=(const PlatformCore&) = delete;

    HostLog& Log() { return log_; }
    MessageRuntime& Runtime() { return runtime_; }
    ServiceManager& Services() { return services_; }
    SharedMemoryStore& SharedMemory() { return sharedMemory_; }
    // The session's event stream (the runtime's) and what publishes the records objects send.
    SessionEvents& Events() { return runtime_.Events(); }
    RecordAccount& Records() { return records_; }
    PrimitiveRegistry& Primitives() { return primitives_; }
    SpeakerDevice& Speaker() { return speaker_; }
    RobotSettings& Robot() { return robot_; }
    // An object lost to a failure of its process, kept here where it is known rather than
    // learnt from the event stream, whose publishers cost nothing only while nobody listens.
    void ObjectFailed(OID oid, const char* name, const std::string& reason)
    {
        failures_.push_back(ObjectFailure{oid, name, reason});
    }
    // The objects lost so, in the order they failed.
    const std::vector<ObjectFailure>& ObjectFailures() const { return failures_; }
    FaultInjector& Faults() { return faults_; }
    const SystemCallTable& CallTable() const { return calls_; }
    // Where OPENR::FindDesignData looks (not owned); with none every key is oNOT_FOUND.
    void SetDesignDataSource(DesignDataSource* source) { designData_ = source; }
    DesignDataSource* DesignDataSourceInUse() const { return designData_; }

    // Adds an object of this program (not owned; it must outlive its use by the runtime) with
    // its entry table, ending with selector -1, as an object of class T. The runtime assigns its
    // OID, and StartObject binds this program's copy of the platform library to the call table
    // and publishes the table. oFAIL (logged) when the start-up failed; *oid is then
    // oINVALID_OID.
    template <class T>
    OStatus AddHostObject(const char* name, T& object, const OEntryPair* table, OID* oid)
    {
        return AddHostObjectOf(HostObjectClassOf<T>(), name, object, table, oid);
    }
    // The host object whose entry is running (or that host code runs as), when it was added as
    // a T. Null, logged, when the current object is no host object or one of another class.
    // Entry functions of host objects reach their instance through this, so that a program may
    // run several objects of one class and none needs a global of its own.
    template <class T>
    __attribute__((always_inline)) T* CurrentHostObject()
    {
        // Inline up to the instance, which every entry of a host object asks for; host code that
        // runs as an object, and the refusals, which are logged, are out of line.
        const MessageRuntime::HostBinding* host = runtime_.EntryHost();
        if (host != nullptr && host->tag == HostObjectClassOf<T>())
            return static_cast<T*>(static_cast<OObject*>(host->instance));
        return static_cast<T*>(CurrentHostObjectOf(HostObjectClassOf<T>()));
    }

    // The core whose call table this program's copy of the platform library is bound to; null
    // when nothing is bound or the table is not a core's. Inline: every host object's entry asks.
    __attribute__((always_inline)) static PlatformCore* Bound()
    {
        // Only a core's own table holds the core's Send.
        const SystemCallTable* table = BoundSystemCalls();
        return table != nullptr && table->Send == &SendCall ? static_cast<PlatformCore*>(table->context) : nullptr;
    }
    // The Send of a core's call table.
    static OStatus SendCall(void* context, const OServiceEntry& target, void* message, uint32_t size);

private:
    OStatus AddHostObjectOf(HostObjectClass objectClass, const char* name, OObject& object, const OEntryPair* table,
                            OID* oid);
    OObject* CurrentHostObjectOf(HostObjectClass objectClass);
    void Removed(OID oid) override;

    HostLog log_;
    VirtualClock virtualClock_;
    MessageRuntime runtime_;
    ServiceManager services_;
    SharedMemoryStore sharedMemory_;
    RecordAccount records_;
    DesignDataSource* designData_ = nullptr;
    PrimitiveRegistry primitives_;
    SpeakerDevice speaker_;
    RobotSettings robot_;
    std::vector<ObjectFailure> failures_;
    FaultInjector faults_;
    SystemCallTable calls_;
};

#endif

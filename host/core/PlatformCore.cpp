// The call table of the host platform: each system call routed to the part that serves it, with
// fault injection in front of the OPENR services.
#include "host/core/PlatformCore.h"

namespace {

PlatformCore& PlatformOf(void* context) { return *static_cast<PlatformCore*>(context); }

// The calls of the table, each under the name of its slot.
namespace call {

// --- Messaging and services

OStatus Send(void* context, const OServiceEntry& target, void* message, uint32_t size)
{
    PlatformCore& platform = PlatformOf(context);
    MessageRuntime& runtime = platform.Runtime();
    // What a subject dropped unsent is told to the platform itself, for the session's account.
    if (target.oid == oSYSTEM_OID && message != nullptr && size >= sizeof(OMessageHeader) &&
        static_cast<const OMessageHeader*>(message)->type == oMSG_RECORDS_DROPPED) {
        if (runtime.Events().Listening()) platform.Records().Dropped(runtime.CurrentObject(), message, size);
        return oSUCCESS;
    }
    const OStatus status = runtime.Send(target, message, size);
    if (status == oSUCCESS && runtime.Events().Listening()) {
        platform.Records().Sent(runtime.CurrentObject(), target, message, size);
    }
    return status;
}

OStatus Reply(void* context, const void* reply, uint32_t size)
{
    return PlatformOf(context).Runtime().Reply(reply, size);
}

void EndMethod(void* context) { PlatformOf(context).Runtime().EndMethod(); }

OStatus RegisterServiceEntry(void* context, const OServiceEntry& entry, const char* name)
{
    return PlatformOf(context).Services().RegisterServiceEntry(entry, name);
}

OStatus CleanUpServiceEntriesOf(void* context, OID oid)
{
    return PlatformOf(context).Services().CleanUpServiceEntriesOf(oid);
}

OStatus PublishEntryTable(void* context, OID oid, const OEntryPair* table, int32_t count)
{
    return PlatformOf(context).Runtime().PublishEntryTable(oid, table, count);
}

OStatus CheckEntry(void* context, const OServiceEntry& entry, const char* use)
{
    return PlatformOf(context).Services().CheckEntry(entry, use ? use : "an entry");
}

OStatus NewSharedMemory(void* context, uint32_t size, MemoryRegionID* memID, void** base)
{
    PlatformCore& platform = PlatformOf(context);
    return platform.SharedMemory().NewSharedMemory(size, memID, base, platform.Runtime().CurrentObject());
}

OStatus DeleteSharedMemory(void* context, MemoryRegionID memID)
{
    return PlatformOf(context).SharedMemory().DeleteSharedMemory(memID);
}

OStatus MapSharedMemory(void* context, MemoryRegionID memID, uint32_t offset, uint32_t size, void** address)
{
    return PlatformOf(context).SharedMemory().MapSharedMemory(memID, offset, size, address);
}

void Log(void* context, int level, const char* line)
{
    PlatformCore& platform = PlatformOf(context);
    platform.Log().Write(platform.Runtime().CurrentObject(), level, line ? line : "");
}

// --- OPENR services. An injected fault returns before the service is reached, leaving the
// outputs as that service's own failure leaves them.

OStatus OpenPrimitive(void* context, const char* locator, OPrimitiveID* primitiveID)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_OPEN_PRIMITIVE)) {
        if (primitiveID) *primitiveID = oINVALID_PRIMITIVE_ID;
        return fault;
    }
    return platform.Primitives().OpenPrimitive(locator, primitiveID);
}

OStatus ControlPrimitive(void* context, OPrimitiveID primitiveID, uint32_t request, const void* parameter,
                         size_t parameterSize, void* result, size_t resultSize)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_CONTROL_PRIMITIVE)) return fault;
    return platform.Primitives().ControlPrimitive(primitiveID, request, parameter, parameterSize, result, resultSize);
}

OStatus NewSoundVectorData(void* context, uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID,
                           OSoundVectorData** record)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_NEW_SOUND_VECTOR_DATA)) {
        if (memID) *memID = 0;
        if (record) *record = nullptr;
        return fault;
    }
    return platform.SharedMemory().NewSoundVectorData(numBlocks, blockSize, memID, record,
                                                      platform.Runtime().CurrentObject());
}

OStatus SetMotorPower(void* context, uint32_t power)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_SET_MOTOR_POWER)) return fault;
    return platform.Robot().SetMotorPower(power);
}

OStatus GetVolumeSwitch(void* context, uint8_t* position)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_GET_VOLUME_SWITCH)) return fault;
    return platform.Robot().GetVolumeSwitch(position);
}

OStatus FindDesignData(void* context, const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_FIND_DESIGN_DATA)) {
        if (address) *address = nullptr;
        return fault;
    }
    DesignDataSource* source = platform.DesignDataSourceInUse();
    if (!source) {
        if (address) *address = nullptr;
        return oNOT_FOUND;
    }
    return source->FindDesignData(key, memID, address, size);
}

OStatus DeleteDesignData(void* context, MemoryRegionID memID)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_DELETE_DESIGN_DATA)) return fault;
    DesignDataSource* source = platform.DesignDataSourceInUse();
    return source ? source->DeleteDesignData(memID) : oNOT_FOUND;
}

OStatus GetRobotDesign(void* context, char* name)
{
    PlatformCore& platform = PlatformOf(context);
    if (OStatus fault = platform.Faults().Check(CALL_GET_ROBOT_DESIGN)) return fault;
    return platform.Robot().GetRobotDesign(name);
}

// The table without its context, which each core fills in with itself.
const SystemCallTable TABLE = {sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION, nullptr,
                               SYSTEM_CALLS(SYSTEM_CALL_SLOT)};

}  // namespace call

SystemCallTable TableOf(PlatformCore* platform)
{
    SystemCallTable table = call::TABLE;
    table.context = platform;
    return table;
}

}  // namespace

PlatformCore::PlatformCore(const HostSettings& settings, LogSink& sink, TimeSource* clock)
    : log_(sink),
      runtime_(clock ? *clock : virtualClock_, log_, settings.queueCapacity),
      services_(runtime_, log_),
      records_(services_, sharedMemory_, runtime_.Events()),
      robot_(settings.robotDesign.c_str(), settings.volumeSwitch),
      calls_(TableOf(this))
{
    primitives_.Register(SpeakerLocatorFor(settings.robotDesign.c_str()), speaker_);
    runtime_.SetRemovalListener(this);
    log_.PublishTo(&runtime_.Events());
    speaker_.PublishTo(&runtime_.Events());
    runtime_.SetLoopLimit(settings.loopLimit);
}

PlatformCore::~PlatformCore()
{
    if (BoundSystemCalls() == &calls_) BindSystemCalls(nullptr);
}

PlatformCore* PlatformCore::Bound()
{
    // Only a core's own table holds the core's Send.
    const SystemCallTable* table = BoundSystemCalls();
    return table != nullptr && table->Send == call::Send ? static_cast<PlatformCore*>(table->context) : nullptr;
}

void PlatformCore::Removed(OID oid)
{
    sharedMemory_.DeleteSharedMemoryOf(oid);
    if (oid >= 1 && static_cast<size_t>(oid) <= hostObjects_.size())
        hostObjects_[oid - 1] = HostObject{nullptr, nullptr};
}

OStatus PlatformCore::AddHostObjectOf(HostObjectClass objectClass, const char* name, OObject& object,
                                      const OEntryPair* table, OID* oid)
{
    const OStatus status = runtime_.AddStartedObject(
        name, &calls_, [&](OStartMessage* message) { StartObject(object, table, message); }, oid);
    if (status != oSUCCESS) {
        log_.Error("HostPlatform: cannot start host object %s (status %d)", name, status);
        return oFAIL;
    }
    if (hostObjects_.size() < static_cast<size_t>(*oid)) hostObjects_.resize(static_cast<size_t>(*oid));
    hostObjects_[*oid - 1] = HostObject{&object, objectClass};
    return oSUCCESS;
}

OObject* PlatformCore::CurrentHostObjectOf(HostObjectClass objectClass)
{
    const OID current = runtime_.CurrentObject();
    const HostObject* host =
        current >= 1 && static_cast<size_t>(current) <= hostObjects_.size() ? &hostObjects_[current - 1] : nullptr;
    if (host != nullptr && host->object != nullptr) {
        if (host->objectClass == objectClass) return host->object;
        log_.Error("HostPlatform: object %d (%s) is a host object of another class than its entry "
                   "expects",
                   current, runtime_.ObjectName(current));
        return nullptr;
    }
    log_.Error("HostPlatform: object %d (%s) is not a host object, yet a host object's entry ran "
               "for it",
               current, runtime_.ObjectName(current));
    return nullptr;
}

// The call table of the host platform: each system call routed to the part that serves it, with
// fault injection in front of the OPENR services.
#include "host/core/PlatformCore.h"

namespace {

PlatformCore& PlatformOf(void* context) { return *static_cast<PlatformCore*>(context); }

// What one system call tells the session; filled only while someone listens, so that a call
// costs one test of the stream when nobody does.
struct CallTold {
    int64_t value[4] = {};
    const char* text = nullptr;
    const void* bytes = nullptr;
    uint32_t size = 0;
    const void* answer = nullptr;
    uint32_t answerSize = 0;
};

void TellCall(PlatformCore& platform, SystemCallKind call, OStatus status, const CallTold& told)
{
    SessionEvent event = MakeEvent(EVENT_SYSTEM_CALL);
    SystemCallFacts& facts = event.call;
    facts.caller = platform.Runtime().CurrentObject();
    facts.call = call;
    facts.status = status;
    for (int i = 0; i < 4; ++i) facts.value[i] = told.value[i];
    facts.text = told.text;
    facts.bytes = told.bytes;
    facts.size = told.size;
    facts.answer = told.answer;
    facts.answerSize = told.answerSize;
    platform.Events().Publish(event);
}

bool Listening(PlatformCore& platform) { return platform.Events().Listening(EVENT_SYSTEM_CALL); }

// What a send tells the session besides the call: the records and readiness it carries.
const SessionEventKinds SEND_TOLD_EVENTS = KindBit(EVENT_SYSTEM_CALL) | RECORD_ACCOUNT_EVENTS;

// The calls of the table, each under the name of its slot.
namespace call {

// --- Messaging and services

// Any send but the common one: to the platform itself, told to the session, long, or refused.
// Out of the way of the common send, whose frame stays small.
__attribute__((noinline)) OStatus SendAny(PlatformCore& platform, const OServiceEntry& target, void* message,
                                          uint32_t size)
{
    MessageRuntime& runtime = platform.Runtime();
    // What a subject dropped unsent is told to the platform itself, for the session's account.
    if (target.oid == oSYSTEM_OID && message != nullptr && size >= sizeof(OMessageHeader) &&
        static_cast<const OMessageHeader*>(message)->type == oMSG_RECORDS_DROPPED) {
        if (runtime.Events().ListeningToAny(RECORD_ACCOUNT_EVENTS))
            platform.Records().Dropped(runtime.CurrentObject(), message, size);
        return oSUCCESS;
    }
    const OStatus status = runtime.Send(target, message, size);
    if (Listening(platform)) {
        // The message's bytes are told when it is delivered; the call tells where and its answer.
        const int64_t type = message != nullptr && size >= sizeof(OMessageHeader)
                                 ? static_cast<const OMessageHeader*>(message)->type
                                 : -1;
        TellCall(platform, SYSCALL_SEND, status, {{target.oid, target.selector, size, type}});
    }
    if (status == oSUCCESS && runtime.Events().ListeningToAny(RECORD_ACCOUNT_EVENTS))
        platform.Records().Sent(runtime.CurrentObject(), target, message, size);
    return status;
}

OStatus Reply(void* context, const void* reply, uint32_t size)
{
    PlatformCore& platform = PlatformOf(context);
    const OStatus status = platform.Runtime().Reply(reply, size);
    if (Listening(platform)) {
        TellCall(platform, SYSCALL_REPLY, status, {{size, 0, 0, 0}, nullptr, reply, reply != nullptr ? size : 0});
    }
    return status;
}

void EndMethod(void* context) { PlatformOf(context).Runtime().EndMethod(); }

OStatus RegisterServiceEntry(void* context, const OServiceEntry& entry, const char* name)
{
    PlatformCore& platform = PlatformOf(context);
    const OStatus status = platform.Services().RegisterServiceEntry(entry, name);
    if (Listening(platform))
        TellCall(platform, SYSCALL_REGISTER_SERVICE_ENTRY, status, {{entry.oid, entry.selector}, name});
    return status;
}

OStatus CleanUpServiceEntriesOf(void* context, OID oid)
{
    PlatformCore& platform = PlatformOf(context);
    const OStatus status = platform.Services().CleanUpServiceEntriesOf(oid);
    if (Listening(platform)) TellCall(platform, SYSCALL_CLEAN_UP_SERVICE_ENTRIES_OF, status, {{oid}});
    return status;
}

OStatus PublishEntryTable(void* context, OID oid, const OEntryPair* table, int32_t count)
{
    PlatformCore& platform = PlatformOf(context);
    const OStatus status = platform.Runtime().PublishEntryTable(oid, table, count);
    if (Listening(platform)) TellCall(platform, SYSCALL_PUBLISH_ENTRY_TABLE, status, {{oid, count}});
    return status;
}

OStatus CheckEntry(void* context, const OServiceEntry& entry, const char* use)
{
    PlatformCore& platform = PlatformOf(context);
    const OStatus status = platform.Services().CheckEntry(entry, use ? use : "an entry");
    if (Listening(platform)) TellCall(platform, SYSCALL_CHECK_ENTRY, status, {{entry.oid, entry.selector}, use});
    return status;
}

OStatus NewSharedMemory(void* context, uint32_t size, MemoryRegionID* memID, void** base)
{
    PlatformCore& platform = PlatformOf(context);
    const OStatus status =
        platform.SharedMemory().NewSharedMemory(size, memID, base, platform.Runtime().CurrentObject());
    if (Listening(platform)) TellCall(platform, SYSCALL_NEW_SHARED_MEMORY, status, {{size, memID ? *memID : 0}});
    return status;
}

OStatus DeleteSharedMemory(void* context, MemoryRegionID memID)
{
    PlatformCore& platform = PlatformOf(context);
    const OStatus status = platform.SharedMemory().DeleteSharedMemory(memID);
    if (Listening(platform)) TellCall(platform, SYSCALL_DELETE_SHARED_MEMORY, status, {{memID}});
    return status;
}

// Told to the session in a frame of its own, so that the common map, inline, saves no registers.
__attribute__((noinline)) OStatus MapSharedMemoryTold(PlatformCore& platform, MemoryRegionID memID, uint32_t offset,
                                                      uint32_t size, void** address)
{
    const OStatus status = platform.SharedMemory().MapSharedMemory(memID, offset, size, address);
    TellCall(platform, SYSCALL_MAP_SHARED_MEMORY, status, {{memID, offset, size}});
    return status;
}

OStatus MapSharedMemory(void* context, MemoryRegionID memID, uint32_t offset, uint32_t size, void** address)
{
    PlatformCore& platform = PlatformOf(context);
    if (Listening(platform)) return MapSharedMemoryTold(platform, memID, offset, size, address);
    return platform.SharedMemory().MapSharedMemory(memID, offset, size, address);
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
    OStatus status = platform.Faults().Check(CALL_OPEN_PRIMITIVE);
    if (status != oSUCCESS) {
        if (primitiveID) *primitiveID = oINVALID_PRIMITIVE_ID;
    } else {
        status = platform.Primitives().OpenPrimitive(locator, primitiveID);
    }
    if (Listening(platform)) {
        TellCall(platform, SYSCALL_OPEN_PRIMITIVE, status,
                 {{primitiveID ? *primitiveID : oINVALID_PRIMITIVE_ID}, locator});
    }
    return status;
}

OStatus ControlPrimitive(void* context, OPrimitiveID primitiveID, uint32_t request, const void* parameter,
                         size_t parameterSize, void* result, size_t resultSize)
{
    PlatformCore& platform = PlatformOf(context);
    OStatus status = platform.Faults().Check(CALL_CONTROL_PRIMITIVE);
    if (status == oSUCCESS) {
        status =
            platform.Primitives().ControlPrimitive(primitiveID, request, parameter, parameterSize, result, resultSize);
    }
    if (Listening(platform)) {
        // What the caller's buffers held is told, never read past their sizes; a failed call's
        // result buffer holds nothing it was answered.
        const bool answered = status == oSUCCESS && result != nullptr;
        TellCall(platform, SYSCALL_CONTROL_PRIMITIVE, status,
                 {{primitiveID, request, static_cast<int64_t>(parameterSize), static_cast<int64_t>(resultSize)},
                  nullptr,
                  parameter,
                  parameter != nullptr ? static_cast<uint32_t>(parameterSize) : 0,
                  answered ? result : nullptr,
                  answered ? static_cast<uint32_t>(resultSize) : 0});
    }
    return status;
}

OStatus NewSoundVectorData(void* context, uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID,
                           OSoundVectorData** record)
{
    PlatformCore& platform = PlatformOf(context);
    OStatus status = platform.Faults().Check(CALL_NEW_SOUND_VECTOR_DATA);
    if (status != oSUCCESS) {
        if (memID) *memID = 0;
        if (record) *record = nullptr;
    } else {
        status = platform.SharedMemory().NewSoundVectorData(numBlocks, blockSize, memID, record,
                                                            platform.Runtime().CurrentObject());
    }
    if (Listening(platform)) {
        TellCall(platform, SYSCALL_NEW_SOUND_VECTOR_DATA, status, {{numBlocks, blockSize, memID ? *memID : 0}});
    }
    return status;
}

OStatus SetMotorPower(void* context, uint32_t power)
{
    PlatformCore& platform = PlatformOf(context);
    OStatus status = platform.Faults().Check(CALL_SET_MOTOR_POWER);
    if (status == oSUCCESS) status = platform.Robot().SetMotorPower(power);
    if (Listening(platform)) TellCall(platform, SYSCALL_SET_MOTOR_POWER, status, {{power}});
    return status;
}

OStatus GetVolumeSwitch(void* context, uint8_t* position)
{
    PlatformCore& platform = PlatformOf(context);
    OStatus status = platform.Faults().Check(CALL_GET_VOLUME_SWITCH);
    if (status == oSUCCESS) status = platform.Robot().GetVolumeSwitch(position);
    if (Listening(platform)) {
        TellCall(platform, SYSCALL_GET_VOLUME_SWITCH, status, {{status == oSUCCESS && position ? *position : 0}});
    }
    return status;
}

OStatus FindDesignData(void* context, const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size)
{
    PlatformCore& platform = PlatformOf(context);
    OStatus status = platform.Faults().Check(CALL_FIND_DESIGN_DATA);
    DesignDataSource* source = platform.DesignDataSourceInUse();
    if (status != oSUCCESS || !source) {
        if (address) *address = nullptr;
        if (status == oSUCCESS) status = oNOT_FOUND;
    } else {
        status = source->FindDesignData(key, memID, address, size);
    }
    if (Listening(platform)) {
        // The data itself is the file the set-up names and hashes under its key.
        const bool found = status == oSUCCESS;
        TellCall(platform, SYSCALL_FIND_DESIGN_DATA, status,
                 {{found && memID ? *memID : 0, found && size ? static_cast<int64_t>(*size) : 0}, key});
    }
    return status;
}

OStatus DeleteDesignData(void* context, MemoryRegionID memID)
{
    PlatformCore& platform = PlatformOf(context);
    OStatus status = platform.Faults().Check(CALL_DELETE_DESIGN_DATA);
    if (status == oSUCCESS) {
        DesignDataSource* source = platform.DesignDataSourceInUse();
        status = source ? source->DeleteDesignData(memID) : oNOT_FOUND;
    }
    if (Listening(platform)) TellCall(platform, SYSCALL_DELETE_DESIGN_DATA, status, {{memID}});
    return status;
}

OStatus GetRobotDesign(void* context, char* name)
{
    PlatformCore& platform = PlatformOf(context);
    OStatus status = platform.Faults().Check(CALL_GET_ROBOT_DESIGN);
    if (status == oSUCCESS) status = platform.Robot().GetRobotDesign(name);
    if (Listening(platform)) {
        TellCall(platform, SYSCALL_GET_ROBOT_DESIGN, status, {{}, status == oSUCCESS && name ? name : nullptr});
    }
    return status;
}

// The one call defined as the core's own, so that Bound() knows a core's table inline.
OStatus (*const Send)(void*, const OServiceEntry&, void*, uint32_t) = &PlatformCore::SendCall;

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

OStatus PlatformCore::SendCall(void* context, const OServiceEntry& target, void* message, uint32_t size)
{
    PlatformCore& platform = PlatformOf(context);
    // Inline as far as the message's slot while nobody listens to what a send tells; the
    // platform itself is no object of the runtime's, so a send to it takes the other way too.
    if (!platform.Events().ListeningToAny(SEND_TOLD_EVENTS) && platform.Runtime().SendShort(target, message, size))
        return oSUCCESS;
    return call::SendAny(platform, target, message, size);
}

void PlatformCore::Removed(OID oid) { sharedMemory_.DeleteSharedMemoryOf(oid); }

OStatus PlatformCore::AddHostObjectOf(HostObjectClass objectClass, const char* name, OObject& object,
                                      const OEntryPair* table, OID* oid)
{
    const OStatus status = runtime_.AddStartedObject(
        name, &calls_, [&](OStartMessage* message) { StartObject(object, table, message); }, oid);
    if (status != oSUCCESS) {
        log_.Error("HostPlatform: cannot start host object %s (status %d)", name, status);
        return oFAIL;
    }
    runtime_.BindHost(*oid, MessageRuntime::HostBinding{objectClass, &object});
    return oSUCCESS;
}

OObject* PlatformCore::CurrentHostObjectOf(HostObjectClass objectClass)
{
    const OID current = runtime_.CurrentObject();
    const MessageRuntime::HostBinding host = runtime_.HostBindingOf(current);
    if (host.tag != nullptr) {
        if (host.tag == objectClass) return static_cast<OObject*>(host.instance);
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

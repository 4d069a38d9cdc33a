// The object process: its call table turns each system call into a call packet to the host and
// waits for the answer; shared-memory blocks are mapped here as the host passes them.
#include "host/os/ObjectProcessChild.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include "host/os/MappedFile.h"
#include "host/os/ObjectChannel.h"
#include "platform/OObject.h"
#include "platform/OPENR.h"
#include "platform/ObjectImage.h"
#include "platform/SystemCallTable.h"

namespace {

const int64_t NULL_FIRST = 1;
const int64_t NULL_SECOND = 2;
const int64_t NULL_THIRD = 4;

const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// A stop signal is the host's to take: it ends the run and then every object process.
const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Deliveries that came while an entry waited for the answer to a call: with entries running
// free, the host hands over the next message as soon as the running entry has handed back. The
// host hands over at most one more before that entry ends; room for a few.
const int EARLY_DELIVERIES_MAX = 4;

// The one object this process serves. A process of its own, so its state is this file's.
struct ObjectSide {
    ObjectChannel* channel = nullptr;
    std::vector<OEntryPair> entries;
    std::vector<uint8_t*> blocks;                      // by the host's block key; null: not mapped yet
    std::vector<size_t> blockSizes;                    // by the host's block key, bytes mapped
    bool guarded = false;                              // the host has protected a place in a block
    std::map<MemoryRegionID, MappedFile> designItems;  // by the host's ID, mapped here
    ChannelPacket call;                                // a call and its answer
    ChannelPacket delivery;                            // the step being served, its message read in place by the entry
    ChannelPacket early[EARLY_DELIVERIES_MAX];         // deliveries ahead of their turn, oldest first
    int earlyCount = 0;
    ChannelPacket fault;  // a guarded write, told from the signal handler
};

ObjectSide side;

[[noreturn]] void HostGone() { _exit(0); }

// A write to a place the host made read-only: the host is told which, so that it can name the
// record and its holder; then the write runs again and ends the process as any fault does. A
// fault anywhere else only ends it.
void WroteToGuarded(int, siginfo_t* info, void*)
{
    const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
    for (size_t key = 0; info->si_code == SEGV_ACCERR && key < side.blocks.size(); ++key) {
        const uint8_t* block = side.blocks[key];
        if (block && at >= block && at < block + side.blockSizes[key]) {
            ChannelPacket& told = side.fault;
            told.step = CHANNEL_GUARD_FAULT;
            told.length = 0;
            told.value[0] = static_cast<int64_t>(key);
            told.value[1] = at - block;
            side.channel->Send(told);
            break;
        }
    }
    signal(SIGSEGV, SIG_DFL);
}

// Protects or frees the places the packet names, in order.
void ApplyGuard(const ChannelPacket& packet)
{
    if (packet.guards == 0) return;
    if (!side.guarded) {
        side.guarded = true;
        struct sigaction handler = {};
        handler.sa_sigaction = WroteToGuarded;
        handler.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &handler, nullptr);
    }
    for (uint32_t i = 0; i < packet.guards && i < CHANNEL_GUARDS_MAX; ++i) {
        const GuardChange& change = packet.guard[i];
        const size_t key = static_cast<size_t>(change.key);
        if (change.key < 0 || key >= side.blocks.size() || !side.blocks[key]) continue;
        if (change.offset > side.blockSizes[key] || change.length > side.blockSizes[key] - change.offset) continue;
        mprotect(side.blocks[key] + change.offset, change.length, change.readOnly ? PROT_READ : PROT_READ | PROT_WRITE);
    }
}

// The host's next step, its guard changes applied, past packets of guard changes alone; false
// when the host has gone.
bool ReceiveFromHost(ChannelPacket* packet, int* fd)
{
    for (;;) {
        if (side.channel->Receive(packet, fd) != CHANNEL_RECEIVED) return false;
        ApplyGuard(*packet);
        if (packet->step != CHANNEL_GUARD) return true;
    }
}

// Sends side.call and waits for its answer in side.call; the descriptor that came with it, or -1.
int Ask(ChannelCall call)
{
    side.call.step = CHANNEL_CALL;
    side.call.call = call;
    if (!side.channel->Send(side.call)) HostGone();
    int fd;
    for (;;) {
        if (side.channel->Receive(&side.call, &fd) != CHANNEL_RECEIVED) HostGone();
        // Guard changes apply as they come, a delivery's early ones too: in the order the host
        // made them, and freeing early only ever guards less.
        ApplyGuard(side.call);
        if (side.call.step == CHANNEL_GUARD) continue;
        if (side.call.step == CHANNEL_ANSWER) return fd;
        if (side.call.step != CHANNEL_DELIVER || side.earlyCount == EARLY_DELIVERIES_MAX) HostGone();
        if (fd >= 0) close(fd);
        CopyPacket(&side.early[side.earlyCount++], side.call);
    }
}

// The next step from the host: a delivery that came early, else the next packet.
bool NextStep()
{
    if (side.earlyCount == 0) return ReceiveFromHost(&side.delivery, nullptr);
    const ChannelPacket& first = side.early[0];
    CopyPacket(&side.delivery, first);
    --side.earlyCount;
    for (int i = 0; i < side.earlyCount; ++i) {
        CopyPacket(&side.early[i], side.early[i + 1]);
    }
    return true;
}

void Tell(ChannelCall call)
{
    side.call.step = CHANNEL_CALL;
    side.call.call = call;
    if (!side.channel->Send(side.call)) HostGone();
}

void Clear(int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t nulls = 0)
{
    side.call.length = 0;
    side.call.value[0] = a;
    side.call.value[1] = b;
    side.call.value[2] = c;
    side.call.value[3] = nulls;
}

void PutBytes(const void* bytes, size_t length)
{
    side.call.length = static_cast<uint32_t>(length < CHANNEL_BYTES_MAX ? length : CHANNEL_BYTES_MAX);
    if (bytes && side.call.length > 0) memcpy(side.call.bytes, bytes, side.call.length);
}

// A string argument, cut to what a packet carries, with its terminator.
void PutString(const char* text)
{
    if (!text) return;
    const size_t length = strnlen(text, CHANNEL_BYTES_MAX - 1);
    memcpy(side.call.bytes, text, length);
    side.call.bytes[length] = 0;
    side.call.length = static_cast<uint32_t>(length + 1);
}

// The address here of the place the answer names in a block, mapping the block when its
// descriptor came along; null when the answer names none or the block cannot be mapped.
uint8_t* BlockPlace(int fd)
{
    const int64_t key = side.call.value[1];
    if (key < 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    if (static_cast<size_t>(key) >= side.blocks.size()) {
        side.blocks.resize(static_cast<size_t>(key) + 1, nullptr);
        side.blockSizes.resize(side.blocks.size(), 0);
    }
    uint8_t*& block = side.blocks[static_cast<size_t>(key)];
    if (fd >= 0) {
        const size_t size = static_cast<size_t>(side.call.value[3]);
        void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (base != MAP_FAILED) {
            block = static_cast<uint8_t*>(base);
            side.blockSizes[static_cast<size_t>(key)] = size;
        }
    }
    return block ? block + side.call.value[2] : nullptr;
}

OStatus Send(void*, const OServiceEntry& target, void* message, uint32_t size)
{
    Clear(target.oid, target.selector, size, message ? 0 : NULL_FIRST);
    PutBytes(message, size);
    Ask(CARRIED_SEND);
    return side.call.status;
}

OStatus Reply(void*, const void* reply, uint32_t size)
{
    Clear(0, 0, size, reply ? 0 : NULL_FIRST);
    PutBytes(reply, size);
    Ask(CARRIED_REPLY);
    return side.call.status;
}

void EndMethod(void*)
{
    Clear();
    Tell(CARRIED_END_METHOD);
}

OStatus RegisterServiceEntry(void*, const OServiceEntry& entry, const char* name)
{
    Clear(entry.oid, entry.selector, 0, name ? 0 : NULL_FIRST);
    PutString(name);
    Ask(CARRIED_REGISTER_SERVICE_ENTRY);
    return side.call.status;
}

OStatus CheckEntry(void*, const OServiceEntry& entry, const char* use)
{
    Clear(entry.oid, entry.selector, 0, use ? 0 : NULL_FIRST);
    PutString(use);
    Ask(CARRIED_CHECK_ENTRY);
    return side.call.status;
}

OStatus CleanUpServiceEntriesOf(void*, OID oid)
{
    Clear(oid);
    Ask(CARRIED_CLEAN_UP_SERVICE_ENTRIES_OF);
    return side.call.status;
}

OStatus PublishEntryTable(void*, OID oid, const OEntryPair* table, int32_t count)
{
    Clear(oid, count, 0, table ? 0 : NULL_FIRST);
    const bool carried = table && count > 0 && static_cast<size_t>(count) * sizeof(int32_t) <= CHANNEL_BYTES_MAX;
    if (carried) {
        int32_t* selectors = reinterpret_cast<int32_t*>(side.call.bytes);
        for (int32_t i = 0; i < count; ++i) selectors[i] = table[i].selector;
        side.call.length = static_cast<uint32_t>(count * sizeof(int32_t));
    }
    Ask(CARRIED_PUBLISH_ENTRY_TABLE);
    if (side.call.status == oSUCCESS && carried) side.entries.assign(table, table + count);
    return side.call.status;
}

OStatus NewSharedMemory(void*, uint32_t size, MemoryRegionID* memID, void** base)
{
    Clear(size, 0, 0, (memID ? 0 : NULL_FIRST) | (base ? 0 : NULL_SECOND));
    const int fd = Ask(CARRIED_NEW_SHARED_MEMORY);
    const OStatus status = side.call.status;
    uint8_t* place = BlockPlace(fd);
    if (memID) *memID = static_cast<MemoryRegionID>(side.call.value[0]);
    if (base) *base = place;
    return status == oSUCCESS && base && !place ? oNO_MEMORY : status;
}

OStatus DeleteSharedMemory(void*, MemoryRegionID memID)
{
    Clear(memID);
    Ask(CARRIED_DELETE_SHARED_MEMORY);
    return side.call.status;
}

OStatus MapSharedMemory(void*, MemoryRegionID memID, uint32_t offset, uint32_t size, void** address)
{
    Clear(memID, offset, size, address ? 0 : NULL_FIRST);
    const int fd = Ask(CARRIED_MAP_SHARED_MEMORY);
    const OStatus status = side.call.status;
    uint8_t* place = BlockPlace(fd);
    if (address) *address = place;
    return status == oSUCCESS && address && !place ? oFAIL : status;
}

OStatus OpenPrimitive(void*, const char* locator, OPrimitiveID* primitiveID)
{
    Clear(0, 0, 0, (locator ? 0 : NULL_FIRST) | (primitiveID ? 0 : NULL_SECOND));
    PutString(locator);
    Ask(CARRIED_OPEN_PRIMITIVE);
    if (primitiveID) *primitiveID = static_cast<OPrimitiveID>(side.call.value[0]);
    return side.call.status;
}

OStatus ControlPrimitive(void*, OPrimitiveID primitiveID, uint32_t request, const void* parameter, size_t parameterSize,
                         void* result, size_t resultSize)
{
    // A packet carries what the host's primitives take; more than that no primitive reads.
    if ((parameter && parameterSize > CHANNEL_BYTES_MAX) || (result && resultSize > CHANNEL_BYTES_MAX)) {
        return oPARAM_ERROR;
    }
    Clear(primitiveID, request, static_cast<int64_t>(resultSize),
          (parameter ? 0 : NULL_FIRST) | (result ? 0 : NULL_SECOND));
    if (parameter) PutBytes(parameter, parameterSize);
    Ask(CARRIED_CONTROL_PRIMITIVE);
    if (result && side.call.length > 0) memcpy(result, side.call.bytes, side.call.length);
    return side.call.status;
}

OStatus NewSoundVectorData(void*, uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID,
                           OSoundVectorData** record)
{
    Clear(numBlocks, blockSize, 0, (memID ? 0 : NULL_FIRST) | (record ? 0 : NULL_SECOND));
    const int fd = Ask(CARRIED_NEW_SOUND_VECTOR_DATA);
    const OStatus status = side.call.status;
    uint8_t* place = BlockPlace(fd);
    if (memID) *memID = static_cast<MemoryRegionID>(side.call.value[0]);
    if (record) *record = reinterpret_cast<OSoundVectorData*>(place);
    return status == oSUCCESS && record && !place ? oNO_MEMORY : status;
}

OStatus SetMotorPower(void*, uint32_t power)
{
    Clear(power);
    Ask(CARRIED_SET_MOTOR_POWER);
    return side.call.status;
}

OStatus GetVolumeSwitch(void*, uint8_t* position)
{
    Clear(0, 0, 0, position ? 0 : NULL_FIRST);
    Ask(CARRIED_GET_VOLUME_SWITCH);
    if (position && side.call.status == oSUCCESS) *position = static_cast<uint8_t>(side.call.value[0]);
    return side.call.status;
}

OStatus FindDesignData(void*, const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size)
{
    Clear(0, 0, 0, (key ? 0 : NULL_FIRST) | (memID ? 0 : NULL_SECOND) | (size ? 0 : NULL_THIRD));
    PutString(key);
    const int fd = Ask(CARRIED_FIND_DESIGN_DATA);
    const OStatus status = side.call.status;
    const MemoryRegionID hostID = static_cast<MemoryRegionID>(side.call.value[0]);
    const size_t hostSize = static_cast<size_t>(side.call.value[1]);
    if (address) *address = nullptr;
    if (status != oSUCCESS) {
        if (fd >= 0) close(fd);
        return status;
    }
    // The host has mapped the item and passed its file: it is mapped here too, where it is read.
    MappedFile item;
    const bool mapped = fd >= 0 && item.Map(fd, hostSize);
    if (fd >= 0) close(fd);
    if (!mapped) return oFAIL;
    if (memID) *memID = hostID;
    if (address) *address = item.Data();
    if (size) *size = hostSize;
    side.designItems[hostID] = std::move(item);
    return status;
}

OStatus DeleteDesignData(void*, MemoryRegionID memID)
{
    Clear(memID);
    Ask(CARRIED_DELETE_DESIGN_DATA);
    side.designItems.erase(memID);
    return side.call.status;
}

OStatus GetRobotDesign(void*, char* name)
{
    Clear(0, 0, 0, name ? 0 : NULL_FIRST);
    Ask(CARRIED_GET_ROBOT_DESIGN);
    if (name && side.call.length > 0) memcpy(name, side.call.bytes, side.call.length);
    return side.call.status;
}

void Log(void*, int level, const char* line)
{
    Clear(level, 0, 0, line ? 0 : NULL_FIRST);
    PutString(line);
    Tell(CARRIED_LOG);
}

const SystemCallTable CALLS = {sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION, &side,
                               SYSTEM_CALLS(SYSTEM_CALL_SLOT)};

// An exit() of the object's ends the process with the object's status, before any exit handler
// of the host's program (copied into this process by the fork) runs.
void EndAtExit(int status, void*)
{
    fflush(nullptr);
    _exit(status);
}

uint64_t AddressSpaceInUse()
{
    FILE* status = fopen("/proc/self/statm", "r");
    if (!status) return 0;
    unsigned long pages = 0;
    const int read = fscanf(status, "%lu", &pages);
    fclose(status);
    return read == 1 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

OEntryFunction EntryOf(int32_t selector)
{
    for (const OEntryPair& pair : side.entries) {
        if (pair.selector == selector) return pair.function;
    }
    return nullptr;
}

}  // namespace

void RunObjectProcess(ObjectChannel& channel, const std::string& file, uint64_t memoryLimit)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int fault : FAULT_SIGNALS) signal(fault, SIG_DFL);
    for (int stop : STOP_SIGNALS) signal(stop, SIG_IGN);
    // Only the channel and the standard streams stay open: what the host holds is its own.
    const int kept = STDERR_FILENO + 1;
    if (!channel.MoveSocketTo(kept)) _exit(125);
    close_range(kept + 1, ~0u, 0);
    side.channel = &channel;
    side.blocks.reserve(64);
    side.blockSizes.reserve(64);
    on_exit(EndAtExit, nullptr);

    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    OEntryFunction start = handle ? reinterpret_cast<OEntryFunction>(dlsym(handle, OBJECT_START_SYMBOL)) : nullptr;
    if (memoryLimit > 0) {
        const uint64_t limit = AddressSpaceInUse() + memoryLimit;
        rlimit space = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_AS, &space);
    }

    for (;;) {
        if (!NextStep()) HostGone();
        ChannelPacket& step = side.delivery;
        if (step.step == CHANNEL_QUIT) HostGone();
        if (step.step == CHANNEL_START) {
            OStartMessage message = {&CALLS, static_cast<OID>(step.value[0]), oFAIL, 0, 0, 0};
            if (start) start(&message);
            ChannelPacket& started = side.call;
            started.step = CHANNEL_STARTED;
            started.status = message.status;
            started.length = 0;
            started.value[0] = message.entryCount;
            started.value[1] = message.tableSize;
            started.value[2] = message.tableVersion;
            if (!side.channel->Send(started)) HostGone();
        } else if (step.step == CHANNEL_DELIVER) {
            if (OEntryFunction entry = EntryOf(static_cast<int32_t>(step.value[0]))) entry(step.bytes);
            ChannelPacket& ended = side.call;
            ended.step = CHANNEL_ENDED;
            ended.length = 0;
            if (!side.channel->Send(ended)) HostGone();
        }
    }
}

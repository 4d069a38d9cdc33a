// The in-process test platform: message FIFO, delivery, memory pool and recorded services.
#include "tests/platform/FakePlatform.h"

#include "platform/OSoundVectorData.h"

namespace {
// There is no terminating zero here. FindDesignData reports sizeof, which is 4, so a reader must
// go by that size and not treat the bytes as a C string.
const uint8_t DESIGN_DATA[] = {'T', 'E', 'S', 'T'};
const char ROBOT_DESIGN[] = "ERS-7";
}  // namespace

// The initializers are positional, so their order must follow the fields of SystemCallTable. The
// context stored is `this`, which Self() turns back into the object; a copied FakePlatform would
// carry a table that still leads to the original.
FakePlatform::FakePlatform()
    : table_{sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION,
             this, Send, Reply, EndMethod, RegisterServiceEntry, CleanUpServiceEntriesOf, PublishEntryTable,
             NewSharedMemory, DeleteSharedMemory, MapSharedMemory, OpenPrimitive, ControlPrimitive,
             NewSoundVectorData, SetMotorPower, GetVolumeSwitch, FindDesignData, DeleteDesignData,
             GetRobotDesign, Log}
{
    BindSystemCalls(&table_);
}

FakePlatform::~FakePlatform()
{
    BindSystemCalls(nullptr);
}

OStatus FakePlatform::Post(OID sender, const OServiceEntry& target, const void* message, uint32_t size)
{
    // The lower bound makes room for the header fields stamped below, and the upper bound keeps
    // the copy inside the slot's fixed array.
    if (size < sizeof(OMessageHeader) || size > oMAX_MESSAGE_SIZE) return oPARAM_ERROR;
    if (numQueued_ == QUEUE_CAPACITY) return oNO_MEMORY;
    // The queue is a ring, and the old count gives the offset of the free slot. With firstQueued_
    // at 30 and 3 queued, the new message goes to (30 + 3) % 32 = 1.
    Message& slot = queue_[(firstQueued_ + numQueued_++) % QUEUE_CAPACITY];
    slot.target = target;
    memcpy(slot.bytes, message, size);
    // Only the queued copy is stamped; the sender's own buffer keeps whatever size and sender it
    // had.
    OMessageHeader* header = reinterpret_cast<OMessageHeader*>(slot.bytes);
    header->size = size;
    header->sender = sender;
    return oSUCCESS;
}

// `i` must lie between 0 and Pending() - 1. The reference points into the ring, so it holds only
// until that slot is filled again.
const OMessageHeader& FakePlatform::Queued(int i) const
{
    return *reinterpret_cast<const OMessageHeader*>(queue_[(firstQueued_ + i) % QUEUE_CAPACITY].bytes);
}

// The count is read anew each round, so messages sent by the entries are delivered before this
// returns. Undeliverable ones are left out of the result. An entry must not deliver again from
// within, because its message lives in the single delivering_ buffer.
int FakePlatform::DeliverAll()
{
    int delivered = 0;
    while (numQueued_ > 0) {
        // Copied out first: the entry may queue more messages.
        delivering_ = queue_[firstQueued_];
        // The slot is released before the entry runs, so even with 32 messages queued the entry
        // has room to send one.
        firstQueued_ = (firstQueued_ + 1) % QUEUE_CAPACITY;
        --numQueued_;

        const OEntryFunction entry = Find(delivering_.target);
        if (entry == nullptr) {
            ++undeliverable;
            continue;
        }
        const OMessageHeader* header = reinterpret_cast<const OMessageHeader*>(delivering_.bytes);
        if (header->type == oMSG_NOTIFY) {
            // The copy is bounded by both the message and lastNotify. A short notify leaves the
            // tail of the previous one in place, so only the records it announces are its own.
            memcpy(&lastNotify, delivering_.bytes, header->size < sizeof lastNotify ? header->size : sizeof lastNotify);
        }

        // Comparing before and after catches a missing end as well as a double one: from 5, an
        // entry that ends twice gives 7 where 6 is expected.
        const int endsBefore = endMethods;
        RunAs(delivering_.target.oid, [&] { entry(delivering_.bytes); });
        if (endMethods != endsBefore + 1) ++entriesWithoutOneEndMethod;
        ++delivered;
    }
    return delivered;
}

// Each Call empties the queue, so every step has its answer before the next is built. The statuses
// are not looked at between steps: after a refusal the later messages still go out with whatever
// the reply held, and the caller judges all three results.
FakePlatform::Handshake FakePlatform::Connect(OID subjectOID, int32_t controlSelector, OID observerOID,
                                              int32_t connectSelector, std::optional<int32_t> activateDepth)
{
    const OServiceEntry subjectControl = {subjectOID, controlSelector};
    const OServiceEntry observerConnect = {observerOID, connectSelector};
    Handshake result;

    OControlMessage control = {};
    control.header.type = oMSG_CONTROL;
    control.command = oCONTROL_CONNECT;
    control.observerOID = observerOID;
    control.observerConnect = observerConnect;
    result.connect = Call<OControlReply>(subjectControl, &control, sizeof control);

    OConnectMessage connect = {};
    connect.header.type = oMSG_CONNECT;
    connect.command = oCONNECT_CONNECT;
    connect.subjectOID = subjectOID;
    connect.subjectReady = result.connect.subjectReady;
    connect.subjectConnectionID = result.connect.connectionID;
    result.observer = Call<OConnectReply>(observerConnect, &connect, sizeof connect);

    // The first message is reused, so the observer's OID and connect entry go out again with
    // ACTIVATE.
    control.command = oCONTROL_ACTIVATE;
    control.connectionID = result.connect.connectionID;
    control.observerNotify = result.observer.observerNotify;
    control.queueDepth = activateDepth.value_or(result.observer.queueDepth);
    control.observerSlot = result.observer.observerSlot;
    result.activate = Call<OControlReply>(subjectControl, &control, sizeof control);
    return result;
}

// Gives null when the size exceeds a block or when no block is free. It runs through the table's
// own function, so it also advances `calls`.
void* FakePlatform::NewMemory(uint32_t size, MemoryRegionID* memID)
{
    void* base = nullptr;
    return NewSharedMemory(this, size, memID, &base) == oSUCCESS ? base : nullptr;
}

int FakePlatform::LiveMemory() const
{
    int live = 0;
    for (bool used : memoryUsed_) live += used ? 1 : 0;
    return live;
}

// An object without the selector does not end the search, so an OID that published several tables
// is served by the first one with a match.
OEntryFunction FakePlatform::Find(const OServiceEntry& target) const
{
    for (int i = 0; i < numObjects_; ++i) {
        const Object& object = objects_[i];
        if (object.oid != target.oid) continue;
        for (int32_t pair = 0; pair < object.count; ++pair) {
            if (object.table[pair].selector == target.selector) return object.table[pair].function;
        }
    }
    return nullptr;
}

OStatus FakePlatform::Send(void* context, const OServiceEntry& target, void* message, uint32_t size)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    // A refused send still takes a call number but queues nothing.
    if (self.sendStatus != oSUCCESS) return self.sendStatus;
    // The sender is whoever RunAs made current, or the system OID outside it.
    return self.Post(self.running_, target, message, size);
}

OStatus FakePlatform::Reply(void* context, const void* reply, uint32_t size)
{
    FakePlatform& self = Self(context);
    // Replies and clean-ups draw from the same counter, so comparing lastReplyAt with
    // lastCleanUpAt tells which came later.
    self.lastReplyAt = ++self.calls;
    ++self.replies;
    // Longer replies are cut to the 64 bytes of lastReply, and the size kept is the cut one, which
    // Call relies on to bound its copy.
    self.lastReplySize = size < sizeof self.lastReply ? size : sizeof self.lastReply;
    memcpy(self.lastReply, reply, self.lastReplySize);
    return oSUCCESS;
}

void FakePlatform::EndMethod(void* context)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    ++self.endMethods;
}

OStatus FakePlatform::RegisterServiceEntry(void* context, const OServiceEntry& entry, const char* name)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    self.registeredEntries.push_back(entry);
    self.registeredNames.push_back(name);
    return oSUCCESS;
}

OStatus FakePlatform::CleanUpServiceEntriesOf(void* context, OID oid)
{
    FakePlatform& self = Self(context);
    self.lastCleanUpAt = ++self.calls;
    ++self.cleanUps;
    self.cleanedUp = oid;
    return oSUCCESS;
}

OStatus FakePlatform::PublishEntryTable(void* context, OID oid, const OEntryPair* table, int32_t count)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    // Recorded before the capacity check, so a refused publication shows here too. The table is
    // kept by pointer and must outlive its use by Find.
    self.publishedTable = table;
    self.publishedCount = count;
    if (self.numObjects_ == MAX_OBJECTS) return oNO_MEMORY;
    self.objects_[self.numObjects_++] = Object{oid, table, count};
    return oSUCCESS;
}

OStatus FakePlatform::NewSharedMemory(void* context, uint32_t size, MemoryRegionID* memID, void** base)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    // Any size up to 1024 bytes takes one whole block, and its former contents are not cleared.
    if (size > MEMORY_BLOCK_SIZE) return oNO_MEMORY;
    for (int i = 0; i < MEMORY_BLOCKS; ++i) {
        if (!self.memoryUsed_[i]) {
            // IDs are the index plus one, running from 1 to 96, so 0 never names a block.
            self.memoryUsed_[i] = true;
            *memID = i + 1;
            *base = self.memory_[i];
            return oSUCCESS;
        }
    }
    return oNO_MEMORY;
}

OStatus FakePlatform::DeleteSharedMemory(void* context, MemoryRegionID memID)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    // A second delete of the same ID ends here and leaves lastDeletedMemory as it was.
    if (memID < 1 || memID > MEMORY_BLOCKS || !self.memoryUsed_[memID - 1]) return oNOT_FOUND;
    self.memoryUsed_[memID - 1] = false;
    self.lastDeletedMemory = memID;
    return oSUCCESS;
}

OStatus FakePlatform::MapSharedMemory(void* context, MemoryRegionID memID, uint32_t offset, uint32_t size,
                                      void** address)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (memID < 1 || memID > MEMORY_BLOCKS || !self.memoryUsed_[memID - 1]) return oNOT_FOUND;
    // Checking the offset first keeps the subtraction from wrapping. At offset 1000 at most 24
    // bytes fit; adding a huge size to the offset instead could overflow to a small number and
    // pass.
    if (offset > MEMORY_BLOCK_SIZE || size > MEMORY_BLOCK_SIZE - offset) return oPARAM_ERROR;
    *address = self.memory_[memID - 1] + offset;
    return oSUCCESS;
}

OStatus FakePlatform::OpenPrimitive(void* context, const char* locator, OPrimitiveID* primitiveID)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (self.serviceStatus != oSUCCESS) return self.serviceStatus;
    self.openedLocator = locator;
    *primitiveID = PRIMITIVE_ID;
    return oSUCCESS;
}

OStatus FakePlatform::ControlPrimitive(void* context, OPrimitiveID primitiveID, uint32_t request,
                                       const void* parameter, size_t parameterSize, void* result,
                                       size_t resultSize)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (self.serviceStatus != oSUCCESS) return self.serviceStatus;
    if (primitiveID != PRIMITIVE_ID) return oNOT_FOUND;
    self.controlRequest = request;
    const uint8_t* bytes = static_cast<const uint8_t*>(parameter);
    // The parameter bytes are copied so that a test can inspect them after the caller's buffer is
    // gone. The result buffer is only noted by address and size; nothing is written to it.
    self.controlParameter.assign(bytes, bytes + parameterSize);
    self.controlResult = result;
    self.controlResultSize = resultSize;
    return oSUCCESS;
}

OStatus FakePlatform::NewSoundVectorData(void* context, uint32_t numBlocks, uint32_t blockSize,
                                         MemoryRegionID* memID, OSoundVectorData** record)
{
    FakePlatform& self = Self(context);
    if (self.serviceStatus != oSUCCESS) {
        // Counted here only on refusal, because otherwise NewSharedMemory does the counting and
        // the call would take two numbers.
        ++self.calls;
        return self.serviceStatus;
    }
    void* base = nullptr;
    const uint32_t size = SoundVectorDataSize(numBlocks, blockSize);
    const OStatus status = NewSharedMemory(context, size, memID, &base);
    if (status != oSUCCESS) return status;
    // A reused block may hold old data. Whatever is not set below reads as zero, and the caller
    // fills it in.
    memset(base, 0, size);
    *record = static_cast<OSoundVectorData*>(base);
    (*record)->memID = *memID;
    (*record)->totalSize = size;
    (*record)->numBlocks = numBlocks;
    return oSUCCESS;
}

OStatus FakePlatform::SetMotorPower(void* context, uint32_t power)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (self.serviceStatus != oSUCCESS) return self.serviceStatus;
    self.motorPower = power;
    return oSUCCESS;
}

OStatus FakePlatform::GetVolumeSwitch(void* context, uint8_t* position)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (self.serviceStatus != oSUCCESS) return self.serviceStatus;
    *position = VOLUME_SWITCH;
    return oSUCCESS;
}

OStatus FakePlatform::FindDesignData(void* context, const char* key, MemoryRegionID* memID,
                                     const uint8_t** address, size_t* size)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (self.serviceStatus != oSUCCESS) return self.serviceStatus;
    self.designKey = key;
    *memID = DESIGN_DATA_ID;
    *address = DESIGN_DATA;
    *size = sizeof DESIGN_DATA;
    return oSUCCESS;
}

OStatus FakePlatform::DeleteDesignData(void* context, MemoryRegionID memID)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (self.serviceStatus != oSUCCESS) return self.serviceStatus;
    self.deletedDesignData = memID;
    return oSUCCESS;
}

OStatus FakePlatform::GetRobotDesign(void* context, char* name)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    if (self.serviceStatus != oSUCCESS) return self.serviceStatus;
    // The size includes the terminating zero, so `name` needs room for at least 6 bytes.
    memcpy(name, ROBOT_DESIGN, sizeof ROBOT_DESIGN);
    return oSUCCESS;
}

void FakePlatform::Log(void* context, int level, const char* line)
{
    FakePlatform& self = Self(context);
    ++self.calls;
    // Both lists grow together, so a level and its line share an index.
    self.logLevels.push_back(level);
    self.log.push_back(line);
}

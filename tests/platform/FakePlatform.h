// An in-process platform for the platform library's tests: a FIFO of sent messages delivered
// through published entry tables, recorded replies, a small shared-memory pool, a captured log
// and recorded system services. Once constructed it allocates nothing except for log lines and
// the strings of the recorded services.
#ifndef TESTS_PLATFORM_FAKEPLATFORM_H
#define TESTS_PLATFORM_FAKEPLATFORM_H

#include <stdint.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/OMessages.h"
#include "platform/OTypes.h"
#include "platform/SystemCallTable.h"

class FakePlatform {
public:
    static constexpr int MAX_OBJECTS = 4;
    static constexpr int QUEUE_CAPACITY = 32;
    static constexpr int MEMORY_BLOCKS = 96;
    static constexpr uint32_t MEMORY_BLOCK_SIZE = 1024;
    static constexpr OPrimitiveID PRIMITIVE_ID = 7;          // what OpenPrimitive answers
    static constexpr MemoryRegionID DESIGN_DATA_ID = 77;     // what FindDesignData answers
    static constexpr uint8_t VOLUME_SWITCH = 3;              // what GetVolumeSwitch answers

    FakePlatform();   // binds its call table to the platform library
    ~FakePlatform();  // unbinds it

    const SystemCallTable* Table() const { return &table_; }

    // --- Messaging.

    // Runs `body` as code of object `oid`, so what it sends carries that sender.
    template <typename Body>
    void RunAs(OID oid, Body body)
    {
        const OID saved = running_;
        running_ = oid;
        body();
        running_ = saved;
    }

    // Queues a copy of `message` from `sender`, stamping its size and sender as a platform does.
    OStatus Post(OID sender, const OServiceEntry& target, const void* message, uint32_t size);
    // Delivers queued messages, oldest first, until none is left; returns how many.
    int DeliverAll();
    int Pending() const { return numQueued_; }
    // The header of the i-th message still queued, oldest first.
    const OMessageHeader& Queued(int i) const;

    // Sends `message` as the service manager, delivers, and returns the reply as a T (zeros
    // when there was none).
    template <typename T>
    T Call(const OServiceEntry& target, const void* message, uint32_t size)
    {
        const int before = replies;
        Post(oSYSTEM_OID, target, message, size);
        DeliverAll();
        T reply;
        memset(&reply, 0, sizeof reply);
        if (replies > before) memcpy(&reply, lastReply, sizeof reply < lastReplySize ? sizeof reply : lastReplySize);
        return reply;
    }

    // The three messages with which the service manager connects a subject to an observer.
    // ACTIVATE carries `activateDepth` when given, else the depth the observer asked for.
    struct Handshake {
        OControlReply connect;
        OConnectReply observer;
        OControlReply activate;
    };
    Handshake Connect(OID subjectOID, int32_t controlSelector, OID observerOID, int32_t connectSelector,
                      std::optional<int32_t> activateDepth = std::nullopt);

    // --- Shared memory, for records a test makes itself.
    void* NewMemory(uint32_t size, MemoryRegionID* memID);
    int LiveMemory() const;  // blocks given out and not given back

    // --- What happened.
    int endMethods = 0;
    int entriesWithoutOneEndMethod = 0;  // deliveries that did not end their method exactly once
    int undeliverable = 0;               // messages to an object or selector without an entry
    int replies = 0;
    uint8_t lastReply[64] = {};
    uint32_t lastReplySize = 0;
    ONotifyMessage lastNotify = {};      // the last notify message delivered
    std::vector<std::string> log;
    std::vector<int> logLevels;
    OStatus sendStatus = oSUCCESS;       // what Send answers; non-zero models a lost target
    OStatus serviceStatus = oSUCCESS;    // what the system services answer; non-zero writes nothing

    // Order of calls: every call into the table takes the next number.
    int calls = 0;
    int lastReplyAt = 0;
    int lastCleanUpAt = 0;
    OID cleanedUp = oINVALID_OID;
    int cleanUps = 0;
    std::vector<std::string> registeredNames;
    std::vector<OServiceEntry> registeredEntries;
    int32_t publishedCount = -1;
    const OEntryPair* publishedTable = nullptr;
    MemoryRegionID lastDeletedMemory = 0;

    // System services.
    std::string openedLocator;
    uint32_t controlRequest = 0;
    std::vector<uint8_t> controlParameter;
    void* controlResult = nullptr;
    size_t controlResultSize = 0;
    uint32_t motorPower = 0;
    std::string designKey;
    MemoryRegionID deletedDesignData = 0;

private:
    struct Object {
        OID oid;
        const OEntryPair* table;
        int32_t count;
    };
    struct Message {
        OServiceEntry target;
        alignas(8) uint8_t bytes[oMAX_MESSAGE_SIZE];
    };

    static FakePlatform& Self(void* context) { return *static_cast<FakePlatform*>(context); }
    OEntryFunction Find(const OServiceEntry& target) const;

    static OStatus Send(void* context, const OServiceEntry& target, void* message, uint32_t size);
    static OStatus Reply(void* context, const void* reply, uint32_t size);
    static void EndMethod(void* context);
    static OStatus RegisterServiceEntry(void* context, const OServiceEntry& entry, const char* name);
    static OStatus CleanUpServiceEntriesOf(void* context, OID oid);
    static OStatus PublishEntryTable(void* context, OID oid, const OEntryPair* table, int32_t count);
    static OStatus NewSharedMemory(void* context, uint32_t size, MemoryRegionID* memID, void** base);
    static OStatus DeleteSharedMemory(void* context, MemoryRegionID memID);
    static OStatus MapSharedMemory(void* context, MemoryRegionID memID, uint32_t offset, uint32_t size,
                                   void** address);
    static OStatus OpenPrimitive(void* context, const char* locator, OPrimitiveID* primitiveID);
    static OStatus ControlPrimitive(void* context, OPrimitiveID primitiveID, uint32_t request,
                                    const void* parameter, size_t parameterSize, void* result, size_t resultSize);
    static OStatus NewSoundVectorData(void* context, uint32_t numBlocks, uint32_t blockSize,
                                      MemoryRegionID* memID, OSoundVectorData** record);
    static OStatus SetMotorPower(void* context, uint32_t power);
    static OStatus GetVolumeSwitch(void* context, uint8_t* position);
    static OStatus FindDesignData(void* context, const char* key, MemoryRegionID* memID,
                                  const uint8_t** address, size_t* size);
    static OStatus DeleteDesignData(void* context, MemoryRegionID memID);
    static OStatus GetRobotDesign(void* context, char* name);
    static void Log(void* context, int level, const char* line);

    SystemCallTable table_;
    Object objects_[MAX_OBJECTS];
    int numObjects_ = 0;
    OID running_ = oSYSTEM_OID;

    Message queue_[QUEUE_CAPACITY];
    int firstQueued_ = 0;
    int numQueued_ = 0;
    Message delivering_;

    alignas(8) uint8_t memory_[MEMORY_BLOCKS][MEMORY_BLOCK_SIZE];
    bool memoryUsed_[MEMORY_BLOCKS] = {};
};

#endif

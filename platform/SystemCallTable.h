// The call table through which all of an object's system calls go. The loader binds it when it
// loads an object image, so the image itself links no platform runtime code.
#ifndef PLATFORM_SYSTEMCALLTABLE_H
#define PLATFORM_SYSTEMCALLTABLE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OSoundVectorData.h"
#include "platform/OTypes.h"

// The version of the table's calls and their meaning, raised with every change to them.
const uint32_t SYSTEM_CALL_TABLE_VERSION = 2;

// The table's calls in their slot order, each as CALL(result, name, parameters): the one place
// that order is written, so that every table of calls is made from it.
//
// Messaging. Send copies the message into the target's queue; the platform delivers it after the
// sender's current method has ended. Reply answers the sender of the message being handled.
// EndMethod hands the calling object back for its next message.
//
// Service manager. CheckEntry is told that messages for `use` (a static text: "SetNotify",
// "SetReadyEntry") will come to `entry`; oNOT_FOUND, logged with the object and the selector,
// when the object's entry table has no such selector, so that the mistake shows where it is made.
//
// Shared memory for records. New memory is mapped into the caller; Map resolves a region another
// object named in a message.
//
// System services, as declared in OPENR.h. Log takes one finished line of the system log,
// without its newline.
#define SYSTEM_CALLS(CALL)                                                                                          \
    CALL(OStatus, Send, (void* context, const OServiceEntry& target, void* message, uint32_t size))                 \
    CALL(OStatus, Reply, (void* context, const void* reply, uint32_t size))                                         \
    CALL(void, EndMethod, (void* context))                                                                          \
    CALL(OStatus, RegisterServiceEntry, (void* context, const OServiceEntry& entry, const char* name))              \
    CALL(OStatus, CleanUpServiceEntriesOf, (void* context, OID oid))                                                \
    CALL(OStatus, PublishEntryTable, (void* context, OID oid, const OEntryPair* table, int32_t count))              \
    CALL(OStatus, CheckEntry, (void* context, const OServiceEntry& entry, const char* use))                         \
    CALL(OStatus, NewSharedMemory, (void* context, uint32_t size, MemoryRegionID* memID, void** base))              \
    CALL(OStatus, DeleteSharedMemory, (void* context, MemoryRegionID memID))                                        \
    CALL(OStatus, MapSharedMemory,                                                                                  \
         (void* context, MemoryRegionID memID, uint32_t offset, uint32_t size, void** address))                     \
    CALL(OStatus, OpenPrimitive, (void* context, const char* locator, OPrimitiveID* primitiveID))                   \
    CALL(OStatus, ControlPrimitive,                                                                                 \
         (void* context, OPrimitiveID primitiveID, uint32_t request, const void* parameter, size_t parameterSize,   \
          void* result, size_t resultSize))                                                                         \
    CALL(OStatus, NewSoundVectorData,                                                                               \
         (void* context, uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID, OSoundVectorData** record)) \
    CALL(OStatus, SetMotorPower, (void* context, uint32_t power))                                                   \
    CALL(OStatus, GetVolumeSwitch, (void* context, uint8_t* position))                                              \
    CALL(OStatus, FindDesignData,                                                                                   \
         (void* context, const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size))            \
    CALL(OStatus, DeleteDesignData, (void* context, MemoryRegionID memID))                                          \
    CALL(OStatus, GetRobotDesign, (void* context, char* name))                                                      \
    CALL(void, Log, (void* context, int level, const char* line))

// One slot of a table of calls, for SYSTEM_CALLS: a table is written as
// {sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION, context, SYSTEM_CALLS(SYSTEM_CALL_SLOT)}
// where each call is a function of the call's name in scope.
#define SYSTEM_CALL_SLOT(result, name, parameters) name,

struct SystemCallTable {
    // sizeof(SystemCallTable) and SYSTEM_CALL_TABLE_VERSION as the platform was built with them;
    // first, so that an object built against another table can tell and touch nothing else.
    uint32_t size;
    uint32_t version;

    // Passed first to every call, so a platform needs no global state to find itself.
    void* context;

#define SYSTEM_CALL_MEMBER(result, name, parameters) result(*name) parameters;
    SYSTEM_CALLS(SYSTEM_CALL_MEMBER)
#undef SYSTEM_CALL_MEMBER
};

// Binds the table for this copy of the platform library; null unbinds it. While nothing is bound,
// every system call fails with oFAIL and logs nothing.
void BindSystemCalls(const SystemCallTable* table);

namespace SystemCallBinding {
// The table bound to this copy of the library: read inline by every call into the system, the
// messaging library's included. Set only through BindSystemCalls. Hidden, as every symbol of an
// image's copy of the library is, so that the image reads its own copy without an indirection.
#if defined(__GNUC__)
extern const SystemCallTable* bound __attribute__((visibility("hidden")));
#else
extern const SystemCallTable* bound;
#endif
}  // namespace SystemCallBinding

inline const SystemCallTable* BoundSystemCalls() { return SystemCallBinding::bound; }

#endif

// Basic types every object and the platform share: statuses, identifiers, service entries.
#ifndef PLATFORM_OTYPES_H
#define PLATFORM_OTYPES_H

#include <stdint.h>

// 32-bit status of every platform call; 0 is success, anything else a failure.
typedef int32_t OStatus;

const OStatus oSUCCESS = 0;
const OStatus oFAIL = 1;               // generic failure
const OStatus oPARAM_ERROR = 2;        // an argument is out of range or null
const OStatus oNOT_FOUND = 3;          // no such service, primitive, key or region
const OStatus oNO_MEMORY = 4;          // a fixed pool or the heap is exhausted
const OStatus oNOT_CONNECTED = 5;      // the endpoint has no connection
const OStatus oALREADY_CONNECTED = 6;  // the endpoint is connected and refuses the change
const OStatus oBUSY = 7;               // the operation cannot be taken now

// Object identifier; -1 until the platform assigns one.
typedef int32_t OID;
const OID oINVALID_OID = -1;

typedef int32_t MemoryRegionID;  // identifier of one shared-memory region
typedef int32_t OPrimitiveID;    // identifier of an opened device primitive
const OPrimitiveID oINVALID_PRIMITIVE_ID = -1;

// Bytes of a service name ("Object.Service.RecordType.S"), terminator excluded.
const int oSERVICE_NAME_MAX = 128;  // ObjectDeclaration.h repeats the figure in a message

// Where a message goes: the receiving object and the selector of its entry function.
struct OServiceEntry {
    OID oid;
    int32_t selector;
};

inline bool operator==(const OServiceEntry& a, const OServiceEntry& b)
{
    return a.oid == b.oid && a.selector == b.selector;
}

// An entry function receives the platform's message for its selector.
typedef void (*OEntryFunction)(void* message);

// One pair of an object's entry table. The table ends with selector -1.
struct OEntryPair {
    int32_t selector;
    OEntryFunction function;
};
const int32_t oEND_OF_ENTRY_TABLE = -1;

#endif

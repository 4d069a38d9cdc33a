// The messages the platform delivers to entry functions, as laid out in the receiving object.
//
// Every message begins with an OMessageHeader. The sender fills in the type; the platform fills
// in the size and the sending object's OID when it delivers the message, so a receiver can trust
// both. Handlers check the type and the size before they read anything else.
//
// Connecting a subject to an observer takes three messages from the service manager (OID
// oSYSTEM_OID), each answered with Reply():
//   1. OControlMessage CONNECT to the subject's control entry, naming the observer's OID and
//      connect entry; the subject takes a connection slot and answers with its slot number and
//      its ready entry (OControlReply).
//   2. OConnectMessage CONNECT to the observer's connect entry, naming the subject's OID, ready
//      entry and slot; the observer takes a slot and answers with its slot number, its notify
//      entry and the queue depth it asks for (OConnectReply).
//   3. OControlMessage ACTIVATE to the subject's control entry with what the observer answered;
//      from then on the subject queues records for that observer.
// Disconnecting is a DISCONNECT to each side. After that, data flows as ONotifyMessage (subject
// to observer's notify entry) and OReadyMessage (observer to subject's ready entry).
#ifndef PLATFORM_OMESSAGES_H
#define PLATFORM_OMESSAGES_H

#include <stdint.h>

#include "platform/OTypes.h"

const OID oSYSTEM_OID = 0;  // sender of the platform's own messages

enum OMessageType {
    oMSG_SYSTEM_EVENT = 1,
    oMSG_CONTROL = 2,
    oMSG_CONNECT = 3,
    oMSG_NOTIFY = 4,
    oMSG_READY = 5,
    oMSG_TIMER = 6,
    oMSG_RECORDS_DROPPED = 7,
};

struct OMessageHeader {
    int32_t type;   // OMessageType
    uint32_t size;  // bytes of the whole message, header included
    OID sender;     // the sending object
    int32_t reserved;
};

// Lifecycle events, to selectors 0 (init) to 3 (destroy). Answered with an OStatus.
enum OSystemEventKind {
    oSYSTEM_EVENT_INIT = 0,
    oSYSTEM_EVENT_START = 1,
    oSYSTEM_EVENT_STOP = 2,
    oSYSTEM_EVENT_DESTROY = 3,
};

struct OSystemEventMessage {
    OMessageHeader header;
    int32_t event;  // OSystemEventKind
    int32_t reserved;
};

enum OControlCommand {
    oCONTROL_CONNECT = 1,
    oCONTROL_ACTIVATE = 2,
    oCONTROL_DISCONNECT = 3,
};

// To a subject's control entry.
struct OControlMessage {
    OMessageHeader header;
    int32_t command;                // OControlCommand
    int32_t connectionID;           // ACTIVATE, DISCONNECT: the subject's slot from the CONNECT reply
    OID observerOID;                // the observer's object
    OServiceEntry observerConnect;  // the observer's connect entry
    OServiceEntry observerNotify;   // ACTIVATE: where notify messages go
    int32_t queueDepth;             // ACTIVATE: closed units the observer's queue holds
    int32_t observerSlot;           // ACTIVATE: the observer's slot for this connection
};

struct OControlReply {
    OStatus status;
    int32_t connectionID;        // the subject's slot
    OServiceEntry subjectReady;  // the subject's ready entry
};

enum OConnectCommand {
    oCONNECT_CONNECT = 1,
    oCONNECT_DISCONNECT = 2,
};

// To an observer's connect entry.
struct OConnectMessage {
    OMessageHeader header;
    int32_t command;  // OConnectCommand
    OID subjectOID;
    OServiceEntry subjectReady;   // where ready messages go
    int32_t subjectConnectionID;  // the subject's slot, quoted back in every ready message
    int32_t observerSlot;         // DISCONNECT: the observer's slot from the CONNECT reply
};

struct OConnectReply {
    OStatus status;
    int32_t observerSlot;
    OServiceEntry observerNotify;
    int32_t queueDepth;
};

// One record passed between objects: a place in shared memory and the sender's handle for it,
// which the receiver quotes back when it hands the record back.
struct ORecordRef {
    MemoryRegionID memID;
    uint32_t offset;
    uint32_t size;
    uint32_t reserved;
    uint64_t handle;
};

const int oMAX_RECORDS_PER_NOTIFY = 13;

struct ONotifyMessage {
    OMessageHeader header;
    int32_t observerSlot;  // the receiving observer's slot
    int32_t numRecords;
    ORecordRef records[oMAX_RECORDS_PER_NOTIFY];
};

enum OReadyKind {
    oREADY_ASSERT = 3,
    oREADY_DEASSERT = 4,
};

const int oMAX_RECORDS_RETURNED = 64;

struct OReadyMessage {
    OMessageHeader header;
    int32_t connectionID;  // the subject's slot for this connection
    int32_t kind;          // OReadyKind
    int32_t numReturned;
    int32_t reserved;
    uint64_t returned[oMAX_RECORDS_RETURNED];  // handles of the records handed back
};

// A host timer firing at a host-side object.
struct OTimerMessage {
    OMessageHeader header;
    int32_t timerID;
    int32_t reserved;
    int64_t now;  // microseconds on the platform's clock
};

const uint32_t oMAX_MESSAGE_SIZE = sizeof(OReadyMessage);

// The message as a T when its header names `type` and its size covers `minSize` bytes; null
// otherwise. The platform stamps the size, so a message that passes can be read up to minSize.
template <typename T>
const T* MessageAs(const void* message, int32_t type, uint32_t minSize = sizeof(T))
{
    const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
    if (header == nullptr || header->type != type || header->size < minSize) return nullptr;
    return static_cast<const T*>(message);
}

// What a subject tells the platform when it drops records it had queued for an observer and
// not sent, so that the platform's account of a run can say what was lost and why. Sent to the
// platform itself (oSYSTEM_OID, selector 0), which takes it at once and answers nothing; a
// platform that keeps no account may refuse it, which the subject ignores.
enum ORecordDropReason {
    oDROP_FULL_QUEUE = 1,  // the observer's queue was full: the oldest unit made room
    oDROP_DEASSERT = 2,    // the observer retracted ready
    oDROP_STOP = 3,        // DropQueuedData: the subject's owner dropped what it had queued
};

struct ORecordsDroppedMessage {
    OMessageHeader header;
    int32_t connectionID;  // the subject's slot for the connection
    int32_t reason;        // ORecordDropReason
    int32_t numRecords;
    int32_t reserved;
    ORecordRef records[oMAX_RECORDS_PER_NOTIFY];  // handle 0: never sent
};

#endif

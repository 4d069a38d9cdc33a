// Sending endpoint: queues records for its connected observers and sends them when they are ready.
#ifndef PLATFORM_OSUBJECT_H
#define PLATFORM_OSUBJECT_H

#include <stddef.h>

#include "platform/OMessages.h"
#include "platform/OTypes.h"
#include "platform/RCRegion.h"

const int oMAX_CONNECTIONS = 8;                         // observers of one subject, subjects of one observer
const int oMAX_QUEUE_DEPTH = 8;                         // closed units an observer may ask its queue to hold
const int oMAX_UNIT_RECORDS = oMAX_RECORDS_PER_NOTIFY;  // records between two flushes
const int oMAX_OUTSTANDING = oMAX_RECORDS_RETURNED;     // sent to one observer, not handed back

// Called by ControlHandler and ConnectHandler once a connection changed; the agent gives null.
typedef void (*OConnectionCallback)(const void* message, OStatus status);

class OSubject {
public:
    OSubject();
    ~OSubject();

    // Where observers send their ready messages; refused once a connection exists.
    OStatus SetReadyEntry(const OServiceEntry& entry);

    // Makes, completes or ends a connection from a control message and answers its sender.
    // For a connection to an observer of the subject's own object it also ends the method, so
    // the platform can deliver the connect message that follows to that same object; the
    // control entry then returns without the end-of-method call.
    OStatus ControlHandler(const void* message, OConnectionCallback callback);
    // Whether a control message names an observer of this subject's own object: ControlHandler
    // then ends the method itself, and the control entry must not.
    bool NamesOwnObserver(const void* message) const;

    // Drops the references of the records the message hands back; then an assert marks the
    // observer ready and sends it what is queued, and a deassert marks it not ready and drops
    // its queue with the references. A sender that must not lose a record sends it only to an
    // observer whose assert is unanswered (its ready entry sees every ready message).
    OStatus ReadyHandler(const void* message);

    // Queues a record with a reference to its region for every connected observer that has
    // not deasserted. A full queue first drops its oldest closed unit.
    OStatus SetData(RCRegion* region);
    // Copies the bytes into a new region and queues that.
    OStatus SetData(const void* data, size_t size);

    // Closes the unit queued since the last flush and sends whole units, at most
    // oMAX_RECORDS_PER_NOTIFY records a message, to every observer whose assert is unanswered.
    OStatus FlushToObservers();

    // Drops every record queued and not yet sent, with its references.
    OStatus DropQueuedData();

    int NumberOfObservers() const;  // connections made and activated
    OID OwnerID() const { return readyEntry_.oid; }

private:
    struct Unit {
        int numRecords;
        RCRegion* records[oMAX_UNIT_RECORDS];
    };
    // A record sent to an observer and the handle it was sent under.
    struct Sent {
        RCRegion* region;
        uint64_t handle;
    };
    enum ConnectionState { SLOT_FREE, SLOT_PENDING, SLOT_ACTIVE };
    enum ReadyState { NOT_ASSERTED, ASSERTED, DEASSERTED };
    struct Connection {
        ConnectionState state;
        ReadyState ready;
        OID observer;
        OServiceEntry notify;
        int32_t observerSlot;
        int depth;                         // closed units the queue holds
        Unit units[oMAX_QUEUE_DEPTH + 1];  // ring: closed units, then the open one
        int firstUnit;
        int closedUnits;
        int openUnit;                        // the place after the closed units
        Sent outstanding[oMAX_OUTSTANDING];  // sent, not yet handed back
        int numOutstanding;
    };

    bool HasConnection() const;
    Connection* ConnectionAt(int32_t connectionID);
    OStatus ApplyControl(const OControlMessage& control, int32_t* connectionID);
    OStatus Queue(Connection& connection, RCRegion* region);
    static void Append(Unit& open, RCRegion* region);
    // The general paths of SetData and of Queue with a full queue, out of the common one's way.
    OStatus QueueForAll(RCRegion* region);
    OStatus QueueAfterDrop(Connection& connection, RCRegion* region);
    OStatus FlushAll();
    void CloseOpenUnit(Connection& connection);
    // Closes the connection's open unit and sends the queue if the observer's assert is unanswered.
    OStatus Flush(Connection& connection);
    // Sends what is queued for an observer whose assert is unanswered; there must be a closed unit.
    OStatus SendQueued(Connection& connection);
    // The same when more than one unit is queued: as many whole units as fit.
    OStatus SendUnits(Connection& connection, int room);
    // Writes a unit's records into the message from record `at`, and into the outstanding list
    // past its end, under the handles that follow the last one sent.
    void WriteUnit(Connection& connection, const Unit& unit, int at);
    // Sends the message of the oldest `numUnits` units written, `numRecords` records; once it is
    // sent their references belong to the outstanding list. With no units, the open unit was
    // written, and its caller empties it.
    OStatus SendWritten(Connection& connection, int numUnits, int numRecords);
    void Activate(int32_t slot);
    void Deactivate(int32_t slot);
    static void ReleaseUnit(Unit& unit);
    // Drop queued records; a reason (ORecordDropReason) tells the platform what went, 0 nothing.
    void DropOldestUnit(Connection& connection, int32_t why);
    void DropQueue(Connection& connection, int32_t why);
    void ReportDropped(const Connection& connection, const Unit& unit, int32_t why);
    // Takes back the records whose handles the observer quotes; unknown and repeated ones are ignored.
    static void HandBack(Connection& connection, const uint64_t* handles, int count);
    // Takes back what a checked ready message hands back and marks the observer as it asks.
    OStatus HandleReady(Connection& connection, const OReadyMessage& ready);
    OStatus Deasserted(Connection& connection);
    void Release(Connection& connection);

    OServiceEntry readyEntry_;
    Connection connections_[oMAX_CONNECTIONS];
    // The slots of the active connections, lowest first: what every record queued and every
    // flush goes through, kept up to date when a connection is activated or ended. Numbers, not
    // pointers, so that a copy of the subject goes through its own connections.
    int32_t active_[oMAX_CONNECTIONS];
    int numActive_;
    ONotifyMessage outgoing_;  // built here so sending never allocates
    uint64_t nextHandle_;      // handles are never reused, so a stale one matches nothing
};

#endif

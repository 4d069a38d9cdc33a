// Sending endpoint: per-observer queues of units, notify messages and ready handling.
//
// Each connection keeps a ring of units: up to `depth` closed units waiting to be sent, then
// the open unit that SetData fills until the next flush. A unit is always sent whole. Every
// queued or sent record holds one reference to its region; sent records sit in the outstanding
// list until the observer quotes their handles back in a ready message.
#include "platform/OSubject.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "platform/OObject.h"
#include "platform/PlatformInternal.h"
#include "platform/SystemLog.h"

namespace {
const int UNIT_RING_SIZE = oMAX_QUEUE_DEPTH + 1;  // the closed units and the open one

// The place in the ring `steps` units after `unit`, both within the ring: a compare, not a
// division, on the way of every piece.
int RingPlace(int unit, int steps)
{
    const int place = unit + steps;
    return place >= UNIT_RING_SIZE ? place - UNIT_RING_SIZE : place;
}
const OServiceEntry NO_ENTRY = {oINVALID_OID, -1};
}  // namespace

OStatus RefuseEntryAfterConnection()
{
    SystemLog(SYSTEMLOG_ERROR, "\tCannot set entry after connection is established.");
    return oALREADY_CONNECTED;
}

// The helpers of the hot path come first, so that their callers take them in.

inline void OSubject::Append(Unit& open, RCRegion* region)
{
    open.records[open.numRecords++] = region;
    region->AddReference();
}

inline OStatus OSubject::Queue(Connection& connection, RCRegion* region)
{
    Unit& open = InRegister(connection.units[connection.openUnit]);
    if (open.numRecords == oMAX_UNIT_RECORDS) return oBUSY;
    if (open.numRecords == 0 && connection.closedUnits == connection.depth) return QueueAfterDrop(connection, region);
    Append(open, region);
    return oSUCCESS;
}

inline void OSubject::WriteUnit(Connection& connection, const Unit& unit, int at)
{
    ORecordRef* const records = outgoing_.records + at;
    Sent* const sent = connection.outstanding + connection.numOutstanding + at;
    const uint64_t firstHandle = nextHandle_ + static_cast<uint64_t>(at);
    for (int i = 0; i < unit.numRecords; ++i) {
        RCRegion* region = unit.records[i];
        const uint64_t handle = firstHandle + static_cast<uint64_t>(i);
        records[i] = ORecordRef{region->MemID(), region->Offset(), region->Size(), 0, handle};
        sent[i] = Sent{region, handle};
    }
}

inline OStatus OSubject::SendWritten(Connection& connection, int numUnits, int numRecords)
{
    const uint32_t size = ListMessageSize(offsetof(ONotifyMessage, records), numRecords, sizeof(ORecordRef));
    outgoing_.header = OMessageHeader{oMSG_NOTIFY, size, readyEntry_.oid, 0};
    outgoing_.observerSlot = connection.observerSlot;
    outgoing_.numRecords = numRecords;
    const OStatus status = CallSystem(&SystemCallTable::Send, connection.notify, static_cast<void*>(&outgoing_), size);
    // Not sent: the units stay queued and the assert unanswered, so the next flush tries again.
    if (status != oSUCCESS) return status;

    // The list counts the records written past its end only now.
    for (int unit = 0; unit < numUnits; ++unit) {
        connection.units[connection.firstUnit].numRecords = 0;
        connection.firstUnit = RingPlace(connection.firstUnit, 1);
    }
    connection.closedUnits -= numUnits;
    connection.numOutstanding += numRecords;
    nextHandle_ += static_cast<uint64_t>(numRecords);
    connection.ready = NOT_ASSERTED;
    return oSUCCESS;
}

OStatus OSubject::SendQueued(Connection& connection)
{
    // Whole units from the oldest, as many as fit in one message and in the outstanding list.
    const int room = std::min(oMAX_RECORDS_PER_NOTIFY, oMAX_OUTSTANDING - connection.numOutstanding);
    // One flush since the observer's last ready is the common case.
    if (connection.closedUnits > 1) return SendUnits(connection, room);
    const Unit& oldest = connection.units[connection.firstUnit];
    if (oldest.numRecords > room) return oSUCCESS;
    WriteUnit(connection, oldest, 0);
    return SendWritten(connection, 1, oldest.numRecords);
}

inline void OSubject::CloseOpenUnit(Connection& connection)
{
    ++connection.closedUnits;
    connection.openUnit = RingPlace(connection.openUnit, 1);
}

inline OStatus OSubject::Flush(Connection& connection)
{
    Unit& open = InRegister(connection.units[connection.openUnit]);
    if (open.numRecords > 0) {
        // An observer that waits, with nothing queued before the unit, is the common case: the
        // unit is sent from where it was filled, and the ring stays as it is.
        if (connection.ready == ASSERTED && connection.closedUnits == 0 &&
            open.numRecords <= oMAX_OUTSTANDING - connection.numOutstanding) {
            WriteUnit(connection, open, 0);
            const OStatus sent = SendWritten(connection, 0, open.numRecords);
            if (sent == oSUCCESS) {
                open.numRecords = 0;
                return oSUCCESS;
            }
            // Not sent: the unit stays queued, closed, as the general path leaves it.
            CloseOpenUnit(connection);
            return sent;
        }
        CloseOpenUnit(connection);
    }
    return connection.ready == ASSERTED && connection.closedUnits > 0 ? SendQueued(connection) : oSUCCESS;
}

inline void OSubject::HandBack(Connection& connection, const uint64_t* handles, int count)
{
    Sent* const list = connection.outstanding;
    int numOutstanding = connection.numOutstanding;
    for (int h = 0; h < count; ++h) {
        for (int i = 0; i < numOutstanding; ++i) {
            if (list[i].handle != handles[h]) continue;
            RCRegion* const region = list[i].region;
            list[i] = list[--numOutstanding];
            region->RemoveReference();
            break;
        }
    }
    connection.numOutstanding = numOutstanding;
}

OSubject::OSubject() : readyEntry_(NO_ENTRY), connections_(), active_(), numActive_(0), outgoing_(), nextHandle_(1) {}

OSubject::~OSubject()
{
    for (Connection& connection : connections_) Release(connection);
}

OStatus OSubject::SetReadyEntry(const OServiceEntry& entry)
{
    if (HasConnection()) return RefuseEntryAfterConnection();
    readyEntry_ = entry;
    CallSystem(&SystemCallTable::CheckEntry, entry, "SetReadyEntry");
    return oSUCCESS;
}

OStatus OSubject::ControlHandler(const void* message, OConnectionCallback callback)
{
    const OControlMessage* control = MessageAs<OControlMessage>(message, oMSG_CONTROL);
    OControlReply reply = {oPARAM_ERROR, -1, readyEntry_};
    // Only the service manager makes and ends connections.
    if (control != nullptr && control->header.sender == oSYSTEM_OID) {
        reply.status = ApplyControl(*control, &reply.connectionID);
    }
    CallSystem(&SystemCallTable::Reply, static_cast<const void*>(&reply), static_cast<uint32_t>(sizeof reply));
    if (callback != nullptr) callback(message, reply.status);
    // The connect message for our own observer comes next and must be able to reach us; the
    // control entry leaves out its own end-of-method call in this case.
    if (NamesOwnObserver(message)) EndMethod();
    return reply.status;
}

bool OSubject::NamesOwnObserver(const void* message) const
{
    const OControlMessage* control = MessageAs<OControlMessage>(message, oMSG_CONTROL);
    return control != nullptr && control->observerOID == readyEntry_.oid;
}

OStatus OSubject::ApplyControl(const OControlMessage& control, int32_t* connectionID)
{
    if (control.command == oCONTROL_CONNECT) {
        for (int32_t slot = 0; slot < oMAX_CONNECTIONS; ++slot) {
            Connection& connection = connections_[slot];
            if (connection.state == SLOT_FREE) {
                connection.state = SLOT_PENDING;
                connection.observer = control.observerOID;
                *connectionID = slot;
                return oSUCCESS;
            }
        }
        return oNO_MEMORY;
    }

    Connection* connection = ConnectionAt(control.connectionID);
    if (connection == nullptr) return oPARAM_ERROR;
    switch (control.command) {
        case oCONTROL_ACTIVATE:
            if (connection->state != SLOT_PENDING || connection->observer != control.observerOID) {
                return oNOT_CONNECTED;
            }
            connection->notify = control.observerNotify;
            connection->observerSlot = control.observerSlot;
            connection->depth = std::clamp(control.queueDepth, 1, oMAX_QUEUE_DEPTH);
            connection->ready = NOT_ASSERTED;
            connection->state = SLOT_ACTIVE;
            Activate(control.connectionID);
            break;
        case oCONTROL_DISCONNECT:
            if (connection->state == SLOT_FREE) return oNOT_CONNECTED;
            if (connection->state == SLOT_ACTIVE) Deactivate(control.connectionID);
            Release(*connection);
            *connection = Connection();
            break;
        default:
            return oPARAM_ERROR;
    }
    *connectionID = control.connectionID;
    return oSUCCESS;
}

OStatus OSubject::ReadyHandler(const void* message)
{
    const OReadyMessage* ready = ReadyMessageOf(message);
    if (ready == nullptr || (ready->kind != oREADY_ASSERT && ready->kind != oREADY_DEASSERT)) {
        return oPARAM_ERROR;
    }
    // Only the observer of the connection may speak for it.
    Connection* connection = ConnectionAt(ready->connectionID);
    if (connection == nullptr || connection->state != SLOT_ACTIVE || connection->observer != ready->header.sender) {
        return oNOT_CONNECTED;
    }

    // An assert that hands back the oldest record sent, with nothing queued to answer it: the
    // common case, the general one's steps without its loops.
    Sent* const list = connection->outstanding;
    if (ready->kind == oREADY_ASSERT && ready->numReturned == 1 && connection->numOutstanding > 0 &&
        list[0].handle == ready->returned[0] && connection->closedUnits == 0) {
        RCRegion* const region = list[0].region;
        list[0] = list[--connection->numOutstanding];
        connection->ready = ASSERTED;
        region->RemoveReference();
        return oSUCCESS;
    }
    return HandleReady(*connection, *ready);
}

PLATFORM_GENERAL_PATH OStatus OSubject::HandleReady(Connection& connection, const OReadyMessage& ready)
{
    // Taking the handed-back records first leaves room in the outstanding list for the send.
    HandBack(connection, ready.returned, ready.numReturned);

    if (ready.kind == oREADY_DEASSERT) return Deasserted(connection);
    connection.ready = ASSERTED;
    return connection.closedUnits > 0 ? SendQueued(connection) : oSUCCESS;
}

OStatus OSubject::SetData(RCRegion* region)
{
    if (region == nullptr) return oPARAM_ERROR;
    if (numActive_ != 1) return QueueForAll(region);
    // One observer, the common case: its queue's answer is the whole answer.
    Connection& connection = InRegister(connections_[active_[0]]);
    return connection.ready == DEASSERTED ? oSUCCESS : Queue(connection, region);
}

PLATFORM_GENERAL_PATH OStatus OSubject::QueueForAll(RCRegion* region)
{
    OStatus status = oSUCCESS;
    for (int i = 0; i < numActive_; ++i) {
        Connection& connection = connections_[active_[i]];
        if (connection.ready == DEASSERTED) continue;
        const OStatus queued = Queue(connection, region);
        if (status == oSUCCESS) status = queued;
    }
    return status;
}

PLATFORM_GENERAL_PATH OStatus OSubject::QueueAfterDrop(Connection& connection, RCRegion* region)
{
    // Starting a unit with the queue full of closed ones makes room by dropping the oldest. The
    // open unit stays where it is in the ring.
    DropOldestUnit(connection, oDROP_FULL_QUEUE);
    Append(connection.units[connection.openUnit], region);
    return oSUCCESS;
}

OStatus OSubject::SetData(const void* data, size_t size)
{
    if (data == nullptr || size > UINT32_MAX) return oPARAM_ERROR;
    MemoryRegionID memID;
    void* base;
    OStatus status = CallSystem(&SystemCallTable::NewSharedMemory, static_cast<uint32_t>(size), &memID, &base);
    if (status != oSUCCESS) return status;
    memcpy(base, data, size);

    RCRegion* region = NewRegion(memID, 0, base, static_cast<uint32_t>(size));
    region->SetOwnsMemory(true);
    status = SetData(region);
    // The queues hold their own references; a record queued for nobody goes at once.
    region->RemoveReference();
    return status;
}

OStatus OSubject::FlushToObservers()
{
    // One observer, the common case: its flush is the whole answer.
    return numActive_ == 1 ? Flush(InRegister(connections_[active_[0]])) : FlushAll();
}

PLATFORM_GENERAL_PATH OStatus OSubject::FlushAll()
{
    OStatus status = oSUCCESS;
    for (int i = 0; i < numActive_; ++i) {
        const OStatus sent = Flush(connections_[active_[i]]);
        if (status == oSUCCESS) status = sent;
    }
    return status;
}

OStatus OSubject::DropQueuedData()
{
    for (Connection& connection : connections_) DropQueue(connection, oDROP_STOP);
    return oSUCCESS;
}

int OSubject::NumberOfObservers() const
{
    int count = 0;
    for (const Connection& connection : connections_) {
        if (connection.state == SLOT_ACTIVE) ++count;
    }
    return count;
}

bool OSubject::HasConnection() const
{
    for (const Connection& connection : connections_) {
        if (connection.state != SLOT_FREE) return true;
    }
    return false;
}

OSubject::Connection* OSubject::ConnectionAt(int32_t connectionID)
{
    if (connectionID < 0 || connectionID >= oMAX_CONNECTIONS) return nullptr;
    return &connections_[connectionID];
}

PLATFORM_GENERAL_PATH OStatus OSubject::SendUnits(Connection& connection, int room)
{
    int numUnits = 0;
    int numRecords = 0;
    for (int place = connection.firstUnit; numUnits < connection.closedUnits; place = RingPlace(place, 1)) {
        const Unit& unit = connection.units[place];
        if (numRecords + unit.numRecords > room) break;
        WriteUnit(connection, unit, numRecords);
        numRecords += unit.numRecords;
        ++numUnits;
    }
    return numUnits > 0 ? SendWritten(connection, numUnits, numRecords) : oSUCCESS;
}

PLATFORM_GENERAL_PATH OStatus OSubject::Deasserted(Connection& connection)
{
    // A deasserted observer takes nothing more until it asserts again, also nothing queued
    // before: the records go now, with their references.
    connection.ready = DEASSERTED;
    DropQueue(connection, oDROP_DEASSERT);
    return oSUCCESS;
}

void OSubject::Activate(int32_t slot)
{
    int i = numActive_++;
    for (; i > 0 && active_[i - 1] > slot; --i) active_[i] = active_[i - 1];
    active_[i] = slot;
}

void OSubject::Deactivate(int32_t slot)
{
    int i = 0;
    while (i < numActive_ && active_[i] != slot) ++i;
    if (i == numActive_) return;
    --numActive_;
    for (; i < numActive_; ++i) active_[i] = active_[i + 1];
}

void OSubject::ReleaseUnit(Unit& unit)
{
    for (int i = 0; i < unit.numRecords; ++i) unit.records[i]->RemoveReference();
    unit.numRecords = 0;
}

void OSubject::DropOldestUnit(Connection& connection, int32_t why)
{
    Unit& oldest = connection.units[connection.firstUnit];
    ReportDropped(connection, oldest, why);
    ReleaseUnit(oldest);
    connection.firstUnit = RingPlace(connection.firstUnit, 1);
    --connection.closedUnits;
}

void OSubject::DropQueue(Connection& connection, int32_t why)
{
    while (connection.closedUnits > 0) DropOldestUnit(connection, why);
    Unit& open = connection.units[connection.openUnit];
    ReportDropped(connection, open, why);
    ReleaseUnit(open);
}

void OSubject::ReportDropped(const Connection& connection, const Unit& unit, int32_t why)
{
    if (why == 0 || unit.numRecords == 0) return;
    // Told while the records are still held, so the platform can read what went.
    const uint32_t size =
        ListMessageSize(offsetof(ORecordsDroppedMessage, records), unit.numRecords, sizeof(ORecordRef));
    ORecordsDroppedMessage dropped;
    dropped.header = OMessageHeader{oMSG_RECORDS_DROPPED, size, readyEntry_.oid, 0};
    dropped.connectionID = static_cast<int32_t>(&connection - connections_);
    dropped.reason = why;
    dropped.numRecords = unit.numRecords;
    dropped.reserved = 0;
    for (int i = 0; i < unit.numRecords; ++i) {
        const RCRegion* region = unit.records[i];
        dropped.records[i] = ORecordRef{region->MemID(), region->Offset(), region->Size(), 0, 0};
    }
    const OServiceEntry platform = {oSYSTEM_OID, 0};
    CallSystem(&SystemCallTable::Send, platform, static_cast<void*>(&dropped), size);
}

void OSubject::Release(Connection& connection)
{
    // A connection ending, or the subject going: nothing is left to report it to.
    DropQueue(connection, 0);
    while (connection.numOutstanding > 0) {
        connection.outstanding[--connection.numOutstanding].region->RemoveReference();
    }
}

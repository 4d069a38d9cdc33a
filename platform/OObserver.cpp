// Receiving endpoint: maps the records subjects send and hands them back with ready messages.
//
// Every record received is wrapped in a region of our own and kept, with the sender's handle
// for it, in its connection's received list until a ready message hands the handle back.
#include "platform/OObserver.h"

#include "platform/PlatformInternal.h"

namespace {
// A record's serial is the observer's count of the records it has received, never reused,
// above the slot of the connection it came by: finding a held record looks in one list only.
const int SERIAL_SLOT_BITS = 3;
const uint64_t SERIAL_SLOT_MASK = (uint64_t{1} << SERIAL_SLOT_BITS) - 1;
static_assert(oMAX_CONNECTIONS <= (1 << SERIAL_SLOT_BITS), "a serial holds every slot");

uint64_t SerialOf(uint64_t count, int32_t slot) { return count << SERIAL_SLOT_BITS | static_cast<uint64_t>(slot); }
}  // namespace

// First, so that the ready messages take it in.
inline void OObserver::ReleaseReceived(Connection& connection, int count)
{
    if (count == 0) return;
    ++handBacks_;
    Received* const received = connection.received;
    int i = 0;
    do {
        if (received[i].region != nullptr) ReleaseRegion(received[i].region);
    } while (++i < count);
    // The held records move to the front, oldest first.
    const int held = connection.numReceived - count;
    for (i = 0; i < held; ++i) received[i] = received[count + i];
    connection.numReceived = held;
}

OObserver::OObserver()
    : notifyEntry_{oINVALID_OID, -1},
      queueDepth_(1),
      recordHold_(0),
      connections_(),
      slotsTaken_(0),
      nextSerial_(1),
      handBacks_(0),
      outgoing_()
{
}

OObserver::~OObserver()
{
    for (Connection& connection : connections_) ReleaseReceived(connection, connection.numReceived);
}

OStatus OObserver::SetNotify(const OServiceEntry& entry)
{
    if (NumberOfSubjects() > 0) return RefuseEntryAfterConnection();
    notifyEntry_ = entry;
    CallSystem(&SystemCallTable::CheckEntry, entry, "SetNotify");
    return oSUCCESS;
}

OStatus OObserver::SetQueueDepth(int units)
{
    if (units < 1 || units > oMAX_QUEUE_DEPTH) return oPARAM_ERROR;
    queueDepth_ = units;
    return oSUCCESS;
}

OStatus OObserver::SetRecordHold(int records)
{
    if (records < 0 || records > oMAX_RECORD_HOLD) return oPARAM_ERROR;
    recordHold_ = records;
    return oSUCCESS;
}

OStatus OObserver::ConnectHandler(const void* message, OConnectionCallback callback)
{
    const OConnectMessage* connect = MessageAs<OConnectMessage>(message, oMSG_CONNECT);
    OConnectReply reply = {oPARAM_ERROR, -1, notifyEntry_, queueDepth_};
    // Only the service manager makes and ends connections.
    if (connect != nullptr && connect->header.sender == oSYSTEM_OID) {
        reply.status = ApplyConnect(*connect, &reply.observerSlot);
    }
    CallSystem(&SystemCallTable::Reply, static_cast<const void*>(&reply), static_cast<uint32_t>(sizeof reply));
    if (callback != nullptr) callback(message, reply.status);
    return reply.status;
}

OStatus OObserver::ApplyConnect(const OConnectMessage& connect, int32_t* slot)
{
    switch (connect.command) {
        case oCONNECT_CONNECT:
            for (int32_t free = 0; free < oMAX_CONNECTIONS; ++free) {
                Connection& connection = connections_[free];
                if (!connection.used) {
                    connection.used = true;
                    connection.subject = connect.subjectOID;
                    connection.ready = connect.subjectReady;
                    connection.subjectConnectionID = connect.subjectConnectionID;
                    connection.numReceived = 0;
                    if (free >= slotsTaken_) slotsTaken_ = free + 1;
                    *slot = free;
                    return oSUCCESS;
                }
            }
            return oNO_MEMORY;
        case oCONNECT_DISCONNECT: {
            // The subject drops its own references to what it sent; ours go here.
            Connection* connection = ConnectionAt(connect.observerSlot);
            if (connection == nullptr || !connection->used) return oNOT_CONNECTED;
            ReleaseReceived(*connection, connection->numReceived);
            *connection = Connection();
            *slot = connect.observerSlot;
            return oSUCCESS;
        }
        default:
            return oPARAM_ERROR;
    }
}

inline OStatus OObserver::ReceiveRecord(const ORecordRef& record, uint64_t serial, Received& received,
                                        ONotifyEvent& event, int i)
{
    void* address = nullptr;
    const OStatus mapped =
        CallSystem(&SystemCallTable::MapSharedMemory, record.memID, record.offset, record.size, &address);
    // A record that cannot be mapped reads as null but is still handed back, so the subject gets
    // its reference back.
    RCRegion* const region =
        mapped == oSUCCESS ? NewRegion(record.memID, record.offset, address, record.size) : nullptr;
    received = Received{region, record.handle, serial};
    event.regions_[i] = region;
    event.records_[i] = serial;
    return mapped;
}

OStatus OObserver::NotifyHandler(const void* message, ONotifyEvent* event)
{
    if (event == nullptr) return oPARAM_ERROR;
    event->sender_ = oINVALID_OID;
    event->numRecords_ = 0;
    event->observer_ = this;

    const ONotifyMessage* notify = NotifyMessageOf(message);
    if (notify == nullptr) return oPARAM_ERROR;
    const int32_t slot = notify->observerSlot;
    Connection* connection = ConnectionAt(slot);
    if (connection == nullptr || !connection->used || connection->subject != notify->header.sender) {
        return oNOT_CONNECTED;
    }
    // A subject sends no more than its outstanding list holds, which is what we can track.
    const int32_t count = notify->numRecords;
    if (connection->numReceived + count > oMAX_RECORDS_RETURNED) return oNO_MEMORY;

    Received* const received = connection->received + connection->numReceived;
    const uint64_t firstSerial = SerialOf(nextSerial_, slot);
    connection->numReceived += count;
    nextSerial_ += static_cast<uint64_t>(count);
    event->sender_ = notify->header.sender;
    event->numRecords_ = count;
    event->observerHandBacks_ = &handBacks_;
    event->handBacksAtFill_ = handBacks_;
    // One record, the common case, without the loop's bookkeeping.
    if (count == 1) return ReceiveRecord(notify->records[0], firstSerial, received[0], *event, 0);
    return ReceiveRecords(*notify, firstSerial, received, *event);
}

PLATFORM_GENERAL_PATH OStatus OObserver::ReceiveRecords(const ONotifyMessage& notify, uint64_t firstSerial,
                                                        Received* received, ONotifyEvent& event)
{
    OStatus status = oSUCCESS;
    for (int32_t i = 0; i < notify.numRecords; ++i) {
        const uint64_t serial = firstSerial + (static_cast<uint64_t>(i) << SERIAL_SLOT_BITS);
        const OStatus mapped = ReceiveRecord(notify.records[i], serial, received[i], event, i);
        if (status == oSUCCESS) status = mapped;
    }
    return status;
}

OStatus OObserver::AnnounceReady() { return SendReady(oREADY_ASSERT); }

OStatus OObserver::RetractReady() { return SendReady(oREADY_DEASSERT); }

int OObserver::NumberOfSubjects() const
{
    int count = 0;
    for (const Connection& connection : connections_) {
        if (connection.used) ++count;
    }
    return count;
}

OObserver::Connection* OObserver::ConnectionAt(int32_t slot)
{
    if (slot < 0 || slot >= oMAX_CONNECTIONS) return nullptr;
    return &connections_[slot];
}

inline OStatus OObserver::SendReadyTo(Connection& connection, int32_t kind)
{
    // The oldest records go back; the newest recordHold_ stay with us.
    const int numReturned = connection.numReceived > recordHold_ ? connection.numReceived - recordHold_ : 0;
    const uint32_t size = ListMessageSize(offsetof(OReadyMessage, returned), numReturned, sizeof(uint64_t));
    outgoing_.header = OMessageHeader{oMSG_READY, size, notifyEntry_.oid, 0};
    outgoing_.connectionID = connection.subjectConnectionID;
    outgoing_.kind = kind;
    outgoing_.numReturned = numReturned;
    outgoing_.reserved = 0;
    // The first handle is copied whether it goes or not, which leaves the loop for a second one:
    // both lists always have room for it, and the size sends no more than numReturned.
    outgoing_.returned[0] = connection.received[0].handle;
    for (int i = 1; i < numReturned; ++i) outgoing_.returned[i] = connection.received[i].handle;

    const OStatus sent = CallSystem(&SystemCallTable::Send, connection.ready, static_cast<void*>(&outgoing_), size);
    // Not handed back: the records stay ours and go back with the next ready message.
    if (sent != oSUCCESS) return sent;
    ReleaseReceived(connection, numReturned);
    return oSUCCESS;
}

OStatus OObserver::SendReady(int32_t kind)
{
    // One subject, the common case, has taken the first slot and no other.
    if (slotsTaken_ != 1) return SendReadyToAll(kind);
    return connections_[0].used ? SendReadyTo(connections_[0], kind) : oNOT_CONNECTED;
}

PLATFORM_GENERAL_PATH OStatus OObserver::SendReadyToAll(int32_t kind)
{
    OStatus status = oNOT_CONNECTED;
    for (int slot = 0; slot < slotsTaken_; ++slot) {
        Connection& connection = connections_[slot];
        if (!connection.used) continue;
        if (status == oNOT_CONNECTED) status = oSUCCESS;
        const OStatus sent = SendReadyTo(connection, kind);
        if (status == oSUCCESS) status = sent;
    }
    return status;
}

RCRegion* OObserver::HeldRecord(uint64_t serial) const
{
    // The serial names the connection the record came by; the newest records are the likeliest.
    const Connection& connection = connections_[serial & SERIAL_SLOT_MASK];
    for (const Received* record = connection.received + connection.numReceived; record != connection.received;) {
        --record;
        if (record->serial == serial) return record->region;
    }
    return nullptr;
}

// Beside the list it reads, so that the look-up is made in place.
RCRegion* ONotifyEvent::HeldRCData(int i) const
{
    // Only the observer's list says whether the record is still held: a handed-back region's
    // wrapper is gone, and reading it would read freed memory or another region's.
    return observer_->HeldRecord(records_[i]);
}

// Records sent and handed back, matched to their connections by the slots the handshake gave.
#include "host/core/RecordAccount.h"

#include <stddef.h>

#include <algorithm>

#include "platform/OMessages.h"

namespace {

// Follows records from the notify message that carries them to the ready message that returns
// their handles, publishing an event at both ends. Notified adds entries to outstanding_, keyed by
// connection index and handle; Readied finds the connection from the subject's side and takes the
// entry out again, which is how a hand-back event knows the record's region and size. Records
// dropped unsent are published without entering that list. Counts in a message are cut to what its
// size can hold before the array is read.
const size_t OUTSTANDING_RESERVED = 256;  // records out at once in a usual run: no growth while it goes

}  // namespace

RecordAccount::RecordAccount(const ServiceManager& services, const SharedMemoryStore& memory, SessionEvents& events)
    : services_(services), memory_(memory), events_(events)
{
    outstanding_.reserve(OUTSTANDING_RESERVED);
}

void RecordAccount::Sent(OID sender, const OServiceEntry& target, const void* message, uint32_t size)
{
    if (message == nullptr || size < sizeof(OMessageHeader)) return;
    const int32_t type = static_cast<const OMessageHeader*>(message)->type;
    if (type == oMSG_NOTIFY) {
        Notified(sender, target.oid, message, size);
    } else if (type == oMSG_READY) {
        // The roles swap: a ready message travels from observer to subject, so its sender is the
        // observer.
        Readied(sender, target.oid, message, size);
    }
}

void RecordAccount::Notified(OID subject, OID observer, const void* message, uint32_t size)
{
    // The message only has to reach the start of the array; how many records it really holds is
    // worked out from its size below.
    if (size < offsetof(ONotifyMessage, records)) return;
    const ONotifyMessage& notify = *static_cast<const ONotifyMessage*>(message);
    const std::vector<ServiceConnection>& connections = services_.Connections();
    int32_t connection = -1;
    // The loop runs on after a match, so the newest connection wins when a slot number has been
    // used more than once.
    for (size_t i = 0; i < connections.size(); ++i) {
        const ServiceConnection& candidate = connections[i];
        if (candidate.subjectControl.oid == subject && candidate.observerConnect.oid == observer &&
            candidate.observerSlot == notify.observerSlot) {
            connection = static_cast<int32_t>(i);
        }
    }
    if (connection < 0) return;  // not one the service manager made
    const size_t room = (size - offsetof(ONotifyMessage, records)) / sizeof(ORecordRef);
    // The smallest of the three limits counts: with numRecords 5 and bytes for two and a half
    // references, room is 2 and two are read. A negative count becomes 0.
    const int records = std::max(0, std::min({notify.numRecords, oMAX_RECORDS_PER_NOTIFY, static_cast<int>(room)}));
    for (int i = 0; i < records; ++i) {
        const ORecordRef& ref = notify.records[i];
        const Outstanding record = {connection, ref.handle, ref.memID, ref.size};
        outstanding_.push_back(record);
        Publish(EVENT_RECORD_SENT, record, Bytes(ref));
    }
}

void RecordAccount::Readied(OID observer, OID subject, const void* message, uint32_t size)
{
    if (size < offsetof(OReadyMessage, returned)) return;
    const OReadyMessage& ready = *static_cast<const OReadyMessage*>(message);
    // A ready message carries the subject's own connection ID, not the observer's slot, so the
    // lookup differs from the one in Notified.
    const int32_t connection = SubjectConnection(subject, ready.connectionID, observer);
    if (connection < 0) return;
    const size_t room = (size - offsetof(OReadyMessage, returned)) / sizeof(uint64_t);
    const int returned = std::max(0, std::min({ready.numReturned, oMAX_RECORDS_RETURNED, static_cast<int>(room)}));
    for (int i = 0; i < returned; ++i) {
        auto match = std::find_if(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& record) {
            return record.connection == connection && record.handle == ready.returned[i];
        });
        if (match == outstanding_.end()) continue;  // a handle the subject never sent: it ignores it too
        // Copied before the erase, which moves later entries into this place and leaves `match`
        // unusable.
        const Outstanding record = *match;
        outstanding_.erase(match);
        Publish(EVENT_RECORD_HANDED_BACK, record, nullptr);
    }
    // Hand-backs are published before the change of ready. A message of another kind only returns
    // records.
    if (ready.kind == oREADY_ASSERT || ready.kind == oREADY_DEASSERT) {
        SessionEvent event = MakeEvent(EVENT_READY);
        event.ready = ReadyFacts{connection, ready.kind == oREADY_ASSERT};
        events_.Publish(event);
    }
}

void RecordAccount::Dropped(OID subject, const void* message, uint32_t size)
{
    if (size < offsetof(ORecordsDroppedMessage, records)) return;
    const ORecordsDroppedMessage& dropped = *static_cast<const ORecordsDroppedMessage*>(message);
    // The message names no observer; oINVALID_OID makes the lookup accept whichever one the
    // connection has.
    const int32_t connection = SubjectConnection(subject, dropped.connectionID, oINVALID_OID);
    if (connection < 0) return;
    RecordDropReason why;
    switch (dropped.reason) {
        case oDROP_FULL_QUEUE:
            why = DROP_FULL_QUEUE;
            break;
        case oDROP_DEASSERT:
            why = DROP_DEASSERT;
            break;
        case oDROP_STOP:
            why = DROP_STOP;
            break;
        default:
            return;  // a reason of a newer subject: not one this account can name
    }
    const size_t room = (size - offsetof(ORecordsDroppedMessage, records)) / sizeof(ORecordRef);
    const int records = std::max(0, std::min({dropped.numRecords, oMAX_RECORDS_PER_NOTIFY, static_cast<int>(room)}));
    for (int i = 0; i < records; ++i) {
        const ORecordRef& ref = dropped.records[i];
        // The handle is 0 because the record was never sent, and no hand-back will look for it.
        Publish(EVENT_RECORD_DROPPED, Outstanding{connection, 0, ref.memID, ref.size}, Bytes(ref), why);
    }
}

int32_t RecordAccount::SubjectConnection(OID subject, int32_t subjectConnectionID, OID observer) const
{
    const std::vector<ServiceConnection>& connections = services_.Connections();
    // The last one made: a slot freed by a disconnect may be taken again.
    for (size_t i = connections.size(); i-- > 0;) {
        const ServiceConnection& candidate = connections[i];
        if (candidate.subjectControl.oid == subject && candidate.subjectConnectionID == subjectConnectionID &&
            (observer == oINVALID_OID || candidate.observerConnect.oid == observer)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

const void* RecordAccount::Bytes(const ORecordRef& ref) const
{
    void* bytes = nullptr;
    // A range that cannot be mapped gives null, and the record's event is still published, without
    // its bytes.
    return memory_.MapSharedMemory(ref.memID, ref.offset, ref.size, &bytes) == oSUCCESS ? bytes : nullptr;
}

// Callers other than Dropped leave `why` at its default, so it has a meaning only in an
// EVENT_RECORD_DROPPED event.
void RecordAccount::Publish(SessionEventKind kind, const Outstanding& record, const void* bytes, RecordDropReason why)
{
    SessionEvent event = MakeEvent(kind);
    event.record = RecordFacts{record.connection, record.region, record.handle, bytes, record.size, why};
    events_.Publish(event);
}

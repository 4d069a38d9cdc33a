// What subjects send and observers hand back, learned from the notify and ready messages objects
// send through the call table, and published on the session's event stream: each record sent,
// each record handed back and each assert or retraction of ready, named by its connection.
#ifndef HOST_CORE_RECORDACCOUNT_H
#define HOST_CORE_RECORDACCOUNT_H

#include <stdint.h>

#include <vector>

#include "host/core/ServiceManager.h"
#include "host/core/SessionEvents.h"
#include "host/core/SharedMemoryStore.h"
#include "platform/OMessages.h"
#include "platform/OTypes.h"

// What the account publishes: while no subscriber is told of any of them, it need not be kept.
const SessionEventKinds RECORD_ACCOUNT_EVENTS = KindBit(EVENT_READY) | KindBit(EVENT_RECORD_SENT) |
                                                KindBit(EVENT_RECORD_HANDED_BACK) | KindBit(EVENT_RECORD_DROPPED);

class RecordAccount {
public:
    // Uses but does not own the three.
    RecordAccount(const ServiceManager& services, const SharedMemoryStore& memory, SessionEvents& events);

    // `sender` has sent `message` to `target`; called only while the stream has subscribers of
    // RECORD_ACCOUNT_EVENTS, from before the first send on.
    void Sent(OID sender, const OServiceEntry& target, const void* message, uint32_t size);
    // The subject `subject` tells what it dropped unsent (an ORecordsDroppedMessage).
    void Dropped(OID subject, const void* message, uint32_t size);

private:
    struct Outstanding {
        int32_t connection;
        uint64_t handle;
        MemoryRegionID region;
        uint32_t size;
    };
    void Notified(OID subject, OID observer, const void* message, uint32_t size);
    void Readied(OID observer, OID subject, const void* message, uint32_t size);
    void Publish(SessionEventKind kind, const Outstanding& record, const void* bytes,
                 RecordDropReason why = DROP_FULL_QUEUE);
    // The connection of the subject's slot, or -1 for one the service manager did not make.
    int32_t SubjectConnection(OID subject, int32_t subjectConnectionID, OID observer) const;
    const void* Bytes(const ORecordRef& ref) const;

    const ServiceManager& services_;
    const SharedMemoryStore& memory_;
    SessionEvents& events_;
    std::vector<Outstanding> outstanding_;  // sent and not handed back, oldest first
};

#endif

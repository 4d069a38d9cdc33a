// Receiving endpoint: takes records from its subjects and tells them when it is ready for more.
#ifndef PLATFORM_OOBSERVER_H
#define PLATFORM_OOBSERVER_H

#include "platform/OEvents.h"
#include "platform/OMessages.h"
#include "platform/OSubject.h"
#include "platform/OTypes.h"
#include "platform/RCRegion.h"

const int oMAX_RECORD_HOLD = 32;  // records an observer may keep past its ready messages

class OObserver {
public:
    OObserver();
    ~OObserver();

    // Where subjects send their notify messages; refused once a connection exists.
    OStatus SetNotify(const OServiceEntry& entry);

    // Closed units the subject's queue holds for this observer, 1 to oMAX_QUEUE_DEPTH (default 1);
    // asked for when a connection is made, so it counts for later connections only.
    OStatus SetQueueDepth(int units);

    // Host-side receivers that model a device holding buffers while it plays them: each ready
    // message hands back all records received except the newest `records` ones, which go back
    // with a later ready message. 0, the default, hands back everything.
    OStatus SetRecordHold(int records);

    // Makes or ends a connection from a connect message and answers its sender.
    OStatus ConnectHandler(const void* message, OConnectionCallback callback);

    // Maps each record of a notify message, wraps it in a new region and fills the event. A
    // message of another type fills in no records and gives a non-zero status.
    OStatus NotifyHandler(const void* message, ONotifyEvent* event);

    // Sends a ready message of kind oREADY_ASSERT (or oREADY_DEASSERT) to every connected subject,
    // handing back every record received from it. Non-zero status when nothing is connected.
    // AnnounceReady does both at once: it hands back what the last notify brought (copy what is
    // to be kept first; the event's records read as null from then on) and asks for more, which
    // the subject answers with one notify of what it has queued. RetractReady hands back too,
    // and the subject drops what it had queued for this observer and queues nothing more for it
    // until its next assert.
    OStatus AnnounceReady();
    OStatus RetractReady();

    int NumberOfSubjects() const;

private:
    friend class ONotifyEvent;

    struct Received {
        RCRegion* region;
        uint64_t handle;
        uint64_t serial;  // this observer's number for the record, never reused
    };
    struct Connection {
        bool used;
        OID subject;
        OServiceEntry ready;
        int32_t subjectConnectionID;
        Received received[oMAX_RECORDS_RETURNED];
        int numReceived;
    };

    Connection* ConnectionAt(int32_t slot);
    // Maps a notify's record `i` into the received list and the event; the map's status.
    static OStatus ReceiveRecord(const ORecordRef& record, uint64_t serial, Received& received, ONotifyEvent& event,
                                 int i);
    // The same for every record of the notify, with the first failure's status.
    static OStatus ReceiveRecords(const ONotifyMessage& notify, uint64_t firstSerial, Received* received,
                                  ONotifyEvent& event);
    OStatus ApplyConnect(const OConnectMessage& connect, int32_t* slot);
    OStatus SendReady(int32_t kind);
    // The ready message of `kind` to one subject, handing back all but the held records.
    OStatus SendReadyTo(Connection& connection, int32_t kind);
    OStatus SendReadyToAll(int32_t kind);
    void ReleaseReceived(Connection& connection, int count);
    // The region of the record numbered `serial` while it is held, else null.
    RCRegion* HeldRecord(uint64_t serial) const;

    OServiceEntry notifyEntry_;
    int queueDepth_;
    int recordHold_;
    Connection connections_[oMAX_CONNECTIONS];
    // Slots from the first that a connection has ever taken (slots are taken lowest first): the
    // ones past it are free, so the loop of every ready message stops there.
    int slotsTaken_;
    uint64_t nextSerial_;
    // Counts the hand-backs that let regions go: an event filled since the last one reads its
    // records without looking them up.
    uint64_t handBacks_;
    OReadyMessage outgoing_;  // built here so sending never allocates
};

#endif

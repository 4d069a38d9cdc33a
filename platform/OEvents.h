// Events that entry functions build from messages and hand to an object's own handlers.
#ifndef PLATFORM_OEVENTS_H
#define PLATFORM_OEVENTS_H

#include "platform/OMessages.h"
#include "platform/OTypes.h"
#include "platform/RCRegion.h"

// A lifecycle event; objects receive it by constant reference and usually ignore it.
class OSystemEvent {
public:
    explicit OSystemEvent(const void* message);
    int32_t Event() const { return event_; }  // OSystemEventKind, -1 for a message of another type

private:
    int32_t event_;
};

// The records of one notify message. NotifyHandler fills it; records stay valid until the
// observer's next AnnounceReady or RetractReady.
class ONotifyEvent {
public:
    ONotifyEvent();

    int ObserverIndex() const { return observerIndex_; }
    void SetObserverIndex(int index) { observerIndex_ = index; }
    OID Sender() const { return sender_; }
    int NumberOfRecords() const { return numRecords_; }

    // Address of record i, or null when i is outside 0..count-1 or its region is released.
    const void* Data(int i) const;
    RCRegion* RCData(int i) const;

private:
    friend class OObserver;
    int observerIndex_;
    OID sender_;
    int numRecords_;
    RCRegion* regions_[oMAX_RECORDS_PER_NOTIFY];
};

// A ready message from an observer: its kind (oREADY_ASSERT or oREADY_DEASSERT) and sender.
class OReadyEvent {
public:
    OReadyEvent(int subjectIndex, const void* message);

    int SubjectIndex() const { return subjectIndex_; }
    OID Sender() const { return sender_; }
    int32_t Kind() const { return kind_; }
    bool IsAssert() const { return kind_ == oREADY_ASSERT; }

private:
    int subjectIndex_;
    OID sender_;
    int32_t kind_;
};

#endif

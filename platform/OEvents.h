// Events that entry functions build from messages and hand to an object's own handlers.
#ifndef PLATFORM_OEVENTS_H
#define PLATFORM_OEVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OMessages.h"
#include "platform/OTypes.h"
#include "platform/RCRegion.h"

// The checks that the handlers and the events' constructors make, inline, before they read a
// message's list.

// True when a message that ends in a list has its count within 0..capacity and a size that
// covers that many items of `itemSize` bytes from `listOffset`.
inline bool ListFits(const OMessageHeader& header, int32_t count, int32_t capacity, size_t listOffset, size_t itemSize)
{
    return count >= 0 && count <= capacity && header.size >= listOffset + static_cast<size_t>(count) * itemSize;
}

// A ready message whose returned handles can all be read, or null.
inline const OReadyMessage* ReadyMessageOf(const void* message)
{
    const size_t listOffset = offsetof(OReadyMessage, returned);
    const OReadyMessage* ready = MessageAs<OReadyMessage>(message, oMSG_READY, listOffset);
    if (ready == nullptr ||
        !ListFits(ready->header, ready->numReturned, oMAX_RECORDS_RETURNED, listOffset, sizeof(uint64_t))) {
        return nullptr;
    }
    return ready;
}

// A notify message whose records can all be read, or null.
inline const ONotifyMessage* NotifyMessageOf(const void* message)
{
    const size_t listOffset = offsetof(ONotifyMessage, records);
    const ONotifyMessage* notify = MessageAs<ONotifyMessage>(message, oMSG_NOTIFY, listOffset);
    if (notify == nullptr ||
        !ListFits(notify->header, notify->numRecords, oMAX_RECORDS_PER_NOTIFY, listOffset, sizeof(ORecordRef))) {
        return nullptr;
    }
    return notify;
}

class OObserver;

// A lifecycle event; objects receive it by constant reference and usually ignore it.
class OSystemEvent {
public:
    explicit OSystemEvent(const void* message);
    int32_t Event() const { return event_; }  // OSystemEventKind, -1 for a message of another type

private:
    int32_t event_;
};

// The records of one notify message. NotifyHandler fills it; records stay valid until the
// observer's next AnnounceReady or RetractReady. The event asks its observer, which must outlive
// it, whether a record is still held, so it never touches a region that has been handed back.
class ONotifyEvent {
public:
    // The records, and the observer's count of hand-backs, are written as they arrive and read
    // only while there are records.
    ONotifyEvent() : observerIndex_(0), sender_(oINVALID_OID), numRecords_(0), observer_(nullptr) {}

    int ObserverIndex() const { return observerIndex_; }
    void SetObserverIndex(int index) { observerIndex_ = index; }
    OID Sender() const { return sender_; }
    int NumberOfRecords() const { return numRecords_; }

    // Address of record i, or null when i is outside 0..count-1 or the observer has handed it
    // back (its region may be gone, or its pool slot taken by another region).
    const void* Data(int i) const;
    RCRegion* RCData(int i) const
    {
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(numRecords_)) return nullptr;
        // While the observer has handed nothing back since it filled the event, every record is
        // still held and its region is the one mapped then; after that only its list can tell.
        if (*observerHandBacks_ == handBacksAtFill_) return regions_[i];
        return HeldRCData(i);
    }

private:
    friend class OObserver;
    RCRegion* HeldRCData(int i) const;

    int observerIndex_;
    OID sender_;
    int numRecords_;
    const OObserver* observer_;          // the observer that filled the event
    const uint64_t* observerHandBacks_;  // its count of hand-backs, and that count at the fill
    uint64_t handBacksAtFill_;
    RCRegion* regions_[oMAX_RECORDS_PER_NOTIFY];  // each record's region as mapped
    uint64_t records_[oMAX_RECORDS_PER_NOTIFY];   // the observer's serial of each record
};

// A ready message from an observer: its kind (oREADY_ASSERT or oREADY_DEASSERT) and sender.
class OReadyEvent {
public:
    // Inline, so that the ready entry that builds it right after ReadyHandler checks the message
    // without a call.
    OReadyEvent(int subjectIndex, const void* message) : subjectIndex_(subjectIndex), sender_(0), kind_(0)
    {
        if (const OReadyMessage* ready = ReadyMessageOf(message)) {
            sender_ = ready->header.sender;
            kind_ = ready->kind;
        }
    }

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

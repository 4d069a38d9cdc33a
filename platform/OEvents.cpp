// Events built from messages: lifecycle, notify and ready.
#include "platform/OEvents.h"

#include "platform/PlatformInternal.h"

OSystemEvent::OSystemEvent(const void* message) : event_(-1)
{
    const OSystemEventMessage* system = MessageAs<OSystemEventMessage>(message, oMSG_SYSTEM_EVENT);
    if (system != nullptr) event_ = system->event;
}

ONotifyEvent::ONotifyEvent() : observerIndex_(0), sender_(oINVALID_OID), numRecords_(0), regions_()
{
}

const void* ONotifyEvent::Data(int i) const
{
    const RCRegion* region = RCData(i);
    return region != nullptr ? region->Base() : nullptr;
}

RCRegion* ONotifyEvent::RCData(int i) const
{
    if (i < 0 || i >= numRecords_) return nullptr;
    // A record handed back has had its wrapper released; its count is no longer above 0.
    RCRegion* region = regions_[i];
    if (region == nullptr || region->NumberOfReference() <= 0) return nullptr;
    return region;
}

OReadyEvent::OReadyEvent(int subjectIndex, const void* message)
    : subjectIndex_(subjectIndex), sender_(0), kind_(0)
{
    const OReadyMessage* ready = ReadyMessageOf(message);
    if (ready != nullptr) {
        sender_ = ready->header.sender;
        kind_ = ready->kind;
    }
}

// Events built from messages: lifecycle, notify and ready.
#include "platform/OEvents.h"

#include "platform/PlatformInternal.h"

OSystemEvent::OSystemEvent(const void* message) : event_(-1)
{
    const OSystemEventMessage* system = MessageAs<OSystemEventMessage>(message, oMSG_SYSTEM_EVENT);
    if (system != nullptr) event_ = system->event;
}

const void* ONotifyEvent::Data(int i) const
{
    const RCRegion* region = RCData(i);
    return region != nullptr ? region->Base() : nullptr;
}

OReadyEvent::OReadyEvent(int subjectIndex, const void* message) : subjectIndex_(subjectIndex), sender_(0), kind_(0)
{
    const OReadyMessage* ready = ReadyMessageOf(message);
    if (ready != nullptr) {
        sender_ = ready->header.sender;
        kind_ = ready->kind;
    }
}

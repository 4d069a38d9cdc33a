// Events built from messages: lifecycle and notify.
#include "platform/OEvents.h"

#include "platform/PlatformInternal.h"

// Reads a lifecycle message only after its type and size pass, and finds a record's address
// through the region its observer still holds.
OSystemEvent::OSystemEvent(const void* message) : event_(-1)
{
    const OSystemEventMessage* system = MessageAs<OSystemEventMessage>(message, oMSG_SYSTEM_EVENT);
    if (system != nullptr) event_ = system->event;
}

const void* ONotifyEvent::Data(int i) const
{
    // Null also stands for a record that could not be mapped.
    const RCRegion* region = RCData(i);
    return region != nullptr ? region->Base() : nullptr;
}

// The session's event stream: subscribers kept in a fixed array, so publishing never allocates.
#include "host/core/SessionEvents.h"

// Keeps the subscribers packed in order of subscribing, with what each asked for at the same place
// in a second array. Both changes to that list end in Sort, which derives one list per kind and a
// mask of the kinds wanted, so that publishing tests one bit and walks one list. The functions at
// the end turn reasons and system calls into static text for reports.
bool SessionEvents::Subscribe(SessionSubscriber& subscriber)
{
    if (count_ == SESSION_SUBSCRIBERS_MAX) return false;
    subscribers_[count_] = &subscriber;
    interestsOf_[count_++] = subscriber.Interests();
    Sort();
    return true;
}

void SessionEvents::Unsubscribe(SessionSubscriber& subscriber)
{
    for (int i = 0; i < count_; ++i) {
        if (subscribers_[i] != &subscriber) continue;
        // Closing the gap keeps the order of telling: with A, B, C and B removed, C moves from
        // place 2 to 1 and place 2 is cleared.
        for (int j = i + 1; j < count_; ++j) {
            subscribers_[j - 1] = subscribers_[j];
            interestsOf_[j - 1] = interestsOf_[j];
        }
        subscribers_[--count_] = nullptr;
        interestsOf_[count_] = 0;
        Sort();
        return;
    }
}

void SessionEvents::Sort()
{
    interests_ = 0;
    for (int kind = 0; kind < SESSION_EVENT_KINDS; ++kind) {
        Told& told = told_[kind];
        told.count = 0;
        for (int i = 0; i < count_; ++i) {
            if ((interestsOf_[i] & KindBit(static_cast<SessionEventKind>(kind))) != 0) {
                told.subscribers[told.count++] = subscribers_[i];
            }
        }
        // Bits of a mask beyond the last kind never get here, so Listening() counts real kinds
        // alone.
        if (told.count > 0) interests_ |= KindBit(static_cast<SessionEventKind>(kind));
    }
}

void SessionEvents::Tell(SessionEvent& event)
{
    event.time = time_.Now();
    // A reference to the live list: a Sort during the loop would rewrite it, while a nested
    // Publish only reads it.
    const Told& told = told_[event.kind];
    for (int i = 0; i < told.count; ++i) told.subscribers[i]->Published(event);
}

const char* RecordDropText(RecordDropReason why)
{
    switch (why) {
        case DROP_FULL_QUEUE:
            return "the observer's queue was full";
        case DROP_DEASSERT:
            return "the observer retracted ready";
        case DROP_STOP:
            return "its subject dropped what it had queued";
    }
    // Reached only by a value outside the enum.
    return "dropped";
}

const char* UnansweredText(UnansweredReason why)
{
    switch (why) {
        case UNANSWERED_AGENT_RESTARTED:
            return "the agent was stopped or started again while it played";
        case UNANSWERED_RUN_ENDED:
            return "the agent never answered";
        case UNANSWERED_NOT_SENT:
            return "the run ended before the agent was ready for it";
    }
    return "no answer";
}

const char* SystemCallName(int32_t call)
{
    // Indexed by SystemCallKind, so the order must match: SYSCALL_NEW_SHARED_MEMORY is 6,
    // "NewSharedMemory". A name left out would shift those after it and leave the last null.
    static const char* const NAMES[SYSCALL_COUNT] = {
        "Send",
        "Reply",
        "RegisterServiceEntry",
        "CleanUpServiceEntriesOf",
        "PublishEntryTable",
        "CheckEntry",
        "NewSharedMemory",
        "DeleteSharedMemory",
        "MapSharedMemory",
        "OpenPrimitive",
        "ControlPrimitive",
        "NewSoundVectorData",
        "SetMotorPower",
        "GetVolumeSwitch",
        "FindDesignData",
        "DeleteDesignData",
        "GetRobotDesign",
    };
    return call >= 0 && call < SYSCALL_COUNT ? NAMES[call] : "call";
}

// Message routing, one-at-a-time delivery and timers of the host runtime.
#include "host/core/MessageRuntime.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "host/core/ByteCopy.h"

namespace {

// Bytes of the list of a loop's members: with the rest of its line, within a line of the log.
const size_t LOOP_REPORT_SIZE = 320;
// Slices a platform message waits for its target's free-running entry once a stop is asked for:
// as long as an entry may take by default.
const int CALL_STOPPING_WAITS = 50;

}  // namespace

const std::atomic<int> MessageRuntime::NO_STOP{0};

MessageRuntime::MessageRuntime(TimeSource& time, HostLog& log, int queueCapacity)
    : time_(time),
      jumpingTime_(time.JumpingTime()),
      log_(log),
      objectCount_(0),
      slots_(static_cast<Slot*>(calloc(static_cast<size_t>(queueCapacity > 0 ? queueCapacity : 1), sizeof(Slot)))),
      slotCount_(slots_ ? (queueCapacity > 0 ? queueCapacity : 1) : 0),
      slotsUsed_(0),
      pendingHead_(NO_SLOT),
      pendingTail_(NO_SLOT),
      pendingCount_(0),
      freeHead_(NO_SLOT),
      nextSequence_(1),
      timers_(),
      timerCount_(0),
      nextTimer_(-1),
      nextTimerID_(1),
      events_(time),
      removalListener_(nullptr),
      watch_(nullptr),
      freeRunning_(nullptr),
      stopFlag_(&NO_STOP),
      loopLimit_(RUNTIME_LOOP_LIMIT),
      quietLimit_(0),
      busyDeliveries_(0),
      instantFires_(0),
      lastFireTime_(-1),
      loopStopped_(false),
      trail_(),
      trailNext_(0),
      inEntry_(false),
      current_(oSYSTEM_OID),
      currentSender_(oSYSTEM_OID),
      currentSequence_(0),
      removeAfterEntry_(oINVALID_OID),
      replySequence_(0),
      replySize_(0),
      replyData_()
{
    if (!slots_) {
        log_.Error("MessageRuntime: no memory for a queue of %d messages; every message is lost", queueCapacity);
    }
    for (Delivery& delivery : trail_) delivery.target.oid = oINVALID_OID;
    SetLoopLimit(RUNTIME_LOOP_LIMIT);
}

void MessageRuntime::SetLoopLimit(int64_t deliveries)
{
    loopLimit_ = deliveries;
    quietLimit_ = deliveries > 0 && deliveries < RUNTIME_LOOP_LIMIT_STOPPING ? deliveries : RUNTIME_LOOP_LIMIT_STOPPING;
}

// --- Objects

OID MessageRuntime::AddObject(const char* name)
{
    objects_.push_back(Object{name ? name : "", {}, {}, true, false, false, nullptr});
    objectCount_ = static_cast<uint32_t>(objects_.size());
    return static_cast<OID>(objects_.size());
}

OStatus MessageRuntime::RemoveObject(OID oid)
{
    Object* object = Find(oid);
    if (!object) return oNOT_FOUND;
    if (inEntry_ && current_ == oid) return oBUSY;
    DropPending(oid, 0);
    for (int i = timerCount_ - 1; i >= 0; --i) {
        if (timers_[i].target.oid == oid) RemoveTimer(timers_[i]);
    }
    object->present = false;
    object->carrier = nullptr;
    object->entries.clear();
    object->bySelector.clear();
    if (removalListener_) removalListener_->Removed(oid);
    PublishObject(EVENT_OBJECT_REMOVED, oid);
    return oSUCCESS;
}

OStatus MessageRuntime::AddStartedObject(const char* name, const SystemCallTable* calls,
                                         const std::function<void(OStartMessage*)>& start, OID* oid)
{
    *oid = AddObject(name);
    OStartMessage message = {calls, *oid, oFAIL, 0, 0, 0};
    OStatus status = RunAs(*oid, [&] {
        EnterObjectCode(*Find(*oid), ENTRY_WATCH_START_UP);
        start(&message);
        LeaveObjectCode();
    });
    if (status == oSUCCESS) status = message.status;
    if (status == oSUCCESS && !HasEntryTable(*oid)) status = oFAIL;
    if (status != oSUCCESS) {
        RemoveObject(*oid);
        *oid = oINVALID_OID;
    } else {
        PublishObject(EVENT_OBJECT_LOADED, *oid);
    }
    return status;
}

OStatus MessageRuntime::PublishEntryTable(OID oid, const OEntryPair* table, int32_t count)
{
    Object* object = Find(oid);
    if (!object) {
        log_.Error("MessageRuntime: entry table published for unknown object %d", oid);
        return oNOT_FOUND;
    }
    if (!table || count < 0 || count > RUNTIME_MAX_ENTRIES) {
        log_.Error("MessageRuntime: object %d (%s) published a bad entry table (%d pairs)", oid, object->name.c_str(),
                   count);
        return oPARAM_ERROR;
    }
    if (object->published) {
        log_.Error("MessageRuntime: object %d (%s) published its entry table twice", oid, object->name.c_str());
        return oBUSY;
    }
    object->entries.assign(table, table + count);
    // Filled from the last pair back, so the first pair of a selector is the one kept.
    int32_t selectors = 0;
    for (const OEntryPair& pair : object->entries) {
        if (pair.selector >= selectors && pair.selector < RUNTIME_MAX_ENTRIES) selectors = pair.selector + 1;
    }
    object->bySelector.assign(static_cast<size_t>(selectors), nullptr);
    for (int32_t i = count - 1; i >= 0; --i) {
        const OEntryPair& pair = object->entries[static_cast<size_t>(i)];
        if (pair.selector >= 0 && pair.selector < selectors) object->bySelector[pair.selector] = pair.function;
    }
    object->published = true;
    return oSUCCESS;
}

OStatus MessageRuntime::SetEntryCarrier(OID oid, EntryCarrier* carrier)
{
    Object* object = Find(oid);
    if (!object) return oNOT_FOUND;
    object->carrier = carrier;
    return oSUCCESS;
}

OStatus MessageRuntime::RemoveObjectAfterEntry(OID oid)
{
    if (!Find(oid)) return oNOT_FOUND;
    if (!(inEntry_ && current_ == oid)) return RemoveObject(oid);
    removeAfterEntry_ = oid;
    return oSUCCESS;
}

OStatus MessageRuntime::BeginFreeRunningCall(OID oid, OID sender)
{
    if (inEntry_) return oBUSY;
    if (!Find(oid)) return oNOT_FOUND;
    inEntry_ = true;
    current_ = oid;
    currentSender_ = sender;
    currentSequence_ = 0;
    return oSUCCESS;
}

// Inline in every delivery; the removal it may owe is out of line.
inline void MessageRuntime::LeaveEntry()
{
    inEntry_ = false;
    current_ = oSYSTEM_OID;
    currentSender_ = oSYSTEM_OID;
    currentSequence_ = 0;
    if (removeAfterEntry_ != oINVALID_OID) RemoveAfterEntry();
}

void MessageRuntime::RemoveAfterEntry()
{
    const OID lost = removeAfterEntry_;
    removeAfterEntry_ = oINVALID_OID;
    RemoveObject(lost);
}

void MessageRuntime::EndFreeRunningCall() { LeaveEntry(); }

bool MessageRuntime::HasObject(OID oid) const { return Find(oid) != nullptr; }

bool MessageRuntime::HasEntryTable(OID oid) const
{
    const Object* object = Find(oid);
    return object && object->published;
}

const char* MessageRuntime::ObjectName(OID oid) const
{
    const Object* object = Find(oid);
    return object ? object->name.c_str() : "";
}

std::vector<OID> MessageRuntime::Objects() const
{
    std::vector<OID> oids;
    for (size_t i = 0; i < objects_.size(); ++i) {
        if (objects_[i].present) oids.push_back(static_cast<OID>(i + 1));
    }
    return oids;
}

bool MessageRuntime::IsBusy(OID oid) const
{
    const Object* object = Find(oid);
    return object && object->busy;
}

// --- Messaging

OStatus MessageRuntime::RefuseAppend(const OServiceEntry& target, OID sender)
{
    if (!Find(target.oid)) {
        log_.Error("MessageRuntime: object %d sent a message to unknown object %d", sender, target.oid);
        return oNOT_FOUND;
    }
    log_.Error("MessageRuntime: message queue full (%d slots); message from %d to %d:%d lost", slotCount_, sender,
               target.oid, target.selector);
    return oNO_MEMORY;
}

OStatus MessageRuntime::Post(const OServiceEntry& target, const void* message, uint32_t size)
{
    return Enqueue(target, message, size, oSYSTEM_OID, nullptr);
}

OStatus MessageRuntime::RefuseMessage(const OServiceEntry& target, uint32_t size, OID sender)
{
    log_.Error("MessageRuntime: object %d sent a message of %u bytes to %d:%d; a message is "
               "%u to %u bytes",
               sender, size, target.oid, target.selector, static_cast<unsigned>(sizeof(OMessageHeader)),
               oMAX_MESSAGE_SIZE);
    return oPARAM_ERROR;
}

OStatus MessageRuntime::Reply(const void* reply, uint32_t size)
{
    if (!inEntry_) {
        log_.Error("MessageRuntime: Reply outside an entry");
        return oFAIL;
    }
    if (currentSender_ != oSYSTEM_OID) {
        log_.Error("MessageRuntime: object %d replied to a message from object %d; only the "
                   "platform's messages take a reply",
                   current_, currentSender_);
        return oPARAM_ERROR;
    }
    if ((!reply && size > 0) || size > sizeof(replyData_)) {
        log_.Error("MessageRuntime: object %d sent a bad reply (%u bytes)", current_, size);
        return oPARAM_ERROR;
    }
    if (replySequence_ == currentSequence_) {
        log_.Error("MessageRuntime: object %d replied twice to one message; second reply ignored", current_);
        return oBUSY;
    }
    if (size > 0) CopyBytes(replyData_, reply, size);
    replySize_ = size;
    replySequence_ = currentSequence_;
    return oSUCCESS;
}

// --- Host code

OStatus MessageRuntime::RunAs(OID oid, const std::function<void()>& action)
{
    if (inEntry_) return oBUSY;
    if (!Find(oid)) return oNOT_FOUND;
    OID previous = current_;
    current_ = oid;
    action();
    current_ = previous;
    return oSUCCESS;
}

OStatus MessageRuntime::Call(const OServiceEntry& target, const void* message, uint32_t size, void* reply,
                             uint32_t replyCapacity, uint32_t* replySize)
{
    if (replySize) *replySize = 0;
    if (inEntry_) return oBUSY;
    uint64_t sequence = 0;
    OStatus status = Enqueue(target, message, size, oSYSTEM_OID, &sequence);
    if (status != oSUCCESS) return status;

    uint64_t delivered = 0;
    int stoppingWaits = 0;
    do {
        if (!Deliver(&delivered)) {
            // A target busy in an entry that runs free is waited for; once a stop is asked for,
            // only a while, since entries that keep each other going may never let it go.
            const bool waiting = !StopRequested() || ++stoppingWaits <= CALL_STOPPING_WAITS;
            if (waiting && IsBusy(target.oid) && AwaitFreeRunning()) continue;
            // Taken back, so a target that frees up later does not act on a request given up.
            DropPending(target.oid, sequence);
            return oBUSY;
        }
    } while (delivered != sequence);

    if (replySequence_ != sequence) return oFAIL;
    uint32_t copied = replySize_ < replyCapacity ? replySize_ : replyCapacity;
    if (reply && copied > 0) CopyBytes(reply, replyData_, copied);
    if (replySize) *replySize = replySize_;
    return oSUCCESS;
}

// --- Delivery

inline OEntryFunction MessageRuntime::EntryFunction(const Object& object, int32_t selector)
{
    if (selector >= 0 && static_cast<size_t>(selector) < object.bySelector.size()) {
        return object.bySelector[static_cast<size_t>(selector)];
    }
    for (const OEntryPair& pair : object.entries) {
        if (pair.selector == selector) return pair.function;
    }
    return nullptr;
}

inline void MessageRuntime::Unlink(int index, int previous)
{
    const int next = slots_[static_cast<size_t>(index)].next;
    if (previous == NO_SLOT) {
        pendingHead_ = next;
    } else {
        slots_[static_cast<size_t>(previous)].next = next;
    }
    if (pendingTail_ == index) pendingTail_ = previous;
    --pendingCount_;
}

inline void MessageRuntime::BeginEntry(Object& object, const Slot& slot)
{
    const OMessageHeader* header = reinterpret_cast<const OMessageHeader*>(slot.data);
    object.busy = true;
    inEntry_ = true;
    current_ = slot.target.oid;
    currentSender_ = header->sender;
    currentSequence_ = slot.sequence;
    Delivery& delivery = trail_[trailNext_++ % RUNTIME_LOOP_TRAIL];
    delivery.target = slot.target;
    delivery.sender = header->sender;
}

inline void MessageRuntime::EndDelivery(int index)
{
    // The slot is given back only now: the entry read the message in place.
    slots_[static_cast<size_t>(index)].next = freeHead_;
    freeHead_ = index;
    CountTowardsLoop(&busyDeliveries_);
}

inline void MessageRuntime::RunEntry(Object& object, OEntryFunction function, Slot& slot)
{
    BeginEntry(object, slot);
    int64_t start = 0;
    if (events_.Listening()) {
        start = Now();
        PublishDelivery(EVENT_MESSAGE_DELIVERING, slot, start);
    }
    if (object.carrier) {
        // Its own process times and reports it.
        object.carrier->Carry(slot.target, slot.data, reinterpret_cast<const OMessageHeader*>(slot.data)->size);
    } else {
        EnterObjectCode(object, slot.target.selector);
        function(slot.data);
        LeaveObjectCode();
    }
    if (events_.Listening()) PublishDelivery(EVENT_MESSAGE_DELIVERED, slot, start);
    LeaveEntry();
}

// Inline in Run too, whatever the compiler makes of its two callers: a delivery in the frame of
// the loop that makes it.
inline __attribute__((always_inline)) bool MessageRuntime::DeliverFirst(uint64_t* sequence)
{
    // Every queued message's target exists: removing an object drops what waits for it.
    const int index = pendingHead_;
    Slot& slot = slots_[static_cast<size_t>(index)];
    Object& target = objects_[static_cast<size_t>(slot.target.oid - 1)];
    const uint32_t selector = static_cast<uint32_t>(slot.target.selector);
    const OEntryFunction function = selector < target.bySelector.size() ? target.bySelector[selector] : nullptr;
    if (target.busy || function == nullptr || target.carrier != nullptr || watch_ != nullptr || events_.Listening()) {
        return DeliverAny(sequence);
    }
    Unlink(index, NO_SLOT);
    *sequence = slot.sequence;
    BeginEntry(target, slot);
    function(slot.data);
    LeaveEntry();
    EndDelivery(index);
    return true;
}

bool MessageRuntime::DeliverQueued(uint64_t* sequence) { return DeliverFirst(sequence); }

bool MessageRuntime::DeliverAny(uint64_t* sequence)
{
    // The oldest message whose target can take it; messages to busy objects keep their place.
    int previous = NO_SLOT;
    int index = pendingHead_;
    Object* target;
    for (;;) {
        target = &objects_[static_cast<size_t>(slots_[static_cast<size_t>(index)].target.oid - 1)];
        if (!target->busy) break;
        previous = index;
        index = slots_[static_cast<size_t>(index)].next;
        if (index == NO_SLOT) {
            busyDeliveries_ = 0;  // nothing deliverable: the clock can move first
            return false;
        }
    }

    Slot& slot = slots_[static_cast<size_t>(index)];
    Unlink(index, previous);
    *sequence = slot.sequence;

    const OEntryFunction function = EntryFunction(*target, slot.target.selector);
    if (function) {
        RunEntry(*target, function, slot);
    } else {
        log_.Error("MessageRuntime: object %d (%s) has no entry for selector %d; message dropped", slot.target.oid,
                   target->name.c_str(), slot.target.selector);
        if (events_.Listening()) PublishDelivery(EVENT_MESSAGE_DROPPED, slot, Now());
    }
    EndDelivery(index);
    return true;
}

bool MessageRuntime::HasEntry(OID oid, int32_t selector) const
{
    const Object* object = Find(oid);
    return object != nullptr && object->published && EntryFunction(*object, selector) != nullptr;
}

void MessageRuntime::PublishDelivery(SessionEventKind kind, const Slot& slot, int64_t start)
{
    const OMessageHeader* header = reinterpret_cast<const OMessageHeader*>(slot.data);
    SessionEvent event = MakeEvent(kind);
    DeliveryFacts& delivery = event.delivery;
    delivery.target = slot.target;
    delivery.sender = header->sender;
    delivery.type = header->type;
    delivery.detail = -1;
    delivery.records = -1;
    delivery.start = start;
    delivery.message = slot.data;
    delivery.size = header->size;
    // The sizes were checked when the message was queued; the fields read lie inside it.
    if (header->type == oMSG_SYSTEM_EVENT && header->size >= sizeof(OSystemEventMessage)) {
        delivery.detail = reinterpret_cast<const OSystemEventMessage*>(slot.data)->event;
    } else if (header->type == oMSG_READY && header->size >= offsetof(OReadyMessage, returned)) {
        delivery.detail = reinterpret_cast<const OReadyMessage*>(slot.data)->kind;
    } else if (header->type == oMSG_NOTIFY && header->size >= offsetof(ONotifyMessage, records)) {
        delivery.records = reinterpret_cast<const ONotifyMessage*>(slot.data)->numRecords;
    }
    events_.Publish(event);
}

void MessageRuntime::PublishObject(SessionEventKind kind, OID oid)
{
    if (!events_.Listening()) return;
    SessionEvent event = MakeEvent(kind);
    event.object.oid = oid;
    event.object.name = objects_[oid - 1].name.c_str();
    events_.Publish(event);
}

void MessageRuntime::WatchEntry(const Object& object, int32_t selector)
{
    watch_->selector.store(selector, std::memory_order_relaxed);
    watch_->begun.store(watch_->begun.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    watch_->object.store(object.name.c_str(), std::memory_order_release);
}

void MessageRuntime::CheckLoop(int64_t count)
{
    if (((count >= loopLimit_ && loopLimit_ > 0) || (count >= RUNTIME_LOOP_LIMIT_STOPPING && StopRequested())) &&
        !loopStopped_) {
        StopLoop(count);  // once: what the run still delivers as it stops is no new loop
    }
}

void MessageRuntime::StopLoop(int64_t counted)
{
    // The members: each sender, target and selector among the last deliveries, named once, in
    // the order they came.
    char members[LOOP_REPORT_SIZE] = "";
    const char* const more = ", and others";
    size_t length = 0;
    bool full = false;
    for (int i = 0; i < RUNTIME_LOOP_TRAIL && !full; ++i) {
        const Delivery& delivery = trail_[(trailNext_ + static_cast<unsigned>(i)) % RUNTIME_LOOP_TRAIL];
        if (delivery.target.oid == oINVALID_OID) continue;  // a place of the trail not yet filled
        bool named = false;
        for (int j = 0; j < i && !named; ++j) {
            const Delivery& before = trail_[(trailNext_ + static_cast<unsigned>(j)) % RUNTIME_LOOP_TRAIL];
            named = before.sender == delivery.sender && before.target.oid == delivery.target.oid &&
                    before.target.selector == delivery.target.selector;
        }
        if (named) continue;
        const char* sender = delivery.sender == oSYSTEM_OID ? "the platform" : ObjectName(delivery.sender);
        // Each member whole or not at all, with room kept to say that some were left out.
        const size_t room = sizeof(members) - strlen(more) - length;
        const int written = snprintf(members + length, room, "%s%s to %s selector %d", length > 0 ? ", " : "", sender,
                                     ObjectName(delivery.target.oid), delivery.target.selector);
        if (written < 0 || static_cast<size_t>(written) >= room) {
            snprintf(members + length, sizeof(members) - length, "%s", more);
            full = true;
        } else {
            length += static_cast<size_t>(written);
        }
    }
    log_.Error("MessageRuntime: %lld message%s delivered without the clock moving, in a loop: %s; the run "
               "stops, and drops the %d message%s queued",
               static_cast<long long>(counted), counted == 1 ? "" : "s", members, pendingCount_,
               pendingCount_ == 1 ? "" : "s");
    for (OID oid : Objects()) DropPending(oid, 0);
    loopStopped_ = true;
    busyDeliveries_ = 0;
    instantFires_ = 0;
}

void MessageRuntime::DropPending(OID oid, uint64_t sequence)
{
    int previous = NO_SLOT;
    int index = pendingHead_;
    while (index != NO_SLOT) {
        int next = slots_[index].next;
        if (slots_[index].target.oid == oid && (sequence == 0 || slots_[index].sequence == sequence)) {
            if (previous == NO_SLOT) {
                pendingHead_ = next;
            } else {
                slots_[previous].next = next;
            }
            if (pendingTail_ == index) pendingTail_ = previous;
            slots_[index].next = freeHead_;
            freeHead_ = index;
            --pendingCount_;
        } else {
            previous = index;
        }
        index = next;
    }
}

// --- Timers

OStatus MessageRuntime::StartTimer(const OServiceEntry& target, int64_t delay, int64_t period, int32_t* timerID)
{
    if (delay < 0 || period < 0 || !timerID) return oPARAM_ERROR;
    if (!Find(target.oid)) return oNOT_FOUND;
    if (timerCount_ == RUNTIME_MAX_TIMERS) {
        log_.Error("MessageRuntime: no free timer (%d running)", RUNTIME_MAX_TIMERS);
        return oNO_MEMORY;
    }
    const int index = timerCount_++;
    Timer& timer = timers_[index];
    timer = Timer{nextTimerID_++, target, Now() + delay, period};
    *timerID = timer.id;
    // Of two due together the one started first fires first: the new one only when earlier.
    if (nextTimer_ < 0 || timer.due < timers_[nextTimer_].due) nextTimer_ = index;
    return oSUCCESS;
}

OStatus MessageRuntime::StopTimer(int32_t timerID)
{
    for (int i = 0; i < timerCount_; ++i) {
        if (timers_[i].id == timerID) {
            RemoveTimer(timers_[i]);
            return oSUCCESS;
        }
    }
    return oNOT_FOUND;
}

// The last running timer takes the place of the one that stops: order does not matter, since
// timers due together are told apart by their IDs.
void MessageRuntime::RemoveTimer(Timer& timer)
{
    timer = timers_[--timerCount_];
    FindNextTimer();
}

// Scans only the running timers: usually the speaker's piece clock alone.
void MessageRuntime::FindNextTimer()
{
    nextTimer_ = -1;
    for (int i = 0; i < timerCount_; ++i) {
        const Timer& timer = timers_[i];
        if (nextTimer_ < 0 || timer.due < timers_[nextTimer_].due ||
            (timer.due == timers_[nextTimer_].due && timer.id < timers_[nextTimer_].id)) {
            nextTimer_ = i;
        }
    }
}

// Inline in the run, as a delivery is.
inline __attribute__((always_inline)) void MessageRuntime::Fire(Timer& timer)
{
    // A timer started again at once each time it fires keeps the clock where it is as surely as
    // messages do.
    if (timer.due != lastFireTime_) instantFires_ = 0;
    lastFireTime_ = timer.due;
    CountTowardsLoop(&instantFires_);
    if (loopStopped_) return;
    // The message is written where it waits: a timer's is the runtime's own, so no copy of it
    // needs checking.
    if (CanAppend(timer.target)) {
        OTimerMessage* message = reinterpret_cast<OTimerMessage*>(Append(timer.target).data);
        *message =
            OTimerMessage{OMessageHeader{oMSG_TIMER, sizeof(OTimerMessage), oSYSTEM_OID, 0}, timer.id, 0, timer.due};
    } else {
        RefuseAppend(timer.target, oSYSTEM_OID);
    }
    if (timer.period > 0) {
        timer.due += timer.period;
        if (timerCount_ > 1) FindNextTimer();  // alone, it stays the next
    } else {
        RemoveTimer(timer);
    }
}

// --- Running

int MessageRuntime::RunUntilIdle()
{
    int delivered = 0;
    for (;;) {
        if (DeliverNext()) {
            ++delivered;
        } else if (StopRequested() || !AwaitFreeRunning()) {
            return delivered;
        }
    }
}

bool MessageRuntime::AwaitFreeRunning()
{
    if (!freeRunning_ || !freeRunning_->Running()) return false;
    freeRunning_->Serve(Now() + FREE_RUNNING_WAIT_SLICE);
    return true;
}

inline void MessageRuntime::WaitUntil(int64_t time)
{
    if (!freeRunning_ || !freeRunning_->Running()) {
        WaitForClock(time);
        return;
    }
    const int64_t slice = Now() + FREE_RUNNING_WAIT_SLICE;
    freeRunning_->Serve(time < slice ? time : slice);
}

// Inline in both of its callers, so that a run without a predicate does not test for one before
// every delivery.
inline __attribute__((always_inline)) bool MessageRuntime::Run(const std::function<bool()>* done, int64_t deadline)
{
    if (inEntry_) return false;
    uint64_t sequence;
    for (;;) {
        if (done && (*done)()) return true;
        if (loopStopped_ || StopRequested()) return false;
        // No entry runs here: each delivery has left its entry, and what free-running entries
        // ask is served between a Begin and an End.
        if (pendingHead_ != NO_SLOT) {
            if (DeliverFirst(&sequence)) continue;
        } else {
            busyDeliveries_ = 0;  // idle: whatever comes next, the clock can move first
        }
        Timer* timer = NextTimer();
        if (!timer || timer->due > deadline) {
            // While an entry runs free, what it sends may still come before the deadline.
            if (freeRunning_ && freeRunning_->Running()) {
                if (Now() >= deadline) return done && (*done)();
                WaitUntil(deadline);
                continue;
            }
            if (!timer) {
                // Nothing can happen any more; with a predicate, waiting out the deadline is useless.
                if (!done) WaitForClock(deadline);
                return false;
            }
            WaitForClock(deadline);
            return done && (*done)();
        }
        WaitUntil(timer->due);
        // A wait cut short by a stop, or by what free-running entries sent, fires nothing yet;
        // what they asked meanwhile may have started or stopped timers.
        timer = NextTimer();
        if (!timer || timer->due > deadline || Now() < timer->due) continue;
        Fire(*timer);
    }
}

void MessageRuntime::RunUntil(int64_t time) { Run(nullptr, time); }

bool MessageRuntime::RunUntil(const std::function<bool()>& done, int64_t deadline) { return Run(&done, deadline); }

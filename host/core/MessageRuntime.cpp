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
const std::atomic<int> MessageRuntime::LOOP_STOPPED{1};

MessageRuntime::MessageRuntime(TimeSource& time, HostLog& log, int queueCapacity)
    : time_(time),
      jumpingTime_(time.JumpingTime()),
      log_(log),
      objectCount_(0),
      slots_(static_cast<Slot*>(calloc(static_cast<size_t>(queueCapacity > 0 ? queueCapacity : 1), sizeof(Slot)))),
      slotCount_(slots_ ? (queueCapacity > 0 ? queueCapacity : 1) : 0),
      slotsUsed_(0),
      pendingHead_(nullptr),
      pendingTail_(&pendingHead_),
      freeHead_(nullptr),
      nextSequence_(1),
      timers_(),
      timerCount_(0),
      nextTimer_(nullptr),
      nextTimerID_(1),
      plainClock_(jumpingTime_ != nullptr),
      events_(time),
      removalListener_(nullptr),
      watch_(nullptr),
      freeRunning_(nullptr),
      stopFlag_(&NO_STOP),
      runStopFlag_(&NO_STOP),
      loopLimit_(RUNTIME_LOOP_LIMIT),
      quietLimit_(0),
      deliveriesLeft_(0),
      instantFiresLeft_(0),
      lastFireTime_(-1),
      loopStopped_(false),
      trail_(),
      trailNext_(0),
      entryObject_(nullptr),
      current_(oSYSTEM_OID),
      entryMessage_(nullptr),
      freeRunningCall_(),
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
    const int64_t quiet =
        deliveries > 0 && deliveries < RUNTIME_LOOP_LIMIT_STOPPING ? deliveries : RUNTIME_LOOP_LIMIT_STOPPING;
    // The counts so far kept: what is left of each moves with the limit.
    deliveriesLeft_ += quiet - quietLimit_;
    instantFiresLeft_ += quiet - quietLimit_;
    quietLimit_ = quiet;
}

void MessageRuntime::SetEntryWatch(EntryWatch* watch)
{
    watch_ = watch;
    for (const std::unique_ptr<Object>& object : objects_) {
        object->state = static_cast<uint8_t>(watch ? object->state | OBJECT_WATCHED : object->state & ~OBJECT_WATCHED);
    }
}

// --- Objects

OID MessageRuntime::AddObject(const char* name)
{
    std::unique_ptr<Object> object(new Object());  // value-initialised: every entry function null
    object->state = watch_ ? OBJECT_WATCHED : 0;
    object->present = true;
    object->name = name ? name : "";
    objects_.push_back(std::move(object));
    objectCount_ = static_cast<uint32_t>(objects_.size());
    return static_cast<OID>(objects_.size());
}

OStatus MessageRuntime::RemoveObject(OID oid)
{
    Object* object = Find(oid);
    if (!object) return oNOT_FOUND;
    if (entryObject_ == object) return oBUSY;
    DropPending(oid, 0);
    for (int i = timerCount_ - 1; i >= 0; --i) {
        if (timers_[i].target.oid == oid) RemoveTimer(timers_[i]);
    }
    object->present = false;
    object->carrier = nullptr;
    object->state = static_cast<uint8_t>(object->state & ~OBJECT_CARRIED);
    object->host = HostBinding{nullptr, nullptr};
    object->entries.clear();
    for (OEntryFunction& function : object->bySelector) function = nullptr;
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
    for (int32_t i = count - 1; i >= 0; --i) {
        const OEntryPair& pair = object->entries[static_cast<size_t>(i)];
        if (pair.selector >= 0 && pair.selector < RUNTIME_MAX_ENTRIES)
            object->bySelector[pair.selector] = pair.function;
    }
    object->published = true;
    return oSUCCESS;
}

OStatus MessageRuntime::SetEntryCarrier(OID oid, EntryCarrier* carrier)
{
    Object* object = Find(oid);
    if (!object) return oNOT_FOUND;
    object->carrier = carrier;
    object->state = static_cast<uint8_t>(carrier ? object->state | OBJECT_CARRIED : object->state & ~OBJECT_CARRIED);
    return oSUCCESS;
}

void MessageRuntime::BindHost(OID oid, HostBinding binding)
{
    if (Object* object = Find(oid)) object->host = binding;
}

MessageRuntime::HostBinding MessageRuntime::HostBindingOf(OID oid) const
{
    const Object* object = Find(oid);
    return object ? object->host : HostBinding{nullptr, nullptr};
}

OStatus MessageRuntime::RemoveObjectAfterEntry(OID oid)
{
    Object* object = Find(oid);
    if (!object) return oNOT_FOUND;
    if (entryObject_ != object) return RemoveObject(oid);
    removeAfterEntry_ = oid;
    return oSUCCESS;
}

OStatus MessageRuntime::BeginFreeRunningCall(OID oid, OID sender)
{
    if (entryObject_) return oBUSY;
    Object* object = Find(oid);
    if (!object) return oNOT_FOUND;
    entryObject_ = object;
    current_ = oid;
    freeRunningCall_.delivery = Delivery{OServiceEntry{oid, 0}, sender, 0};
    freeRunningCall_.sequence = 0;
    entryMessage_ = &freeRunningCall_;
    return oSUCCESS;
}

// Inline in every delivery; the removal it may owe is out of line. What the entry handled is
// read only inside one, so it is left as it is.
inline void MessageRuntime::LeaveEntry()
{
    entryObject_ = nullptr;
    current_ = oSYSTEM_OID;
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
        if (objects_[i]->present) oids.push_back(static_cast<OID>(i + 1));
    }
    return oids;
}

bool MessageRuntime::IsBusy(OID oid) const
{
    const Object* object = Find(oid);
    return object && (object->state & OBJECT_BUSY) != 0;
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

MessageRuntime::Slot* MessageRuntime::TakeUnusedSlot()
{
    return slotsUsed_ < slotCount_ ? &slots_[static_cast<size_t>(slotsUsed_++)] : nullptr;
}

OStatus MessageRuntime::Enqueue(const OServiceEntry& target, const void* message, uint32_t size, OID sender,
                                uint64_t* sequence)
{
    if (!message || size < sizeof(OMessageHeader) || size > oMAX_MESSAGE_SIZE) {
        return RefuseMessage(target, size, sender);
    }
    Object* object = Find(target.oid);
    Slot* slot = object ? TakeSlot() : nullptr;
    if (!slot) return RefuseAppend(target, sender);
    Queue(*slot, *object, target, sender);
    Fill(*slot, message, size, sender);
    if (sequence) *sequence = slot->sequence;
    return oSUCCESS;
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
    if (!entryObject_) {
        log_.Error("MessageRuntime: Reply outside an entry");
        return oFAIL;
    }
    const OID sender = entryMessage_->delivery.sender;
    const uint64_t sequence = entryMessage_->sequence;
    if (sender != oSYSTEM_OID) {
        log_.Error("MessageRuntime: object %d replied to a message from object %d; only the "
                   "platform's messages take a reply",
                   current_, sender);
        return oPARAM_ERROR;
    }
    if ((!reply && size > 0) || size > sizeof(replyData_)) {
        log_.Error("MessageRuntime: object %d sent a bad reply (%u bytes)", current_, size);
        return oPARAM_ERROR;
    }
    if (replySequence_ == sequence) {
        log_.Error("MessageRuntime: object %d replied twice to one message; second reply ignored", current_);
        return oBUSY;
    }
    if (size > 0) CopyBytes(replyData_, reply, size);
    replySize_ = size;
    replySequence_ = sequence;
    return oSUCCESS;
}

// --- Host code

OStatus MessageRuntime::RunAs(OID oid, const std::function<void()>& action)
{
    if (entryObject_) return oBUSY;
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
    if (entryObject_) return oBUSY;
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
    if (static_cast<uint32_t>(selector) < static_cast<uint32_t>(RUNTIME_MAX_ENTRIES)) {
        return object.bySelector[selector];
    }
    for (const OEntryPair& pair : object.entries) {
        if (pair.selector == selector) return pair.function;
    }
    return nullptr;
}

inline void MessageRuntime::Unlink(Slot** link, Slot& slot)
{
    *link = slot.next;
    if (pendingTail_ == &slot.next) pendingTail_ = link;
}

inline void MessageRuntime::BeginEntry(Object& object, const Slot& slot)
{
    object.state |= OBJECT_BUSY;
    entryObject_ = &object;
    current_ = slot.delivery.target.oid;
    entryMessage_ = &slot;
    trail_[trailNext_++ % RUNTIME_LOOP_TRAIL] = slot.delivery;
}

inline void MessageRuntime::EndDelivery(Slot& slot)
{
    // The slot is given back only now: the entry read the message in place.
    GiveBack(slot);
    CountTowardsLoop(&deliveriesLeft_);
}

inline void MessageRuntime::RunEntry(Object& object, OEntryFunction function, Slot& slot)
{
    BeginEntry(object, slot);
    int64_t start = 0;
    if (events_.ListeningToAny(DELIVERY_EVENTS)) {
        start = Now();
        PublishDelivery(EVENT_MESSAGE_DELIVERING, slot, start);
    }
    if (object.carrier) {
        // Its own process times and reports it.
        object.carrier->Carry(slot.delivery.target, slot.data,
                              reinterpret_cast<const OMessageHeader*>(slot.data)->size);
    } else {
        EnterObjectCode(object, slot.delivery.target.selector);
        function(slot.data);
        LeaveObjectCode();
    }
    if (events_.Listening(EVENT_MESSAGE_DELIVERED)) PublishDelivery(EVENT_MESSAGE_DELIVERED, slot, start);
    LeaveEntry();
}

// Inline in Run too, whatever the compiler makes of its two callers: a delivery in the frame of
// the loop that makes it.
inline __attribute__((always_inline)) bool MessageRuntime::DeliverFirst(uint64_t* sequence)
{
    // Every queued message's target exists: removing an object drops what waits for it. Its
    // state byte holds every reason of the object's own for the general way.
    Slot& slot = *pendingHead_;
    Object& target = *slot.object;
    const uint32_t selector = static_cast<uint32_t>(slot.delivery.target.selector);
    if (selector >= static_cast<uint32_t>(RUNTIME_MAX_ENTRIES) || target.state != 0 ||
        events_.ListeningToAny(DELIVERY_EVENTS)) {
        return DeliverAny(sequence);
    }
    const OEntryFunction function = target.bySelector[selector];
    if (function == nullptr) return DeliverAny(sequence);
    pendingHead_ = slot.next;  // the tail, even if it was this one, is not looked at once none waits
    if (sequence) *sequence = slot.sequence;
    BeginEntry(target, slot);
    function(slot.data);
    LeaveEntry();
    EndDelivery(slot);
    return true;
}

bool MessageRuntime::DeliverQueued(uint64_t* sequence) { return DeliverFirst(sequence); }

bool MessageRuntime::DeliverAny(uint64_t* sequence)
{
    // The oldest message whose target can take it; messages to busy objects keep their place.
    Slot** link = &pendingHead_;
    for (;;) {
        if (((*link)->object->state & OBJECT_BUSY) == 0) break;
        link = &(*link)->next;
        if (*link == nullptr) {
            ResetLoopCount();  // nothing deliverable: the clock can move first
            return false;
        }
    }

    Slot& slot = **link;
    Object& target = *slot.object;
    Unlink(link, slot);
    if (sequence) *sequence = slot.sequence;

    const OEntryFunction function = EntryFunction(target, slot.delivery.target.selector);
    if (function) {
        RunEntry(target, function, slot);
    } else {
        log_.Error("MessageRuntime: object %d (%s) has no entry for selector %d; message dropped",
                   slot.delivery.target.oid, target.name.c_str(), slot.delivery.target.selector);
        if (events_.Listening()) PublishDelivery(EVENT_MESSAGE_DROPPED, slot, Now());
    }
    EndDelivery(slot);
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
    delivery.target = slot.delivery.target;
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
    event.object.name = objects_[static_cast<size_t>(oid - 1)]->name.c_str();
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
    const int pending = PendingMessages();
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
               static_cast<long long>(counted), counted == 1 ? "" : "s", members, pending, pending == 1 ? "" : "s");
    for (OID oid : Objects()) DropPending(oid, 0);
    loopStopped_ = true;
    runStopFlag_ = &LOOP_STOPPED;
    ResetLoopCount();
    instantFiresLeft_ = quietLimit_;
}

int MessageRuntime::PendingMessages() const
{
    int count = 0;
    for (const Slot* slot = pendingHead_; slot != nullptr; slot = slot->next) ++count;
    return count;
}

void MessageRuntime::DropPending(OID oid, uint64_t sequence)
{
    Slot** link = &pendingHead_;
    while (Slot* slot = *link) {
        if (slot->delivery.target.oid == oid && (sequence == 0 || slot->sequence == sequence)) {
            Unlink(link, *slot);
            GiveBack(*slot);
        } else {
            link = &slot->next;
        }
    }
}

// --- Timers

OStatus MessageRuntime::StartTimer(const OServiceEntry& target, int64_t delay, int64_t period, int32_t* timerID)
{
    if (delay < 0 || period < 0 || !timerID) return oPARAM_ERROR;
    Object* object = Find(target.oid);
    if (!object) return oNOT_FOUND;
    if (timerCount_ == RUNTIME_MAX_TIMERS) {
        log_.Error("MessageRuntime: no free timer (%d running)", RUNTIME_MAX_TIMERS);
        return oNO_MEMORY;
    }
    const int index = timerCount_++;
    Timer& timer = timers_[index];
    timer = Timer{nextTimerID_++, target, object, Now() + delay, period};
    *timerID = timer.id;
    // Of two due together the one started first fires first: the new one only when earlier.
    if (!nextTimer_ || timer.due < nextTimer_->due) nextTimer_ = &timer;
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
    nextTimer_ = nullptr;
    for (int i = 0; i < timerCount_; ++i) {
        Timer& timer = timers_[i];
        if (!nextTimer_ || timer.due < nextTimer_->due || (timer.due == nextTimer_->due && timer.id < nextTimer_->id)) {
            nextTimer_ = &timer;
        }
    }
}

// Inline in the run, as a delivery is.
inline __attribute__((always_inline)) void MessageRuntime::Fire(Timer& timer)
{
    // A timer started again at once each time it fires keeps the clock where it is as surely as
    // messages do.
    if (timer.due != lastFireTime_) instantFiresLeft_ = quietLimit_;
    lastFireTime_ = timer.due;
    // Only the count can have stopped the loop since the run looked at it last.
    if (--instantFiresLeft_ <= 0) {
        CheckLoop(quietLimit_ - instantFiresLeft_);
        if (loopStopped_) return;
    }
    // The message is written where it waits: a timer's is the runtime's own, so no copy of it
    // needs checking, and its target is there as long as it runs.
    if (Slot* slot = TakeSlot()) {
        Queue(*slot, *timer.object, timer.target, oSYSTEM_OID);
        *reinterpret_cast<OTimerMessage*>(slot->data) =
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
    if (entryObject_) return false;
    for (;;) {
        if (done && (*done)()) return true;
        if (RunStopped()) return false;
        // No entry runs here: each delivery has left its entry, and what free-running entries
        // ask is served between a Begin and an End.
        if (pendingHead_ != nullptr) {
            if (DeliverFirst(nullptr)) continue;
        } else {
            ResetLoopCount();  // idle: whatever comes next, the clock can move first
        }
        Timer* timer = nextTimer_;
        if (plainClock_) {
            // A jump of the clock is never cut short, and nothing runs meanwhile.
            if (timer && timer->due <= deadline) {
                VirtualClock::Jump(jumpingTime_, timer->due);
                Fire(*timer);
                continue;
            }
            // Nothing can happen any more; with a predicate, waiting out the deadline is useless.
            if (timer || !done) VirtualClock::Jump(jumpingTime_, deadline);
            return timer && done && (*done)();
        }
        if (!timer || timer->due > deadline) {
            // While an entry runs free, what it sends may still come before the deadline.
            if (freeRunning_ && freeRunning_->Running()) {
                if (Now() >= deadline) return done && (*done)();
                WaitUntil(deadline);
                continue;
            }
            if (!timer) {
                if (!done) WaitForClock(deadline);
                return false;
            }
            WaitForClock(deadline);
            return done && (*done)();
        }
        WaitUntil(timer->due);
        // A wait cut short by a stop, or by what free-running entries sent, fires nothing yet;
        // what they asked meanwhile may have started or stopped timers.
        timer = nextTimer_;
        if (!timer || timer->due > deadline || Now() < timer->due) continue;
        Fire(*timer);
    }
}

void MessageRuntime::RunUntil(int64_t time) { Run(nullptr, time); }

bool MessageRuntime::RunUntil(const std::function<bool()>& done, int64_t deadline) { return Run(&done, deadline); }

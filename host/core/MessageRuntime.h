// The deterministic core of the host runtime: objects and their entry tables, a fixed-capacity
// message queue, delivery of one message at a time per object, and timers on a TimeSource.
//
// Delivery rule: the oldest queued message whose target is not busy goes next. An object is busy
// from the moment one of its entry functions is called until it calls EndMethod; an entry that
// returns without the call leaves it busy, and its later messages wait. Entries never nest: a
// message sent inside an entry is delivered after that entry has returned.
#ifndef HOST_CORE_MESSAGERUNTIME_H
#define HOST_CORE_MESSAGERUNTIME_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/ByteCopy.h"
#include "host/core/HostLog.h"
#include "host/core/SessionEvents.h"
#include "host/core/TimeSource.h"
#include "platform/OMessages.h"
#include "platform/OObject.h"
#include "platform/OTypes.h"

const int RUNTIME_QUEUE_CAPACITY = 256;  // default number of message slots
const int RUNTIME_MAX_TIMERS = 32;       // timers running at once
const int RUNTIME_MAX_ENTRIES = 256;     // pairs one entry table may publish
// Deliveries without the clock moving after which the objects are taken to be in a loop. A real
// session delivers a few dozen between two moves of its clock; a loop, millions a minute.
const int64_t RUNTIME_LOOP_LIMIT = 100000;
// The limit once a stop has been asked for: the objects' stop and destroy events cause a few
// deliveries each, and a loop that goes on through them must not hold the end of the run.
const int64_t RUNTIME_LOOP_LIMIT_STOPPING = 10000;
const int RUNTIME_LOOP_TRAIL = 32;  // the last deliveries kept to name a loop's members
static_assert((RUNTIME_LOOP_TRAIL & (RUNTIME_LOOP_TRAIL - 1)) == 0, "the trail wraps by a mask");
// The selector EntryWatch shows while an object's start-up routine runs.
const int32_t ENTRY_WATCH_START_UP = -1;

// What object code runs now, for a reporter that reads it from a signal handler or from another
// thread: the object's name (null outside object code) and the entry's selector, and how many
// entries have begun, so that one that stays too long can be told from a series of short ones.
struct EntryWatch {
    std::atomic<const char*> object{nullptr};
    std::atomic<int32_t> selector{0};
    std::atomic<uint32_t> begun{0};
};

// A subscriber told only of deliveries, for tests and checkers: just before the entry function
// runs (the message is valid only during the call) and just after it returns.
class DeliveryListener : public SessionSubscriber {
public:
    virtual void Delivering(int64_t time, const OServiceEntry& target, const void* message, uint32_t size) = 0;
    virtual void Delivered(int64_t time, const OServiceEntry& target) = 0;
    void Published(const SessionEvent& event) override
    {
        if (event.kind == EVENT_MESSAGE_DELIVERING) {
            Delivering(event.time, event.delivery.target, event.delivery.message, event.delivery.size);
        } else if (event.kind == EVENT_MESSAGE_DELIVERED) {
            Delivered(event.time, event.delivery.target);
        }
    }
    SessionEventKinds Interests() const override { return DELIVERY_EVENTS; }
};

// Told when an object has left the runtime, so that what it held elsewhere goes with it.
class RemovalListener {
public:
    virtual ~RemovalListener() = default;
    virtual void Removed(OID oid) = 0;
};

// Carries the deliveries to an object whose entries run elsewhere, in a process of its own:
// called in place of the entry function, with the object current and busy, and returns once the
// entry has ended there. The object's system calls meanwhile reach the runtime as its own.
class EntryCarrier {
public:
    virtual ~EntryCarrier() = default;
    virtual void Carry(const OServiceEntry& target, void* message, uint32_t size) = 0;
};

// Entries that run free, each in its object's own process, beside the runtime: a carrier hands
// the message over and returns before the entry ends, and what the entry asks of the runtime
// (its system calls, its EndMethod) is served while the runtime waits. The object stays busy
// until its EndMethod, as always; the runtime takes itself for idle only once no entry runs.
class FreeRunningEntries {
public:
    virtual ~FreeRunningEntries() = default;
    // True while an entry handed over has not ended in its process.
    virtual bool Running() const = 0;
    // Waits for what the running entries ask and serves it (BeginFreeRunningCall), returning
    // once something was served or an entry ended, or at `time` on the runtime's clock.
    virtual void Serve(int64_t time) = 0;
};
// How long the runtime lets one wait for free-running entries last before it looks at its stop
// flag again, in microseconds.
const int64_t FREE_RUNNING_WAIT_SLICE = 100000;

class MessageRuntime {
public:
    // `queueCapacity` message slots of oMAX_MESSAGE_SIZE bytes are allocated here, once. The
    // runtime uses but does not own `time` and `log`.
    MessageRuntime(TimeSource& time, HostLog& log, int queueCapacity = RUNTIME_QUEUE_CAPACITY);

    // --- Objects. OIDs count from 1 and are never reused; oSYSTEM_OID (0) is the platform.

    // Adds an object without entries; messages to it are dropped until it publishes its table.
    OID AddObject(const char* name);
    // Drops the object, its queued messages and its timers, then tells the removal listener;
    // later sends to it fail. Refused (oBUSY) while the object is in one of its entries.
    OStatus RemoveObject(OID oid);
    // Copies `count` pairs as the object's entry table; an object publishes once.
    OStatus PublishEntryTable(OID oid, const OEntryPair* table, int32_t count);
    // Delivers the object's messages through `carrier` (not owned; null: its entry functions),
    // which then stand only for the selectors it has.
    OStatus SetEntryCarrier(OID oid, EntryCarrier* carrier);
    // Removes the object as RemoveObject does once the entry it is in has ended (at once when it
    // is in none): for an object that can no longer run, found so from inside its entry.
    OStatus RemoveObjectAfterEntry(OID oid);
    // Between the two, the runtime serves a system call of `oid`'s entry that runs free in its
    // process (FreeRunningEntries) as if that entry were running here, handling a message from
    // `sender`: what it sends carries `oid` as sender, its EndMethod hands it back. oBUSY inside
    // another entry, oNOT_FOUND for an unknown object; End only after a Begin that succeeded.
    OStatus BeginFreeRunningCall(OID oid, OID sender);
    void EndFreeRunningCall();

    // Adds an object named `name` and runs `start`, its start-up routine, as that object with a
    // start message bound to `calls`. When the routine fails or publishes no entry table, the
    // object is removed again and the status returned: RunAs's, the routine's own, or oFAIL.
    OStatus AddStartedObject(const char* name, const SystemCallTable* calls,
                             const std::function<void(OStartMessage*)>& start, OID* oid);

    bool HasObject(OID oid) const;
    bool HasEntryTable(OID oid) const;
    // Whether the object's published table has an entry for `selector`.
    bool HasEntry(OID oid, int32_t selector) const;
    const char* ObjectName(OID oid) const;  // "" for an unknown object
    std::vector<OID> Objects() const;       // present objects, in OID order
    // True while an entry of the object has been called and EndMethod has not.
    bool IsBusy(OID oid) const;
    // The object in its entry, or the one host code acts as (RunAs), else oSYSTEM_OID.
    OID CurrentObject() const { return current_; }

    // --- Messaging as the call table offers it to objects.

    // Copies the message into a free slot, stamping header.size and header.sender (the current
    // object). oPARAM_ERROR for a null, too short or oversize message, oNOT_FOUND for an unknown
    // target object, oNO_MEMORY when every slot is taken; each logged.
    OStatus Send(const OServiceEntry& target, const void* message, uint32_t size)
    {
        return Enqueue(target, message, size, current_, nullptr);
    }
    // The platform's common send, inline in its call: a message of 16 to 64 bytes to a present
    // object while a slot is on the free list. False, with nothing done, for any other; Send
    // then takes it and says why it is refused, if it is.
    __attribute__((always_inline)) bool SendShort(const OServiceEntry& target, const void* message, uint32_t size)
    {
        if (message == nullptr || size - sizeof(OMessageHeader) > 64 - sizeof(OMessageHeader)) return false;
        Object* object = Find(target.oid);
        if (object == nullptr || freeHead_ == nullptr) return false;
        Slot& slot = *freeHead_;
        freeHead_ = slot.next;
        const OID sender = current_;
        Queue(slot, *object, target, sender);
        Fill(slot, message, size, sender);
        return true;
    }

    // Answers the platform's message being handled; only platform messages take a reply.
    OStatus Reply(const void* reply, uint32_t size);
    // Hands the object in its entry back for its next message; a no-op outside an entry. The
    // object in its entry cannot leave the runtime before the entry ends.
    void EndMethod()
    {
        if (entryObject_) entryObject_->state &= static_cast<uint8_t>(~OBJECT_BUSY);
    }

    // --- Host code.

    // Runs `action` with `oid` as the current object, so what it sends carries that sender.
    // oBUSY inside an entry, oNOT_FOUND for an unknown object.
    OStatus RunAs(OID oid, const std::function<void()>& action);

    // Sends a platform message (sender oSYSTEM_OID) and delivers messages, oldest first and
    // without firing timers, until that one has been handled. oSUCCESS with the reply copied
    // into `reply` (up to `replyCapacity` bytes; its full size in `replySize`); oFAIL when it was
    // handled without a reply; oBUSY when it could not be delivered because its target stays
    // busy, or when called inside an entry; Send's statuses when it could not be queued.
    OStatus Call(const OServiceEntry& target, const void* message, uint32_t size, void* reply, uint32_t replyCapacity,
                 uint32_t* replySize);

    // Queues a platform message (sender oSYSTEM_OID) without waiting for it: its reply, if any,
    // is dropped. Send's statuses.
    OStatus Post(const OServiceEntry& target, const void* message, uint32_t size);

    // --- Timers. A timer sends an OTimerMessage (sender oSYSTEM_OID, `now` the time it was due)
    // to `target` `delay` microseconds from now and then every `period` microseconds (0: once).
    // Timers due at the same time fire in the order they were started.
    OStatus StartTimer(const OServiceEntry& target, int64_t delay, int64_t period, int32_t* timerID);
    OStatus StopTimer(int32_t timerID);

    // The session's event stream, on the runtime's clock: the runtime publishes each delivery
    // (before and after the entry), each message dropped for want of an entry, each object
    // loaded and removed; the other parts of the host publish their own facts here too.
    SessionEvents& Events() { return events_; }

    // Not owned; null for none.
    void SetRemovalListener(RemovalListener* listener) { removalListener_ = listener; }
    // Entries that run free of the runtime's waits (not owned; null: every entry ends before its
    // delivery returns, the lock-step rule).
    void SetFreeRunning(FreeRunningEntries* entries)
    {
        freeRunning_ = entries;
        plainClock_ = jumpingTime_ != nullptr && entries == nullptr;
    }
    // Kept up to date around every entry and start-up routine; not owned, null for none.
    void SetEntryWatch(EntryWatch* watch);

    // A flag that asks the run to stop, set by a signal handler: Run looks at it before every
    // delivery and every timer, and returns once it is not 0. Not owned; null for none.
    void SetStopFlag(const std::atomic<int>* flag)
    {
        stopFlag_ = flag ? flag : &NO_STOP;
        if (!loopStopped_) runStopFlag_ = stopFlag_;
    }
    // The objects are in a loop once they have exchanged `deliveries` messages, or fired that
    // many timers, without the clock moving (0: never). The runtime then
    // logs which objects and selectors the loop went through, drops every queued message and
    // stops: Run returns at once from then on, while host code can still deliver the lifecycle
    // events that end the objects (a loop that starts again is caught again). Once the stop flag
    // is set, RUNTIME_LOOP_LIMIT_STOPPING is the limit when it is lower.
    void SetLoopLimit(int64_t deliveries);
    bool LoopStopped() const { return loopStopped_; }

    // --- Running. None of these does anything when called inside an entry.

    int64_t Now() const { return jumpingTime_ ? *jumpingTime_ : time_.Now(); }
    // Counted along the queue: asked for rarely, while every send and delivery would keep a count.
    int PendingMessages() const;
    // Delivers the oldest deliverable message; false when there is none.
    bool DeliverNext()
    {
        uint64_t sequence;
        return Deliver(&sequence);
    }
    // Delivers messages until none is deliverable and no free-running entry runs (until a stop
    // is asked for); the virtual clock does not move. Returns how many.
    int RunUntilIdle();
    // Delivers messages and, whenever none is deliverable, waits for the next timer due by
    // `time` and fires it; then waits until `time` itself.
    void RunUntil(int64_t time);
    void RunFor(int64_t duration) { RunUntil(Now() + duration); }
    // As RunUntil(time), checking `done` after each delivery and timer: true as soon as it
    // holds, false at `deadline` or when nothing is left to deliver and no timer runs.
    bool RunUntil(const std::function<bool()>& done, int64_t deadline);

    // --- Host objects: an instance of the program's own, bound to its runtime object so that
    // its entries find it beside the object's other facts. `tag` tells the instance's class.
    struct HostBinding {
        const void* tag;  // null: no instance bound
        void* instance;
    };
    // Binds (or, with a null tag, unbinds) the instance of a present object; removal unbinds.
    void BindHost(OID oid, HostBinding binding);
    // The binding of the object `oid`; {null, null} for none or an unknown object.
    HostBinding HostBindingOf(OID oid) const;
    // The binding of the object whose entry runs now, or null outside an entry: what every host
    // object's entry asks, with one load.
    const HostBinding* EntryHost() const { return entryObject_ != nullptr ? &entryObject_->host : nullptr; }

private:
    // Why a delivery to an object cannot be just the call of its entry: one byte tested once.
    enum ObjectState : uint8_t {
        OBJECT_BUSY = 1,     // in an entry, EndMethod not yet called
        OBJECT_CARRIED = 2,  // its entries run elsewhere (SetEntryCarrier)
        OBJECT_WATCHED = 4,  // an EntryWatch is kept up to date around its entries
    };
    struct Object {
        // What a delivery reads first: its state and its entry function, by selector.
        uint8_t state;
        bool present;
        bool published;
        EntryCarrier* carrier;
        HostBinding host;
        std::string name;
        std::vector<OEntryPair> entries;
        // The entry function of each selector from 0 to RUNTIME_MAX_ENTRIES - 1 (the first pair
        // that names it; null for none), so that delivery finds its function at once. Selectors
        // outside that range are looked up in `entries`.
        OEntryFunction bySelector[RUNTIME_MAX_ENTRIES];
    };
    // What a loop's report names of a delivery.
    struct Delivery {
        OServiceEntry target;
        OID sender;
        int32_t unused;  // 16 bytes, copied to the trail in one move
    };
    static_assert(sizeof(Delivery) == 16, "a delivery is copied to the trail in one move");
    struct Slot;
    // A queued message's bookkeeping, all on the cache line of its header; the sender here is
    // the one its header was stamped with.
    struct Queued {
        Slot* next;      // pending list in send order, or free list
        Object* object;  // the target's, found when it was queued: removal drops its messages
        Delivery delivery;
        uint64_t sequence;
    };
    struct Slot : Queued {
        alignas(8) uint8_t data[oMAX_MESSAGE_SIZE];
    };
    struct Timer {
        int32_t id;
        OServiceEntry target;
        Object* object;  // the target's: removal stops its timers
        int64_t due;
        int64_t period;
    };

    // The present object with this OID, or null. Inline: every send asks.
    Object* Find(OID oid)
    {
        // One compare for both ends: an OID below 1 wraps past every count (unsigned, so that
        // the lowest OID a sender can name wraps too).
        if (static_cast<uint32_t>(oid) - 1u >= objectCount_) return nullptr;
        Object* object = objects_[static_cast<size_t>(oid - 1)].get();
        return object->present ? object : nullptr;
    }
    const Object* Find(OID oid) const { return const_cast<MessageRuntime*>(this)->Find(oid); }
    // A free slot, or null when every one is taken. Inline up to the free list, which every
    // message after the first few takes from; the slots never used yet are out of line.
    Slot* TakeSlot()
    {
        Slot* slot = freeHead_;
        if (slot == nullptr) return TakeUnusedSlot();
        freeHead_ = slot->next;
        return slot;
    }
    Slot* TakeUnusedSlot();
    // Queues `slot` last, for `object`, from `sender`; its message left to the caller.
    void Queue(Slot& slot, Object& object, const OServiceEntry& target, OID sender)
    {
        slot.next = nullptr;
        slot.object = &object;
        slot.delivery.target = target;
        slot.delivery.sender = sender;
        slot.sequence = nextSequence_++;
        *(pendingHead_ != nullptr ? pendingTail_ : &pendingHead_) = &slot;
        pendingTail_ = &slot.next;
    }
    // Copies a sent message into its slot, its header stamped with its size and sender.
    __attribute__((always_inline)) static void Fill(Slot& slot, const void* message, uint32_t size, OID sender)
    {
        CopyShortBytes(slot.data, message, size);
        OMessageHeader* header = reinterpret_cast<OMessageHeader*>(slot.data);
        header->size = size;
        header->sender = sender;
    }
    void GiveBack(Slot& slot)
    {
        slot.next = freeHead_;
        freeHead_ = &slot;
    }
    OStatus RefuseAppend(const OServiceEntry& target, OID sender);  // logged

    OStatus Enqueue(const OServiceEntry& target, const void* message, uint32_t size, OID sender, uint64_t* sequence);
    OStatus RefuseMessage(const OServiceEntry& target, uint32_t size, OID sender);  // logged
    // Inline up to the common case of nothing queued, which every run meets before each timer.
    bool Deliver(uint64_t* sequence)
    {
        if (entryObject_) return false;
        if (pendingHead_ == nullptr) {
            ResetLoopCount();  // idle: whatever comes next, the clock can move first
            return false;
        }
        return DeliverQueued(sequence);
    }
    bool DeliverQueued(uint64_t* sequence);
    // The oldest message's delivery when nothing makes it more than a call of its entry; else
    // DeliverAny's. Inline in DeliverQueued and Run. `sequence` (null: not asked) is given the
    // message's.
    bool DeliverFirst(uint64_t* sequence);
    // Any delivery: past messages to busy objects, through a carrier, watched, told, or dropped.
    bool DeliverAny(uint64_t* sequence);
    // Runs the entry of `object` for the message in `slot`, taken off the queue.
    void RunEntry(Object& object, OEntryFunction function, Slot& slot);
    // Takes the message in `slot`, which `link` points to, off the queue.
    void Unlink(Slot** link, Slot& slot);
    // Sets the delivery of the message in `slot` going: its target busy and current, the
    // delivery kept in the trail.
    void BeginEntry(Object& object, const Slot& slot);
    // The slot back on the free list once its entry has read it, and the delivery counted.
    void EndDelivery(Slot& slot);
    // The delivery events, built only when someone listens.
    void PublishDelivery(SessionEventKind kind, const Slot& slot, int64_t start);
    void PublishObject(SessionEventKind kind, OID oid);
    static OEntryFunction EntryFunction(const Object& object, int32_t selector);
    void FindNextTimer();
    void Fire(Timer& timer);
    void RemoveTimer(Timer& timer);
    // Takes queued messages to `oid` off the queue: the one with `sequence`, or all for 0.
    void DropPending(OID oid, uint64_t sequence);
    // Runs messages and timers up to `deadline`; `done`, when given, can stop it early.
    bool Run(const std::function<bool()>* done, int64_t deadline);
    bool StopRequested() const { return stopFlag_->load(std::memory_order_relaxed) != 0; }
    // Whether a run is to return: a stop asked for, or the objects stopped in a loop.
    bool RunStopped() const { return runStopFlag_->load(std::memory_order_relaxed) != 0; }
    // Counts a delivery, or a timer fired at the instant of the one before, towards the loop
    // limit, and stops the loop when it is reached. Each count runs down from the lower of the
    // two limits, below which neither can be reached, whether a stop was asked for or not: the
    // count itself is quietLimit_ less what is left.
    void CountTowardsLoop(int64_t* left)
    {
        if (--*left <= 0) CheckLoop(quietLimit_ - *left);
    }
    void ResetLoopCount() { deliveriesLeft_ = quietLimit_; }
    void CheckLoop(int64_t count);
    void StopLoop(int64_t counted);
    void EnterObjectCode(const Object& object, int32_t selector)
    {
        if (watch_) WatchEntry(object, selector);
    }
    void WatchEntry(const Object& object, int32_t selector);
    void LeaveObjectCode()
    {
        if (watch_) watch_->object.store(nullptr, std::memory_order_release);
    }
    // Waits until `time` for the clock, serving free-running entries while any runs.
    void WaitUntil(int64_t time);
    // The clock's own wait, a jump on a virtual clock.
    void WaitForClock(int64_t time)
    {
        if (jumpingTime_) {
            VirtualClock::Jump(jumpingTime_, time);
        } else {
            time_.WaitUntil(time);
        }
    }
    // Waits a slice for free-running entries; false when none runs.
    bool AwaitFreeRunning();
    // The end of an entry, here or served for one that runs free.
    void LeaveEntry();
    void RemoveAfterEntry();  // the removal RemoveObjectAfterEntry put off

    static const std::atomic<int> NO_STOP;       // the stop flag while none is set: never set
    static const std::atomic<int> LOOP_STOPPED;  // what a run looks at once a loop stopped: set

    TimeSource& time_;
    int64_t* const jumpingTime_;  // time_.JumpingTime()
    HostLog& log_;
    // Index oid - 1. Each object where it was made, so that a queued message and a timer keep
    // their target's address however many objects are added.
    std::vector<std::unique_ptr<Object>> objects_;
    uint32_t objectCount_;  // objects_.size(), for Find's one compare
    // The queue's slots, from zeroed memory that each page of is touched only when a slot on it
    // is first used: a run uses a few of them, and setting all of them up touched every page at
    // every start. Those from slotsUsed_ on were never used and are free, beside the free list.
    struct FreeSlots {
        void operator()(Slot* slots) const { free(slots); }
    };
    std::unique_ptr<Slot[], FreeSlots> slots_;
    int slotCount_;
    int slotsUsed_;
    Slot* pendingHead_;
    // Where the next message queued is linked while one waits; when none does, it is the head,
    // and this is left as it was, so that a delivery of the last one need not set it.
    Slot** pendingTail_;
    Slot* freeHead_;
    uint64_t nextSequence_;
    Timer timers_[RUNTIME_MAX_TIMERS];  // the running ones first, in no order: timerCount_ of them
    int timerCount_;
    // The timer due first (the one started first of those due together), or null: kept up to
    // date as timers start, stop and fire, so that a run asks for it without a scan.
    Timer* nextTimer_;
    int32_t nextTimerID_;
    // The clock is virtual and no entry can run free: a run moves the clock itself to the next
    // timer and fires it, without the waits' tests.
    bool plainClock_;

    SessionEvents events_;
    RemovalListener* removalListener_;
    EntryWatch* watch_;
    FreeRunningEntries* freeRunning_;
    const std::atomic<int>* stopFlag_;  // never null
    // What a run looks at before each delivery and timer: the stop flag, or LOOP_STOPPED once
    // the objects were stopped in a loop, so that one test tells both.
    const std::atomic<int>* runStopFlag_;

    // Loops: deliveries since the runtime was last idle (nothing deliverable), timers fired at
    // the instant the last one fired, each as what is left of quietLimit_; and the last
    // deliveries made, oldest first from trailNext_.
    int64_t loopLimit_;
    int64_t quietLimit_;  // the lower of loopLimit_ (when set) and RUNTIME_LOOP_LIMIT_STOPPING
    int64_t deliveriesLeft_;
    int64_t instantFiresLeft_;
    int64_t lastFireTime_;
    bool loopStopped_;
    Delivery trail_[RUNTIME_LOOP_TRAIL];
    unsigned trailNext_;  // counts on past the trail; the place is its low bits

    // The delivery in progress: the object in its entry (null: none), the current object, and
    // the message's sender and sequence (its slot's, or freeRunningCall_'s).
    Object* entryObject_;
    OID current_;
    const Queued* entryMessage_;
    Queued freeRunningCall_;  // what a free-running entry's call is served as handling
    OID removeAfterEntry_;    // oINVALID_OID for none

    // The last reply to a platform message: which message it answers and its bytes.
    uint64_t replySequence_;
    uint32_t replySize_;
    alignas(8) uint8_t replyData_[oMAX_MESSAGE_SIZE];
};

#endif

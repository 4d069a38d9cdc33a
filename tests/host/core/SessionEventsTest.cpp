// Tests of the session's event stream and of what the core publishes on it: any number of
// subscribers, each told of every kind or of the kinds it asks for, each delivery before and
// after its entry, a message dropped for want of an entry, the lifecycle answers, connections,
// and the records sent and handed back on each connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "host/core/SessionEvents.h"
#include "host/core/TimeSource.h"
#include "tests/host/EventCapture.h"
#include "tests/host/core/TestEntries.h"
#include "tests/platform/TestObjects.h"

namespace {

// Compares the events that reach subscribers with the exact sequences that messages, connections
// and records should cause. Stream drives a bare message runtime with one scripted object on a
// virtual clock, so delivery times are exact numbers. Records uses a whole test world with A
// connected to B and to C, and follows each record from its queue until it is sent, handed back or
// dropped. Tests subscribe first, then act, then compare, since a subscriber is told only of what
// happens while it is subscribed. Both fixtures hold what they drive as members, so each test
// starts from a fresh runtime or world.
const int32_t SELECTOR = 4;
// The scripted table has entries for selectors 0 to 5, so 4 finds an entry and 9 finds none.
const int32_t NO_SUCH_SELECTOR = 9;

// Keeps only the kinds, in order of arrival, so that one comparison checks order, number and the
// absence of other events.
std::vector<SessionEventKind> KindsOf(const EventCapture& capture)
{
    std::vector<SessionEventKind> kinds;
    for (const KeptEvent& kept : capture.events) kinds.push_back(kept.event.kind);
    return kinds;
}

class Stream : public ::testing::Test {
protected:
    Stream() : log(sink), runtime(clock, log)
    {
        oid = runtime.AddObject("scripted");
        // The table has no end marker, so its number of entries must be given with it.
        runtime.PublishEntryTable(oid, ScriptedTable<0>(), SCRIPTED_ENTRIES);
        // Each entry lets entryTakes pass on the virtual clock before it ends its method, so an
        // entry started at 1000 with entryTakes 250 is delivered at 1250.
        testEntryHandler = [this](int, int32_t, void*) {
            clock.WaitUntil(clock.Now() + entryTakes);
            runtime.EndMethod();
        };
    }
    // The hook is global and its lambda holds this fixture's address, so it must not outlive the
    // fixture.
    ~Stream() override { testEntryHandler = nullptr; }

    // Sends from outside any object's method, which is why the sender is later seen as
    // oSYSTEM_OID. The tests then call RunUntilIdle to have the message delivered. A failed ASSERT
    // here returns from Post only, not from the test that called it.
    void Post(int32_t selector, int32_t value)
    {
        const TestMessage message = MakeTestMessage(value);
        ASSERT_EQ(runtime.Send(OServiceEntry{oid, selector}, &message, sizeof message), oSUCCESS);
    }

    // Members are built in this order and destroyed in reverse: the log needs the sink, and the
    // runtime needs the clock and the log.
    CaptureLogSink sink;
    HostLog log;
    VirtualClock clock;
    MessageRuntime runtime;
    OID oid;
    int64_t entryTakes = 0;  // microseconds each entry lets pass
};

}  // namespace

TEST_F(Stream, EverySubscriberSeesEveryEventInOrderUntilItUnsubscribes)
{
    EventCapture first, second, later;
    runtime.Events().Subscribe(first);
    runtime.Events().Subscribe(second);
    Post(SELECTOR, 1);
    runtime.RunUntilIdle();
    runtime.Events().Unsubscribe(first);
    // `first` has left and `later` joins between the two messages, so each of them sees one
    // message's pair of events while `second` sees both pairs.
    runtime.Events().Subscribe(later);
    Post(SELECTOR, 2);
    runtime.RunUntilIdle();

    const std::vector<SessionEventKind> one = {EVENT_MESSAGE_DELIVERING, EVENT_MESSAGE_DELIVERED};
    EXPECT_EQ(KindsOf(first), one);
    EXPECT_EQ(KindsOf(later), one);
    std::vector<SessionEventKind> both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(KindsOf(second), both);
}

TEST_F(Stream, HoldsAFixedNumberOfSubscribers)
{
    // One capture more than the stream has room for, so the last one must be refused.
    std::vector<EventCapture> captures(SESSION_SUBSCRIBERS_MAX + 1);
    for (int i = 0; i < SESSION_SUBSCRIBERS_MAX; ++i) EXPECT_TRUE(runtime.Events().Subscribe(captures[i]));
    EXPECT_FALSE(runtime.Events().Subscribe(captures.back()));
    runtime.Events().Unsubscribe(captures.front());
    // The refused subscriber fits as soon as one place is free.
    EXPECT_TRUE(runtime.Events().Subscribe(captures.back()));
    // The first capture was already unsubscribed above, so this also checks that unsubscribing
    // twice does not disturb the others.
    for (EventCapture& capture : captures) runtime.Events().Unsubscribe(capture);
    EXPECT_FALSE(runtime.Events().Listening());
}

TEST_F(Stream, ASubscriberOfSomeKindsIsToldOfThoseAloneAsTheOthersSeeThem)
{
    EventCapture every;
    EventCapture delivered(KindBit(EVENT_MESSAGE_DELIVERED));
    // A mask of 0 asks for no kind at all.
    EventCapture none(0);
    runtime.Events().Subscribe(every);
    runtime.Events().Subscribe(delivered);
    runtime.Events().Subscribe(none);
    entryTakes = 250;
    Post(SELECTOR, 1);
    runtime.RunUntilIdle();
    EXPECT_EQ(KindsOf(every), (std::vector<SessionEventKind>{EVENT_MESSAGE_DELIVERING, EVENT_MESSAGE_DELIVERED}));
    EXPECT_EQ(KindsOf(delivered), std::vector<SessionEventKind>{EVENT_MESSAGE_DELIVERED});
    EXPECT_TRUE(none.events.empty());

    // Alone, it still gets the entry's start, which the event before it carried too.
    runtime.Events().Unsubscribe(every);
    // With `every` gone nobody asks for the delivering event, so only the delivered event is left
    // to carry the start time.
    EXPECT_FALSE(runtime.Events().Listening(EVENT_MESSAGE_DELIVERING));
    EXPECT_TRUE(runtime.Events().Listening(EVENT_MESSAGE_DELIVERED));
    Post(SELECTOR, 2);
    runtime.RunUntilIdle();
    ASSERT_EQ(delivered.events.size(), 2u);
    // The first message ran from 0 to 250, so the second starts at 250 and ends at 500.
    EXPECT_EQ(delivered.events[1].event.delivery.start, 250);
    EXPECT_EQ(delivered.events[1].event.time, 500);

    // A subscriber of no kind is no listener.
    runtime.Events().Unsubscribe(delivered);
    // `none` is still subscribed here, yet its empty mask does not count as listening.
    EXPECT_FALSE(runtime.Events().Listening());
    EXPECT_TRUE(none.events.empty());
}

TEST_F(Stream, ADeliveryIsPublishedWithItsSenderSelectorAndTimes)
{
    EventCapture capture;
    runtime.Events().Subscribe(capture);
    // Moves the clock off zero, so that a start time left unset could not pass for the right one.
    clock.WaitUntil(1000);
    entryTakes = 250;
    Post(SELECTOR, 7);
    runtime.RunUntilIdle();

    const std::vector<SessionEvent> delivered = capture.Of(EVENT_MESSAGE_DELIVERED);
    ASSERT_EQ(delivered.size(), 1u);
    const DeliveryFacts& facts = delivered[0].delivery;
    EXPECT_EQ(facts.target.oid, oid);
    EXPECT_EQ(facts.target.selector, SELECTOR);
    EXPECT_EQ(facts.sender, oSYSTEM_OID);
    // The type MakeTestMessage puts in the header.
    EXPECT_EQ(facts.type, 100);
    EXPECT_EQ(facts.start, 1000);
    EXPECT_EQ(delivered[0].time, 1250);
    // The delivering event is stamped with the entry's start, the delivered event with its end,
    // 250 later.
    EXPECT_EQ(capture.Of(EVENT_MESSAGE_DELIVERING)[0].time, 1000);
}

TEST_F(Stream, AMessageWithNoEntryForItsSelectorIsPublishedAsDropped)
{
    EventCapture capture;
    runtime.Events().Subscribe(capture);
    Post(NO_SUCH_SELECTOR, 1);
    runtime.RunUntilIdle();

    const std::vector<SessionEvent> dropped = capture.Of(EVENT_MESSAGE_DROPPED);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].delivery.target.oid, oid);
    EXPECT_EQ(dropped[0].delivery.target.selector, NO_SUCH_SELECTOR);
    EXPECT_TRUE(capture.Of(EVENT_MESSAGE_DELIVERED).empty());
}

TEST_F(Stream, AnObjectRemovedIsPublishedWithItsName)
{
    EventCapture capture;
    runtime.Events().Subscribe(capture);
    // The runtime is not run afterwards: the event has to be published by the time RemoveObject
    // returns.
    ASSERT_EQ(runtime.RemoveObject(oid), oSUCCESS);
    ASSERT_EQ(capture.events.size(), 1u);
    EXPECT_EQ(capture.events[0].event.kind, EVENT_OBJECT_REMOVED);
    EXPECT_EQ(capture.events[0].event.object.oid, oid);
    EXPECT_EQ(capture.events[0].text, "scripted");
}

// Records on the connections of test objects A -> B and A -> C, as the core learns them from
// the notify and ready messages.
class Records : public ::testing::Test {
protected:
    Records()
    {
        // Subscribes before connecting, so that the events of both connections are captured too.
        // The checks are EXPECT because gtest's fatal assertions cannot be used in a constructor.
        world.platform.Events().Subscribe(capture);
        EXPECT_EQ(world.Connect(world.a, world.b), oSUCCESS);
        EXPECT_EQ(world.Connect(world.a, world.c), oSUCCESS);
    }
    // The capture goes before the world, whose objects still make system calls as they end.
    ~Records() override { world.platform.Events().Unsubscribe(capture); }

    TestWorld world;
    EventCapture capture;
};

TEST_F(Records, EachConnectionIsPublishedWithItsServicesInTheOrderMade)
{
    std::vector<std::string> made;
    for (const KeptEvent& kept : capture.events) {
        if (kept.event.kind == EVENT_CONNECTION_MADE) {
            // Joins the connection's number and the kept text, which names the subject's service
            // and then the observer's, as in "0 A.Out.Rec.S B.In.Rec.O".
            made.push_back(std::to_string(kept.event.connection.connection) + " " + kept.text);
            EXPECT_EQ(kept.event.connection.subject, world.a.GetOID());
        }
    }
    EXPECT_EQ(made, (std::vector<std::string>{"0 A.Out.Rec.S B.In.Rec.O", "1 A.Out.Rec.S C.In.Rec.O"}));
}

TEST_F(Records, ARecordIsSentOnEachConnectionAndHandedBackOnlyByItsObserver)
{
    // Both observers must be ready before the flush; otherwise the record would wait in the queue
    // of the one that is not.
    ASSERT_EQ(world.Announce(world.b), oSUCCESS);
    ASSERT_EQ(world.Announce(world.c), oSUCCESS);
    ASSERT_EQ(world.Queue(world.a, 42), oSUCCESS);
    ASSERT_EQ(world.Flush(world.a), oSUCCESS);

    const std::vector<SessionEvent> sent = capture.Of(EVENT_RECORD_SENT);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].record.connection, 0);
    EXPECT_EQ(sent[1].record.connection, 1);
    // The record is the one 32-bit number queued, so 4 bytes.
    EXPECT_EQ(sent[0].record.size, 4u);
    EXPECT_EQ(sent[0].record.region, sent[1].record.region);  // one region, referenced twice
    EXPECT_TRUE(capture.Of(EVENT_RECORD_HANDED_BACK).empty());

    // B reads its record and asserts again: only B's goes back.
    ASSERT_EQ(world.Announce(world.b), oSUCCESS);
    const std::vector<SessionEvent> back = capture.Of(EVENT_RECORD_HANDED_BACK);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].record.connection, 0);
    // The handle is the one the record was sent with on this connection, which lets a listener
    // pair the two events.
    EXPECT_EQ(back[0].record.handle, sent[0].record.handle);
    // A retraction hands back too.
    ASSERT_EQ(world.Retract(world.c), oSUCCESS);
    // Of returns everything captured so far: B's record from before and now C's.
    EXPECT_EQ(capture.Of(EVENT_RECORD_HANDED_BACK).size(), 2u);

    std::vector<std::string> readies;
    for (const SessionEvent& ready : capture.Of(EVENT_READY)) {
        readies.push_back(std::to_string(ready.ready.connection) + (ready.ready.assert ? "+" : "-"));
    }
    // "+" is an assert and "-" a retraction: B and C at the start, B again, then C's retraction.
    EXPECT_EQ(readies, (std::vector<std::string>{"0+", "1+", "0+", "1-"}));
}

TEST_F(Records, AreKeptAndToldWhenOnlyTheirOwnKindsAreListenedTo)
{
    // Nobody listens to deliveries or system calls: the sends take their short way, and the
    // records are still told as to a subscriber of everything.
    world.platform.Events().Unsubscribe(capture);
    EventCapture records(RECORD_ACCOUNT_EVENTS);
    world.platform.Events().Subscribe(records);
    // Without this the test could pass without having taken the short way.
    ASSERT_FALSE(world.platform.Events().Listening(EVENT_SYSTEM_CALL));
    ASSERT_EQ(world.Announce(world.b), oSUCCESS);
    ASSERT_EQ(world.Announce(world.c), oSUCCESS);
    ASSERT_EQ(world.Queue(world.a, 42), oSUCCESS);
    ASSERT_EQ(world.Flush(world.a), oSUCCESS);
    ASSERT_EQ(world.Announce(world.b), oSUCCESS);
    ASSERT_EQ(world.Retract(world.c), oSUCCESS);
    world.platform.Events().Unsubscribe(records);

    std::vector<std::string> told;
    for (const KeptEvent& kept : records.events) {
        const SessionEvent& event = kept.event;
        if (event.kind == EVENT_READY) {
            told.push_back("ready " + std::to_string(event.ready.connection) + (event.ready.assert ? "+" : "-"));
        } else {
            // An event of another kind becomes "?", which makes the comparison below fail and show
            // where it came.
            const char* what = event.kind == EVENT_RECORD_SENT          ? "sent "
                               : event.kind == EVENT_RECORD_HANDED_BACK ? "back "
                                                                        : "?";
            told.push_back(what + std::to_string(event.record.connection));
        }
    }
    // A record is told as handed back before the ready event that caused it: "back 0" precedes B's
    // second "ready 0+", and "back 1" precedes "ready 1-".
    EXPECT_EQ(told, (std::vector<std::string>{"ready 0+", "ready 1+", "sent 0", "sent 1", "back 0", "ready 0+",
                                              "back 1", "ready 1-"}));
}

TEST_F(Records, ABytesRecordIsReadableWhileItsEventIsPublished)
{
    // Reads the record's bytes inside the callback and keeps a copy of the number, not the
    // pointer, so nothing depends on the region once the event is over.
    struct FirstWord : SessionSubscriber {
        void Published(const SessionEvent& event) override
        {
            if (event.kind == EVENT_RECORD_SENT && event.record.bytes != nullptr) {
                words.push_back(*static_cast<const int32_t*>(event.record.bytes));
            }
        }
        std::vector<int32_t> words;
    } reader;
    world.platform.Events().Subscribe(reader);
    ASSERT_EQ(world.Announce(world.b), oSUCCESS);
    ASSERT_EQ(world.Queue(world.a, 7), oSUCCESS);
    ASSERT_EQ(world.Flush(world.a), oSUCCESS);
    world.platform.Events().Unsubscribe(reader);
    // Only B has announced ready, so the record goes out on one connection and its word is seen
    // once.
    EXPECT_EQ(reader.words, (std::vector<int32_t>{7}));
}

TEST_F(Records, ARecordDroppedUnsentIsPublishedOnItsConnectionWithWhy)
{
    struct Drops : SessionSubscriber {
        void Published(const SessionEvent& event) override
        {
            if (event.kind != EVENT_RECORD_DROPPED) return;
            // -1 marks a record published without bytes; the test queues only 1 and 2, so the two
            // cannot be confused.
            const int32_t word = event.record.bytes != nullptr ? *static_cast<const int32_t*>(event.record.bytes) : -1;
            // Gives "connection:word:reason", so "0:1:" begins the line for record 1 dropped on
            // the connection to B.
            seen.push_back(std::to_string(event.record.connection) + ":" + std::to_string(word) + ":" +
                           RecordDropText(event.record.why));
        }
        std::vector<std::string> seen;
    } drops;
    world.platform.Events().Subscribe(drops);
    // Neither observer has asserted: each queue holds one closed unit, so the second unit pushes
    // the first out of both.
    ASSERT_EQ(world.Queue(world.a, 1), oSUCCESS);
    ASSERT_EQ(world.Flush(world.a), oSUCCESS);
    ASSERT_EQ(world.Queue(world.a, 2), oSUCCESS);
    ASSERT_EQ(world.Flush(world.a), oSUCCESS);
    // C retracts: what waits for it goes; then A drops what waits for B.
    ASSERT_EQ(world.Retract(world.c), oSUCCESS);
    // The drop is a call of A's own subject, so it is made with A as the running object.
    world.platform.Runtime().RunAs(world.a.GetOID(), [&] { world.a.subject.DropQueuedData(); });
    world.platform.Events().Unsubscribe(drops);

    const std::string full = RecordDropText(DROP_FULL_QUEUE);
    // Record 1 leaves both queues at the second flush, connection 0 first; record 2 then goes on 1
    // when C retracts and on 0 when A drops its queue.
    EXPECT_EQ(drops.seen, (std::vector<std::string>{"0:1:" + full, "1:1:" + full,
                                                    std::string("1:2:") + RecordDropText(DROP_DEASSERT),
                                                    std::string("0:2:") + RecordDropText(DROP_STOP)}));
    // No observer ever asserted ready, so nothing may have been sent.
    EXPECT_TRUE(capture.Of(EVENT_RECORD_SENT).empty());
}

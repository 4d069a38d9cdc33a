// Tests of subjects and observers as host objects of the host core: connections, queues and
// units, notify and ready messages, and the references every record holds on its way.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemLog.h"
#include "tests/platform/TestObjects.h"

namespace {

const char REFUSAL_LINE[] = "\tCannot set entry after connection is established.";

OControlMessage ControlMessage(int32_t command, int32_t connectionID, OID observerOID)
{
    OControlMessage message = {};
    message.header.type = oMSG_CONTROL;
    message.command = command;
    message.connectionID = connectionID;
    message.observerOID = observerOID;
    return message;
}

OConnectMessage ConnectMessage(int32_t command, OID subjectOID, int32_t observerSlot)
{
    OConnectMessage message = {};
    message.header.type = oMSG_CONNECT;
    message.command = command;
    message.subjectOID = subjectOID;
    message.observerSlot = observerSlot;
    return message;
}

OReadyMessage ReadyMessage(int32_t kind, std::vector<uint64_t> handles)
{
    OReadyMessage message = {};
    message.header.type = oMSG_READY;
    message.kind = kind;
    message.numReturned = static_cast<int32_t>(handles.size());
    for (size_t i = 0; i < handles.size() && i < oMAX_RECORDS_RETURNED; ++i) message.returned[i] = handles[i];
    return message;
}

uint32_t ReadySize(int numReturned)
{
    return static_cast<uint32_t>(offsetof(OReadyMessage, returned) + numReturned * sizeof(uint64_t));
}

std::vector<int32_t> Sequence(int32_t first, int32_t count)
{
    std::vector<int32_t> tags;
    for (int32_t tag = first; tag < first + count; ++tag) tags.push_back(tag);
    return tags;
}

// Every test runs in a fresh world; when the world is gone every region must be back.
class Messaging : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (RCRegion* region : records_) region->RemoveReference();
        world_.reset();
        EXPECT_EQ(RCRegion::PoolInUse(), 0) << "a region outlived the endpoints";
    }

    // A record the test holds one reference to until the test ends.
    RCRegion* Record(int32_t tag)
    {
        records_.push_back(w.NewRecord(tag));
        return records_.back();
    }

    static std::vector<int32_t> Tags(const TestObject& object)
    {
        return std::vector<int32_t>(object.tags, object.tags + object.numTags);
    }

    // A message from `sender` to `target`, delivered at once; returns the reply as a T.
    template <typename T, typename Message>
    T Deliver(OID sender, const OServiceEntry& target, const Message& message, uint32_t size = sizeof(Message))
    {
        return w.Deliver<T>(sender, target, &message, size);
    }

    // The three messages of the service manager's handshake, sent one by one as the platform
    // with each answer kept, for the tests of the endpoints' side of it. ACTIVATE carries
    // `activateDepth` when given, else the depth the observer asked for.
    struct Handshake {
        OControlReply connect;
        OConnectReply observer;
        OControlReply activate;
    };
    Handshake ConnectByHand(TestObject& from, TestObject& to, std::optional<int32_t> activateDepth = std::nullopt)
    {
        Handshake made;
        OControlMessage control = ControlMessage(oCONTROL_CONNECT, -1, to.GetOID());
        control.observerConnect = TestWorld::Entry(to, TEST_CONNECT);
        made.connect = Deliver<OControlReply>(oSYSTEM_OID, TestWorld::Entry(from, TEST_CONTROL), control);

        OConnectMessage connect = ConnectMessage(oCONNECT_CONNECT, from.GetOID(), -1);
        connect.subjectReady = made.connect.subjectReady;
        connect.subjectConnectionID = made.connect.connectionID;
        made.observer = Deliver<OConnectReply>(oSYSTEM_OID, TestWorld::Entry(to, TEST_CONNECT), connect);

        control.command = oCONTROL_ACTIVATE;
        control.connectionID = made.connect.connectionID;
        control.observerNotify = made.observer.observerNotify;
        control.queueDepth = activateDepth.value_or(made.observer.queueDepth);
        control.observerSlot = made.observer.observerSlot;
        made.activate = Deliver<OControlReply>(oSYSTEM_OID, TestWorld::Entry(from, TEST_CONTROL), control);
        return made;
    }

    // The service manager's two messages that end the connection in the first slot of both
    // `from` and `to`; the statuses the subject and the observer answer.
    std::pair<OStatus, OStatus> DisconnectFirstSlots(TestObject& from, TestObject& to)
    {
        const OStatus subject = Deliver<OControlReply>(oSYSTEM_OID, TestWorld::Entry(from, TEST_CONTROL),
                                                       ControlMessage(oCONTROL_DISCONNECT, 0, to.GetOID()))
                                    .status;
        const OStatus observer = Deliver<OConnectReply>(oSYSTEM_OID, TestWorld::Entry(to, TEST_CONNECT),
                                                        ConnectMessage(oCONNECT_DISCONNECT, from.GetOID(), 0))
                                     .status;
        return {subject, observer};
    }

    std::unique_ptr<TestWorld> world_ = std::make_unique<TestWorld>();
    TestWorld& w = *world_;
    TestObject& a = w.a;
    TestObject& b = w.b;
    TestObject& c = w.c;

private:
    std::vector<RCRegion*> records_;
};

TEST_F(Messaging, ConnectsInThreeSteps)
{
    const Handshake made = ConnectByHand(a, b);
    EXPECT_EQ(made.connect.status, oSUCCESS);
    EXPECT_EQ(made.connect.connectionID, 0);
    EXPECT_TRUE(made.connect.subjectReady == TestWorld::Entry(a, TEST_READY));
    EXPECT_EQ(made.observer.status, oSUCCESS);
    EXPECT_EQ(made.observer.observerSlot, 0);
    EXPECT_TRUE(made.observer.observerNotify == TestWorld::Entry(b, TEST_NOTIFY));
    EXPECT_EQ(made.observer.queueDepth, 1);
    EXPECT_EQ(made.activate.status, oSUCCESS);
    EXPECT_EQ(made.activate.connectionID, 0);
    EXPECT_EQ(a.subject.NumberOfObservers(), 1);
    EXPECT_EQ(b.observer.NumberOfSubjects(), 1);

    EXPECT_EQ(ConnectByHand(a, c).connect.connectionID, 1);
    EXPECT_EQ(a.subject.NumberOfObservers(), 2);
    EXPECT_EQ(w.entriesWithoutOneEndMethod, 0);
}

// The service manager's handshake takes the next slots of both ends.
TEST_F(Messaging, ConnectsThroughTheServiceManager)
{
    ASSERT_EQ(w.Connect(c, b), oSUCCESS);
    ASSERT_EQ(w.Connect(a, b), oSUCCESS);
    const ServiceConnection& made = w.platform.Services().Connections().back();
    EXPECT_EQ(made.subjectConnectionID, 0);
    EXPECT_EQ(made.observerSlot, 1);
    EXPECT_EQ(a.subject.NumberOfObservers(), 1);
    EXPECT_EQ(b.observer.NumberOfSubjects(), 2);
    EXPECT_EQ(w.entriesWithoutOneEndMethod, 0);
}

// A control message the subject must refuse without touching its connections. Each case comes
// after step 1 made slot 0 pending for b.
struct ControlRefusal {
    const char* what;
    bool fromObject;  // sent by an object rather than the service manager
    int32_t type;
    int32_t command;
    int32_t connectionID;
    bool observerIsC;  // names c rather than b
};

void PrintTo(const ControlRefusal& c, std::ostream* out) { *out << c.what; }

class ControlRefusals : public Messaging, public ::testing::WithParamInterface<ControlRefusal> {};

TEST_P(ControlRefusals, LeaveTheConnectionsAlone)
{
    const ControlRefusal& refusal = GetParam();
    const OServiceEntry control = TestWorld::Entry(a, TEST_CONTROL);
    const OControlMessage connect = ControlMessage(oCONTROL_CONNECT, 0, b.GetOID());
    ASSERT_EQ(Deliver<OControlReply>(oSYSTEM_OID, control, connect).connectionID, 0);

    OControlMessage bad =
        ControlMessage(refusal.command, refusal.connectionID, refusal.observerIsC ? c.GetOID() : b.GetOID());
    bad.header.type = refusal.type;
    bad.queueDepth = 1;
    const OControlReply reply = Deliver<OControlReply>(refusal.fromObject ? c.GetOID() : oSYSTEM_OID, control, bad);
    if (!refusal.fromObject) {
        EXPECT_NE(reply.status, oSUCCESS);  // an object's message takes no reply
    }
    EXPECT_EQ(a.subject.NumberOfObservers(), 0);

    // Slot 0 is still pending for b, and nothing else was taken.
    OControlMessage activate = ControlMessage(oCONTROL_ACTIVATE, 0, b.GetOID());
    activate.queueDepth = 1;
    EXPECT_EQ(Deliver<OControlReply>(oSYSTEM_OID, control, activate).status, oSUCCESS);
    EXPECT_EQ(Deliver<OControlReply>(oSYSTEM_OID, control, connect).connectionID, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Subject, ControlRefusals,
    ::testing::Values(ControlRefusal{"ConnectFromAnObject", true, oMSG_CONTROL, oCONTROL_CONNECT, 0, false},
                      ControlRefusal{"ActivateFromAnObject", true, oMSG_CONTROL, oCONTROL_ACTIVATE, 0, false},
                      ControlRefusal{"ActivateOfAFreeSlot", false, oMSG_CONTROL, oCONTROL_ACTIVATE, 1, false},
                      ControlRefusal{"ActivateForAnotherObserver", false, oMSG_CONTROL, oCONTROL_ACTIVATE, 0, true},
                      ControlRefusal{"SlotOutOfRange", false, oMSG_CONTROL, oCONTROL_ACTIVATE, oMAX_CONNECTIONS, false},
                      ControlRefusal{"NegativeSlot", false, oMSG_CONTROL, oCONTROL_DISCONNECT, -1, false},
                      ControlRefusal{"UnknownCommand", false, oMSG_CONTROL, 9, 0, false},
                      ControlRefusal{"AnotherMessageType", false, oMSG_CONNECT, oCONTROL_ACTIVATE, 0, false}),
    [](const ::testing::TestParamInfo<ControlRefusal>& info) { return std::string(info.param.what); });

TEST_F(Messaging, ObserverTakesConnectionsOnlyFromTheServiceManager)
{
    const OServiceEntry connect = TestWorld::Entry(b, TEST_CONNECT);
    struct Case {
        const char* what;
        OID sender;
        OConnectMessage message;
    } cases[] = {
        {"from an object", c.GetOID(), ConnectMessage(oCONNECT_CONNECT, a.GetOID(), 0)},
        {"disconnect of a free slot", oSYSTEM_OID, ConnectMessage(oCONNECT_DISCONNECT, a.GetOID(), 0)},
        {"slot out of range", oSYSTEM_OID, ConnectMessage(oCONNECT_DISCONNECT, a.GetOID(), oMAX_CONNECTIONS)},
        {"unknown command", oSYSTEM_OID, ConnectMessage(7, a.GetOID(), 0)},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        const OConnectReply reply = Deliver<OConnectReply>(refused.sender, connect, refused.message);
        if (refused.sender == oSYSTEM_OID) {
            EXPECT_NE(reply.status, oSUCCESS);  // an object's message takes no reply
        }
        EXPECT_EQ(b.observer.NumberOfSubjects(), 0);
    }
    EXPECT_EQ(Deliver<OConnectReply>(oSYSTEM_OID, connect, ConnectMessage(oCONNECT_CONNECT, a.GetOID(), 0)).status,
              oSUCCESS);
    EXPECT_EQ(b.observer.NumberOfSubjects(), 1);
}

// Results queued while the observer has not asserted: the queue keeps the newest `depth` units.
struct DepthCase {
    const char* what;
    int asked;                             // SetQueueDepth of the observer
    std::optional<int32_t> activateDepth;  // what ACTIVATE carries, when not what was asked
    int results;
    std::vector<int32_t> reaching;  // tags the observer gets at its next assert
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.what; }

class QueueDepth : public Messaging, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(QueueDepth, KeepsTheNewestUnitsUntilTheNextAssert)
{
    const DepthCase& depth = GetParam();
    ASSERT_EQ(b.observer.SetQueueDepth(depth.asked), oSUCCESS);
    if (depth.activateDepth) {
        ConnectByHand(a, b, depth.activateDepth);
    } else {
        w.Connect(a, b);
    }
    for (int32_t tag = 1; tag <= depth.results; ++tag) {
        EXPECT_EQ(w.Queue(a, tag), oSUCCESS);
        w.Flush(a);
    }
    EXPECT_EQ(b.notifies, 0);
    // What was dropped was released at once.
    EXPECT_EQ(w.LiveMemory(), static_cast<int>(depth.reaching.size()));

    w.Announce(b);
    EXPECT_EQ(b.notifies, 1);
    EXPECT_EQ(Tags(b), depth.reaching);
}

INSTANTIATE_TEST_SUITE_P(Subject, QueueDepth,
                         ::testing::Values(DepthCase{"DepthOneKeepsTheLater", 1, std::nullopt, 2, {2}},
                                           DepthCase{"DepthTwoKeepsBoth", 2, std::nullopt, 2, {1, 2}},
                                           DepthCase{"DepthTwoDropsTheOldestOfThree", 2, std::nullopt, 3, {2, 3}},
                                           DepthCase{"DepthZeroCountsAsOne", 1, 0, 2, {2}},
                                           DepthCase{"NegativeDepthCountsAsOne", 1, -5, 2, {2}},
                                           DepthCase{"LargeDepthCountsAsTheMost", 1, 100, oMAX_QUEUE_DEPTH + 2,
                                                     Sequence(3, oMAX_QUEUE_DEPTH)}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.what); });

TEST_F(Messaging, QueueDepthIsAskedForWithinItsRange)
{
    for (int refused : {0, -1, oMAX_QUEUE_DEPTH + 1}) EXPECT_NE(b.observer.SetQueueDepth(refused), oSUCCESS);
    EXPECT_EQ(b.observer.SetQueueDepth(oMAX_QUEUE_DEPTH), oSUCCESS);
    EXPECT_EQ(ConnectByHand(a, b).observer.queueDepth, oMAX_QUEUE_DEPTH);
}

// Units of these sizes, queued while the observer is not ready, reach it in messages of at most
// oMAX_RECORDS_PER_NOTIFY records, one message per assert, each unit whole.
struct UnitCase {
    const char* what;
    std::vector<int> units;
    std::vector<int> messages;
};

void PrintTo(const UnitCase& c, std::ostream* out) { *out << c.what; }

class NotifyMessages : public Messaging, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(NotifyMessages, CarryWholeUnitsUpToThirteenRecords)
{
    const UnitCase& layout = GetParam();
    ASSERT_EQ(b.observer.SetQueueDepth(static_cast<int>(layout.units.size())), oSUCCESS);
    w.Connect(a, b);
    int32_t tag = 0;
    for (int records : layout.units) {
        for (int i = 0; i < records; ++i) ASSERT_EQ(w.Queue(a, tag++), oSUCCESS);
        w.Flush(a);
    }

    for (size_t m = 0; m < layout.messages.size(); ++m) {
        SCOPED_TRACE(m);
        w.Announce(b);
        EXPECT_EQ(b.notifies, static_cast<int>(m + 1));
        EXPECT_EQ(b.lastEvent.NumberOfRecords(), layout.messages[m]);
    }
    EXPECT_EQ(Tags(b), Sequence(0, tag));
    w.Announce(b);
    EXPECT_EQ(b.notifies, static_cast<int>(layout.messages.size()));
}

INSTANTIATE_TEST_SUITE_P(Subject, NotifyMessages,
                         ::testing::Values(UnitCase{"ThreeUnitsOfFive", {5, 5, 5}, {10, 5}},
                                           UnitCase{"FullUnitThenOne", {13, 1}, {13, 1}},
                                           UnitCase{"OneThenFullUnit", {1, 13}, {1, 13}},
                                           UnitCase{"TwoUnitsFillOneMessage", {6, 7}, {13}},
                                           UnitCase{"FourUnitsOfFour", {4, 4, 4, 4}, {12, 4}}),
                         [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.what); });

TEST_F(Messaging, FullUnitRefusesMoreUntilTheFlush)
{
    w.Connect(a, b);
    for (int32_t tag = 0; tag < oMAX_UNIT_RECORDS; ++tag) ASSERT_EQ(w.Queue(a, tag), oSUCCESS);
    RCRegion* extra = Record(99);
    EXPECT_NE(w.Queue(a, extra), oSUCCESS);
    EXPECT_EQ(extra->NumberOfReference(), 1);
    EXPECT_NE(w.Queue(a, 100), oSUCCESS);
    EXPECT_EQ(w.LiveMemory(), oMAX_UNIT_RECORDS + 1);  // the queued copies and `extra`

    w.Flush(a);
    EXPECT_EQ(w.Queue(a, extra), oSUCCESS);
    EXPECT_EQ(extra->NumberOfReference(), 2);
}

TEST_F(Messaging, AssertGetsWhatIsQueuedOrTheNextFlush)
{
    w.Connect(a, b);
    EXPECT_EQ(w.Announce(b), oSUCCESS);
    EXPECT_EQ(b.notifies, 0);  // nothing queued: the assert stays unanswered

    w.Queue(a, 1);
    w.Flush(a);
    EXPECT_EQ(b.notifies, 1);

    w.Queue(a, 2);
    w.Flush(a);
    EXPECT_EQ(b.notifies, 1);  // answered: the next waits for the next assert
    w.Announce(b);
    EXPECT_EQ(b.notifies, 2);
    EXPECT_EQ(Tags(b), (std::vector<int32_t>{1, 2}));
}

// A deassert drops what is queued for that observer, with its references, and nothing is
// queued for it until it asserts again. One observer: a controller that retracts ready when it
// stops gets nothing of before its stop once it is back. Two: the one that deasserts for good
// holds no reference, so a record the other hands back is free again.
struct DeassertCase {
    const char* what;
    bool secondObserver;               // c observes too, asserted before anything is queued
    std::vector<int32_t> reachingB;    // what b gets from its assert after the deassert on
    std::vector<int32_t> reachingC;    // what c gets in all
    std::vector<int> countsAfterDrop;  // references of records 1 and 2 right after b's deassert
    std::vector<int> countsAtEnd;      // and once c, if there, has handed back what it got
};

void PrintTo(const DeassertCase& c, std::ostream* out) { *out << c.what; }

class Deassert : public Messaging, public ::testing::WithParamInterface<DeassertCase> {};

TEST_P(Deassert, DropsTheObserversQueueWithItsReferences)
{
    const DeassertCase& deassert = GetParam();
    ASSERT_EQ(b.observer.SetQueueDepth(2), oSUCCESS);
    w.Connect(a, b);
    if (deassert.secondObserver) {
        ASSERT_EQ(c.observer.SetQueueDepth(4), oSUCCESS);
        w.Connect(a, c);
        w.Announce(c);
    }
    RCRegion* records[] = {Record(1), Record(2)};
    w.Queue(a, records[0]);
    w.Flush(a);  // queued for b; to c at once when it observes
    w.Queue(a, records[1]);
    w.Flush(a);

    EXPECT_EQ(w.Retract(b), oSUCCESS);
    EXPECT_EQ(a.subject.NumberOfObservers(), deassert.secondObserver ? 2 : 1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(records[i]->NumberOfReference(), deassert.countsAfterDrop[i]) << i + 1;
    w.Queue(a, 3);  // nothing for the deasserted b
    w.Flush(a);

    w.Announce(b);
    EXPECT_EQ(b.notifies, 0);
    w.Queue(a, 4);
    w.Flush(a);
    EXPECT_EQ(Tags(b), deassert.reachingB);
    if (deassert.secondObserver) {
        w.Announce(c);
        w.Announce(c);
        w.Announce(c);  // hands back what it got
    }
    EXPECT_EQ(Tags(c), deassert.reachingC);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(records[i]->NumberOfReference(), deassert.countsAtEnd[i]) << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Subject, Deassert,
                         ::testing::Values(DeassertCase{"OneObserver", false, {4}, {}, {1, 1}, {1, 1}},
                                           DeassertCase{"TwoObservers", true, {4}, {1, 2, 3, 4}, {2, 2}, {1, 1}}),
                         [](const ::testing::TestParamInfo<DeassertCase>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(Messaging, RecordsStayValidUntilTheNextReadyThatHandsThemBack)
{
    w.Connect(a, b);
    RCRegion* record = Record(5);
    w.Queue(a, record);
    EXPECT_EQ(record->NumberOfReference(), 2);
    w.Flush(a);
    w.Announce(b);
    ASSERT_EQ(b.notifies, 1);
    EXPECT_EQ(b.lastEvent.Sender(), a.GetOID());
    EXPECT_EQ(record->NumberOfReference(), 2);  // the observer holds it
    EXPECT_EQ(RCRegion::PoolInUse(), 2);        // the record and the observer's view of it
    ASSERT_NE(b.lastEvent.Data(0), nullptr);
    EXPECT_EQ(b.lastEvent.RCData(0)->MemID(), record->MemID());

    w.Announce(b);
    EXPECT_EQ(record->NumberOfReference(), 1);
    EXPECT_EQ(RCRegion::PoolInUse(), 1);
    EXPECT_EQ(b.lastEvent.Data(0), nullptr);  // handed back
    EXPECT_EQ(b.lastEvent.RCData(0), nullptr);
}

// Record i of a notify event with two records, before and after the next ready hands them back.
TEST_F(Messaging, RecordAccessorGivesNullOutsideItsRecordsAndAfterTheHandBack)
{
    w.Connect(a, b);
    w.Queue(a, 1);
    w.Queue(a, 2);
    w.Flush(a);
    w.Announce(b);
    ASSERT_EQ(b.lastEvent.NumberOfRecords(), 2);
    const ONotifyEvent& event = b.lastEvent;

    const struct {
        int index;
        bool present;
    } cases[] = {{INT32_MIN, false}, {-1, false}, {0, true}, {1, true}, {2, false}, {INT32_MAX, false}};
    for (const auto& record : cases) {
        SCOPED_TRACE(record.index);
        EXPECT_EQ(event.Data(record.index) != nullptr, record.present);
        EXPECT_EQ(event.RCData(record.index) != nullptr, record.present);
        if (record.present) {
            EXPECT_EQ(event.Data(record.index), event.RCData(record.index)->Base());
        }
    }

    w.Announce(b);  // hands both back
    for (const auto& record : cases) {
        SCOPED_TRACE(record.index);
        EXPECT_EQ(event.Data(record.index), nullptr);
        EXPECT_EQ(event.RCData(record.index), nullptr);
    }
}

// A receiver that keeps a notify event past its ready message: the event's regions are gone, so
// its accessor must not look at them. Its wrapper came from the pool, whose slot a later region
// takes, or from the heap when the pool was full, where reading it would read freed memory.
struct HandBackCase {
    const char* name;
    bool poolFull;
};

void PrintTo(const HandBackCase& c, std::ostream* out) { *out << c.name; }

class RecordsAfterTheHandBack : public Messaging, public testing::WithParamInterface<HandBackCase> {};

TEST_P(RecordsAfterTheHandBack, ReadAsNullWhereverTheirWrapperWas)
{
    w.Connect(a, b);
    w.Queue(a, 1);
    w.Flush(a);
    std::vector<RCRegion*> filling;
    if (GetParam().poolFull) {
        while (RCRegion::PoolInUse() < RCREGION_POOL_SIZE) filling.push_back(new RCRegion(0, 0, nullptr, 0));
    }
    w.Announce(b);
    const ONotifyEvent kept = b.lastEvent;
    ASSERT_NE(kept.Data(0), nullptr);

    w.Announce(b);  // hands the record back; its wrapper is released
    for (RCRegion* region : filling) region->RemoveReference();
    // Later regions take every pool slot, the wrapper's too when it had one.
    uint8_t other[4] = {};
    std::vector<RCRegion*> later;
    while (RCRegion::PoolInUse() < RCREGION_POOL_SIZE) later.push_back(new RCRegion(0, 0, other, sizeof other));
    EXPECT_EQ(kept.Data(0), nullptr);
    EXPECT_EQ(kept.RCData(0), nullptr);
    for (RCRegion* region : later) region->RemoveReference();
}

INSTANTIATE_TEST_SUITE_P(Wrappers, RecordsAfterTheHandBack,
                         testing::Values(HandBackCase{"FromThePool", false}, HandBackCase{"FromTheHeap", true}),
                         [](const testing::TestParamInfo<HandBackCase>& info) { return std::string(info.param.name); });

TEST_F(Messaging, RegionsStartWithTheCreatorsReferenceAndComeFromThePoolFirst)
{
    RCRegion* regions[RCREGION_POOL_SIZE + 1];
    for (int i = 0; i <= RCREGION_POOL_SIZE; ++i) {
        regions[i] = new RCRegion(i + 1, 16, nullptr, 64);
        EXPECT_EQ(regions[i]->NumberOfReference(), 1);
        EXPECT_EQ(RCRegion::PoolInUse(), std::min(i + 1, RCREGION_POOL_SIZE));
    }
    EXPECT_EQ(regions[RCREGION_POOL_SIZE]->MemID(), RCREGION_POOL_SIZE + 1);
    EXPECT_EQ(regions[RCREGION_POOL_SIZE]->Offset(), 16u);
    EXPECT_EQ(regions[RCREGION_POOL_SIZE]->Size(), 64u);

    // The one past the pool came from the heap: releasing it frees no pool slot.
    regions[RCREGION_POOL_SIZE]->AddReference();
    EXPECT_EQ(regions[RCREGION_POOL_SIZE]->NumberOfReference(), 2);
    regions[RCREGION_POOL_SIZE]->RemoveReference();
    regions[RCREGION_POOL_SIZE]->RemoveReference();
    EXPECT_EQ(RCRegion::PoolInUse(), RCREGION_POOL_SIZE);

    // A freed slot is taken again before the heap.
    regions[3]->RemoveReference();
    EXPECT_EQ(RCRegion::PoolInUse(), RCREGION_POOL_SIZE - 1);
    regions[3] = new RCRegion(4, 0, nullptr, 4);
    EXPECT_EQ(RCRegion::PoolInUse(), RCREGION_POOL_SIZE);
    for (int i = 0; i < RCREGION_POOL_SIZE; ++i) regions[i]->RemoveReference();
}

TEST_F(Messaging, RecordHoldKeepsTheNewestRecords)
{
    const int hold = 2;
    EXPECT_NE(b.observer.SetRecordHold(-1), oSUCCESS);
    EXPECT_NE(b.observer.SetRecordHold(oMAX_RECORD_HOLD + 1), oSUCCESS);
    ASSERT_EQ(b.observer.SetRecordHold(hold), oSUCCESS);
    w.Connect(a, b);
    w.Announce(b);

    RCRegion* records[5];
    for (int32_t i = 0; i < 5; ++i) {
        records[i] = Record(i);
        w.Queue(a, records[i]);
        w.Flush(a);
        w.Announce(b);
    }
    EXPECT_EQ(b.notifies, 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]->NumberOfReference(), i < 5 - hold ? 1 : 2);
    }
    EXPECT_EQ(w.Retract(b), oSUCCESS);  // a deassert keeps them too
    EXPECT_EQ(records[4]->NumberOfReference(), 2);
}

// An event kept while its observer hands other records back: its record reads as itself while
// held and as null once it goes back too.
TEST_F(Messaging, KeptEventReadsItsHeldRecordThroughLaterHandBacks)
{
    ASSERT_EQ(b.observer.SetRecordHold(1), oSUCCESS);
    w.Connect(a, b);
    w.Announce(b);
    RCRegion* records[3];
    ONotifyEvent events[3];
    for (int32_t i = 0; i < 3; ++i) {
        records[i] = Record(i);
        w.Queue(a, records[i]);
        w.Flush(a);
        events[i] = b.lastEvent;
        w.Announce(b);  // hands back all but the newest
    }
    ASSERT_EQ(b.notifies, 3);
    EXPECT_EQ(events[0].RCData(0), nullptr);
    EXPECT_EQ(events[1].RCData(0), nullptr);
    ASSERT_NE(events[2].RCData(0), nullptr);
    EXPECT_EQ(events[2].RCData(0)->MemID(), records[2]->MemID());
    EXPECT_EQ(events[2].Data(0), events[2].RCData(0)->Base());
}

TEST_F(Messaging, DropQueuedDataReleasesQueuedRecordsOnly)
{
    ASSERT_EQ(b.observer.SetQueueDepth(2), oSUCCESS);  // b keeps `sent` queued behind `open`
    w.Connect(a, b);
    w.Connect(a, c);
    w.Announce(c);
    RCRegion* sent = Record(1);
    RCRegion* open = Record(2);
    w.Queue(a, sent);
    w.Flush(a);  // to c at once, queued for b
    w.Queue(a, open);
    EXPECT_EQ(sent->NumberOfReference(), 3);
    EXPECT_EQ(open->NumberOfReference(), 3);

    EXPECT_EQ(a.subject.DropQueuedData(), oSUCCESS);
    EXPECT_EQ(sent->NumberOfReference(), 2);  // c still holds it
    EXPECT_EQ(open->NumberOfReference(), 1);

    w.Announce(c);
    EXPECT_EQ(sent->NumberOfReference(), 1);
    w.Announce(b);
    EXPECT_EQ(b.notifies, 0);
    w.Flush(a);
    EXPECT_EQ(b.notifies, 0);  // the open unit went too
}

// SetReadyEntry and SetNotify once their endpoint has a connection, pending or active.
struct EntryRefusal {
    const char* what;
    bool subject;
    bool completed;  // all three steps, else only the step that gives the endpoint its slot
};

void PrintTo(const EntryRefusal& c, std::ostream* out) { *out << c.what; }

class EntryRefusals : public Messaging, public ::testing::WithParamInterface<EntryRefusal> {};

TEST_P(EntryRefusals, LogTheLineAndKeepTheEntry)
{
    const EntryRefusal& refusal = GetParam();
    if (refusal.completed) {
        w.Connect(a, b);
    } else if (refusal.subject) {
        Deliver<OControlReply>(oSYSTEM_OID, TestWorld::Entry(a, TEST_CONTROL),
                               ControlMessage(oCONTROL_CONNECT, 0, b.GetOID()));
    } else {
        Deliver<OConnectReply>(oSYSTEM_OID, TestWorld::Entry(b, TEST_CONNECT),
                               ConnectMessage(oCONNECT_CONNECT, a.GetOID(), 0));
    }
    ASSERT_TRUE(w.LogTexts().empty());

    const OServiceEntry moved = {99, 1};
    if (refusal.subject) {
        EXPECT_NE(a.subject.SetReadyEntry(moved), oSUCCESS);
        EXPECT_EQ(a.subject.OwnerID(), a.GetOID());
    } else {
        EXPECT_NE(b.observer.SetNotify(moved), oSUCCESS);
        EXPECT_TRUE(ConnectByHand(c, b).observer.observerNotify == TestWorld::Entry(b, TEST_NOTIFY));
    }
    EXPECT_EQ(w.LogTexts(), std::vector<std::string>{REFUSAL_LINE});
    EXPECT_EQ(w.LogLevels(), std::vector<int>{SYSTEMLOG_ERROR});
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, EntryRefusals,
    ::testing::Values(EntryRefusal{"SubjectPending", true, false}, EntryRefusal{"SubjectConnected", true, true},
                      EntryRefusal{"ObserverConnecting", false, false}, EntryRefusal{"ObserverConnected", false, true}),
    [](const ::testing::TestParamInfo<EntryRefusal>& info) { return std::string(info.param.what); });

TEST_F(Messaging, ReadyWithNothingConnectedIsRefused)
{
    OStatus announced = oSUCCESS;
    OStatus retracted = oSUCCESS;
    w.platform.Runtime().RunAs(b.GetOID(), [&] {
        announced = b.observer.AnnounceReady();
        retracted = b.observer.RetractReady();
    });
    EXPECT_EQ(announced, oNOT_CONNECTED);
    EXPECT_EQ(retracted, oNOT_CONNECTED);
    EXPECT_EQ(w.platform.Runtime().PendingMessages(), 0);
}

// A ready message that the subject must ignore: it hands nothing back and sends nothing.
struct ReadyRefusal {
    const char* what;
    bool fromC;
    int32_t type;
    int32_t connectionID;
    int32_t kind;
    int32_t numReturned;  // as the message claims
    int sizeReturned;     // handles its size covers
};

void PrintTo(const ReadyRefusal& c, std::ostream* out) { *out << c.what; }

class ReadyRefusals : public Messaging, public ::testing::WithParamInterface<ReadyRefusal> {};

TEST_P(ReadyRefusals, TouchNothing)
{
    const ReadyRefusal& refusal = GetParam();
    ASSERT_EQ(c.observer.SetQueueDepth(2), oSUCCESS);  // c keeps record 1 queued behind record 2
    w.Connect(a, b);
    w.Connect(a, c);
    RCRegion* record = Record(1);
    w.Queue(a, record);
    w.Flush(a);
    w.Announce(b);
    ASSERT_EQ(b.notifies, 1);
    const uint64_t handle = w.lastNotify.records[0].handle;
    w.Queue(a, 2);
    w.Flush(a);  // waits for b's next assert
    const int notifiesOfC = c.notifies;

    OReadyMessage bad = ReadyMessage(refusal.kind, {handle});
    bad.header.type = refusal.type;
    bad.connectionID = refusal.connectionID;
    bad.numReturned = refusal.numReturned;
    Deliver<OStatus>(refusal.fromC ? c.GetOID() : b.GetOID(), TestWorld::Entry(a, TEST_READY), bad,
                     ReadySize(refusal.sizeReturned));
    EXPECT_NE(a.lastReadyStatus, oSUCCESS);
    EXPECT_EQ(record->NumberOfReference(), 3);  // b and c hold it
    EXPECT_EQ(b.notifies, 1);
    EXPECT_EQ(c.notifies, notifiesOfC);
}

INSTANTIATE_TEST_SUITE_P(
    Subject, ReadyRefusals,
    ::testing::Values(ReadyRefusal{"FromAnotherObserver", true, oMSG_READY, 0, oREADY_ASSERT, 1, 1},
                      ReadyRefusal{"SlotOutOfRange", false, oMSG_READY, oMAX_CONNECTIONS, oREADY_ASSERT, 1, 1},
                      ReadyRefusal{"AFreeSlot", false, oMSG_READY, 2, oREADY_ASSERT, 1, 1},
                      ReadyRefusal{"UnknownKind", false, oMSG_READY, 0, 9, 1, 1},
                      ReadyRefusal{"MoreHandlesThanFit", false, oMSG_READY, 0, oREADY_ASSERT, oMAX_RECORDS_RETURNED + 1,
                                   oMAX_RECORDS_RETURNED},
                      ReadyRefusal{"NegativeCount", false, oMSG_READY, 0, oREADY_ASSERT, -1, 1},
                      ReadyRefusal{"SizeShortOfItsHandles", false, oMSG_READY, 0, oREADY_ASSERT, 1, 0},
                      ReadyRefusal{"AnotherMessageType", false, oMSG_NOTIFY, 0, oREADY_ASSERT, 1, 1}),
    [](const ::testing::TestParamInfo<ReadyRefusal>& info) { return std::string(info.param.what); });

TEST_F(Messaging, UnknownAndRepeatedHandlesAreIgnored)
{
    w.Connect(a, b);
    RCRegion* record = Record(1);
    w.Queue(a, record);
    w.Flush(a);
    w.Announce(b);
    const uint64_t handle = w.lastNotify.records[0].handle;
    const OServiceEntry ready = TestWorld::Entry(a, TEST_READY);

    Deliver<OStatus>(b.GetOID(), ready, ReadyMessage(oREADY_ASSERT, {handle + 1000, handle}), ReadySize(2));
    EXPECT_EQ(a.lastReadyStatus, oSUCCESS);
    EXPECT_EQ(record->NumberOfReference(), 1);
    Deliver<OStatus>(b.GetOID(), ready, ReadyMessage(oREADY_ASSERT, {handle}), ReadySize(1));
    EXPECT_EQ(record->NumberOfReference(), 1);

    // The same region sent again goes under a new handle; the old one still matches nothing.
    w.Queue(a, record);
    w.Flush(a);
    EXPECT_NE(w.lastNotify.records[0].handle, handle);
    Deliver<OStatus>(b.GetOID(), ready, ReadyMessage(oREADY_ASSERT, {handle}), ReadySize(1));
    EXPECT_EQ(record->NumberOfReference(), 2);
}

TEST_F(Messaging, OutstandingRecordsNeverExceedWhatCanComeBack)
{
    // An observer that asserts without handing anything back gets no more than the subject can
    // track; what is handed back makes room for the rest.
    const int units = oMAX_OUTSTANDING / oMAX_UNIT_RECORDS + 1;
    ASSERT_EQ(b.observer.SetQueueDepth(units), oSUCCESS);
    w.Connect(a, b);
    int32_t tag = 0;
    for (int u = 0; u < units; ++u) {
        for (int i = 0; i < oMAX_UNIT_RECORDS; ++i) w.Queue(a, tag++);
        w.Flush(a);
    }
    const OServiceEntry ready = TestWorld::Entry(a, TEST_READY);
    for (int u = 0; u < units; ++u) Deliver<OStatus>(b.GetOID(), ready, ReadyMessage(oREADY_ASSERT, {}), ReadySize(0));
    EXPECT_EQ(b.notifies, units - 1);

    w.Announce(b);
    EXPECT_EQ(b.notifies, units);
    EXPECT_EQ(Tags(b), Sequence(0, tag));
}

TEST_F(Messaging, SelfConnectionEndsTheControlMethod)
{
    // The connect step reaches the object's own observer only because its control method ended.
    EXPECT_EQ(w.Connect(a, a), oSUCCESS);
    EXPECT_EQ(w.entriesWithoutOneEndMethod, 0);

    w.Announce(a);
    w.Queue(a, 5);
    w.Flush(a);
    EXPECT_EQ(Tags(a), std::vector<int32_t>{5});
}

int callbackCalls = 0;
OStatus callbackStatus = oFAIL;
void NoteConnection(const void*, OStatus status)
{
    ++callbackCalls;
    callbackStatus = status;
}

TEST_F(Messaging, ControlHandlerEndsTheMethodOnlyForItsOwnObserver)
{
    struct Case {
        const char* what;
        OID observer;
        OID sender;
        int endMethods;
    } cases[] = {
        {"own observer", a.GetOID(), oSYSTEM_OID, 1},
        {"own observer, refused", a.GetOID(), c.GetOID(), 1},
        {"another object's observer", b.GetOID(), oSYSTEM_OID, 0},
    };
    for (const Case& control : cases) {
        SCOPED_TRACE(control.what);
        OControlMessage message = ControlMessage(oCONTROL_CONNECT, 0, control.observer);
        message.header.size = sizeof message;
        message.header.sender = control.sender;
        const int endsBefore = w.counts.endMethods;
        const int callsBefore = callbackCalls;
        const OStatus status = a.subject.ControlHandler(&message, NoteConnection);
        EXPECT_EQ(w.counts.endMethods - endsBefore, control.endMethods);
        EXPECT_EQ(callbackCalls, callsBefore + 1);
        EXPECT_EQ(callbackStatus, status);
    }
}

TEST_F(Messaging, DisconnectReleasesEverythingOfTheConnection)
{
    w.Connect(a, b);
    RCRegion* sent = Record(1);
    RCRegion* queued = Record(2);
    w.Announce(b);
    w.Queue(a, sent);
    w.Flush(a);
    w.Queue(a, queued);
    w.Flush(a);
    EXPECT_EQ(sent->NumberOfReference(), 2);
    EXPECT_EQ(queued->NumberOfReference(), 2);

    EXPECT_EQ(DisconnectFirstSlots(a, b), std::make_pair(oSUCCESS, oSUCCESS));
    EXPECT_EQ(sent->NumberOfReference(), 1);
    EXPECT_EQ(queued->NumberOfReference(), 1);
    EXPECT_EQ(RCRegion::PoolInUse(), 2);  // the observer's view of `sent` is gone too
    EXPECT_EQ(a.subject.NumberOfObservers(), 0);
    EXPECT_EQ(b.observer.NumberOfSubjects(), 0);
    EXPECT_EQ(w.Announce(b), oNOT_CONNECTED);
    EXPECT_EQ(a.subject.SetReadyEntry(TestWorld::Entry(a, TEST_READY)), oSUCCESS);
    EXPECT_TRUE(w.LogTexts().empty());
}

// Records reach every connection whichever slots the connections took, are read through the
// event, and come back with the next ready: a subject with two observers, an observer with two
// subjects, and each after the connection in the first slot ended, so that the one left sits
// alone in the second slot of its subject or of its observer. a's record holds 1, c's 2.
struct SlotCase {
    const char* name;
    bool secondObserver;  // a also connects to c; else c also connects to b
    bool endFirst;        // the connection of a and b ends before anything is sent
    std::vector<int32_t> bTags;
    std::vector<int32_t> cTags;
};

void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.name; }

class ConnectionSlots : public Messaging, public testing::WithParamInterface<SlotCase> {};

TEST_P(ConnectionSlots, CarryRecordsAndTakeThemBack)
{
    const SlotCase& slots = GetParam();
    ASSERT_EQ(w.Connect(a, b), oSUCCESS);
    ASSERT_EQ(slots.secondObserver ? w.Connect(a, c) : w.Connect(c, b), oSUCCESS);
    if (slots.endFirst) {
        ASSERT_EQ(DisconnectFirstSlots(a, b), std::make_pair(oSUCCESS, oSUCCESS));
    }
    const std::vector<TestObject*> observers = {&b, &c};
    for (TestObject* to : observers) {
        if (to->observer.NumberOfSubjects() > 0) {
            EXPECT_EQ(w.Announce(*to), oSUCCESS);
        }
    }
    std::vector<RCRegion*> sent;
    for (TestObject* from : {&a, &c}) {
        if (from->subject.NumberOfObservers() == 0) continue;
        sent.push_back(Record(from == &a ? 1 : 2));
        ASSERT_EQ(w.Queue(*from, sent.back()), oSUCCESS);
        ASSERT_EQ(w.Flush(*from), oSUCCESS);
    }
    // The observer reads each record's tag through its event as the notify comes.
    EXPECT_EQ(Tags(b), slots.bTags);
    EXPECT_EQ(Tags(c), slots.cTags);

    for (TestObject* to : observers) {
        if (to->observer.NumberOfSubjects() > 0) {
            EXPECT_EQ(w.Announce(*to), oSUCCESS);
        }
        EXPECT_EQ(to->lastEvent.Data(0), nullptr);
    }
    for (RCRegion* record : sent) EXPECT_EQ(record->NumberOfReference(), 1);
    EXPECT_TRUE(w.LogTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Slots, ConnectionSlots,
                         testing::Values(SlotCase{"TwoObservers", true, false, {1}, {1}},
                                         SlotCase{"TwoSubjects", false, false, {1, 2}, {}},
                                         SlotCase{"SecondObserverAlone", true, true, {}, {1}},
                                         SlotCase{"SecondSubjectAlone", false, true, {2}, {}}),
                         [](const testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// A notify message the observer must refuse: no records in the event, nothing mapped.
struct NotifyRefusal {
    const char* what;
    bool fromC;
    int32_t type;
    int32_t observerSlot;
    int32_t numRecords;
    int sizeRecords;  // records its size covers
};

void PrintTo(const NotifyRefusal& c, std::ostream* out) { *out << c.what; }

class NotifyRefusals : public Messaging, public ::testing::WithParamInterface<NotifyRefusal> {};

TEST_P(NotifyRefusals, GiveNoRecords)
{
    const NotifyRefusal& refusal = GetParam();
    w.Connect(a, b);
    MemoryRegionID memID = 0;
    int32_t* tag = static_cast<int32_t*>(w.NewMemory(sizeof(int32_t), &memID));
    *tag = 42;

    ONotifyMessage notify = {};
    notify.header.type = refusal.type;
    notify.observerSlot = refusal.observerSlot;
    notify.numRecords = refusal.numRecords;
    for (ORecordRef& record : notify.records) record = ORecordRef{memID, 0, sizeof(int32_t), 0, 1};
    const uint32_t size =
        static_cast<uint32_t>(offsetof(ONotifyMessage, records) + refusal.sizeRecords * sizeof(ORecordRef));
    Deliver<OStatus>(refusal.fromC ? c.GetOID() : a.GetOID(), TestWorld::Entry(b, TEST_NOTIFY), notify, size);

    ASSERT_EQ(b.notifies, 1);
    EXPECT_NE(b.lastNotifyStatus, oSUCCESS);
    EXPECT_EQ(b.lastEvent.NumberOfRecords(), 0);
    EXPECT_EQ(b.lastEvent.Data(0), nullptr);
    EXPECT_EQ(RCRegion::PoolInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Observer, NotifyRefusals,
                         ::testing::Values(NotifyRefusal{"AnotherMessageType", false, oMSG_READY, 0, 1, 1},
                                           NotifyRefusal{"FromAnUnconnectedSubject", true, oMSG_NOTIFY, 0, 1, 1},
                                           NotifyRefusal{"ASlotNotInUse", false, oMSG_NOTIFY, 1, 1, 1},
                                           NotifyRefusal{"SlotOutOfRange", false, oMSG_NOTIFY, -1, 1, 1},
                                           NotifyRefusal{"TooManyRecords", false, oMSG_NOTIFY, 0,
                                                         oMAX_RECORDS_PER_NOTIFY + 1, oMAX_RECORDS_PER_NOTIFY},
                                           NotifyRefusal{"NegativeCount", false, oMSG_NOTIFY, 0, -1, 1},
                                           NotifyRefusal{"SizeShortOfItsRecords", false, oMSG_NOTIFY, 0, 2, 1}),
                         [](const ::testing::TestParamInfo<NotifyRefusal>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(Messaging, RecordThatCannotBeMappedReadsAsNullAndStillGoesBack)
{
    w.Connect(a, b);
    MemoryRegionID memID = 0;
    int32_t* tag = static_cast<int32_t*>(w.NewMemory(sizeof(int32_t), &memID));
    *tag = 42;
    ONotifyMessage notify = {};
    notify.header.type = oMSG_NOTIFY;
    notify.numRecords = 2;
    notify.records[0] = ORecordRef{memID + 50, 0, sizeof(int32_t), 0, 7};  // no such memory
    notify.records[1] = ORecordRef{memID, 0, sizeof(int32_t), 0, 8};
    Deliver<OStatus>(a.GetOID(), TestWorld::Entry(b, TEST_NOTIFY), notify);

    EXPECT_NE(b.lastNotifyStatus, oSUCCESS);
    EXPECT_EQ(b.lastEvent.NumberOfRecords(), 2);
    EXPECT_EQ(b.lastEvent.Data(0), nullptr);
    EXPECT_EQ(Tags(b), std::vector<int32_t>{42});

    w.platform.Runtime().RunAs(b.GetOID(), [&] { b.observer.AnnounceReady(); });
    ASSERT_EQ(w.platform.Runtime().PendingMessages(), 1);
    w.Drain();
    const OReadyMessage& ready = w.lastReady;
    EXPECT_EQ(ready.header.type, oMSG_READY);
    EXPECT_EQ(ready.kind, oREADY_ASSERT);
    EXPECT_EQ(ready.numReturned, 2);
    EXPECT_EQ(ready.returned[0], 7u);
    EXPECT_EQ(ready.returned[1], 8u);
}

TEST_F(Messaging, CopiedRecordsGiveTheirMemoryBackWhenLastReleased)
{
    EXPECT_EQ(w.Queue(a, 1), oSUCCESS);  // queued for nobody
    EXPECT_EQ(w.LiveMemory(), 0);
    EXPECT_NE(a.subject.SetData(nullptr, 4), oSUCCESS);
    EXPECT_NE(a.subject.SetData(nullptr), oSUCCESS);

    w.Connect(a, b);
    w.Queue(a, 2);
    w.Flush(a);
    w.Announce(b);
    EXPECT_EQ(Tags(b), std::vector<int32_t>{2});
    EXPECT_EQ(w.LiveMemory(), 1);
    const MemoryRegionID memID = b.lastEvent.RCData(0)->MemID();
    w.Announce(b);
    EXPECT_EQ(w.LiveMemory(), 0);
    void* base = nullptr;
    EXPECT_EQ(w.platform.SharedMemory().MapSharedMemory(memID, 0, 4, &base), oNOT_FOUND);
}

TEST_F(Messaging, LostNotifyStaysQueuedForTheNextFlush)
{
    w.Connect(a, b);
    w.Announce(b);
    w.Queue(a, 1);
    w.FillQueue();
    EXPECT_EQ(w.Flush(a), oNO_MEMORY);  // the flush delivers what filled the queue
    EXPECT_EQ(b.notifies, 0);

    EXPECT_EQ(w.Flush(a), oSUCCESS);
    EXPECT_EQ(Tags(b), std::vector<int32_t>{1});
}

TEST_F(Messaging, LostReadyKeepsTheRecordsForTheNextOne)
{
    w.Connect(a, b);
    w.Announce(b);
    RCRegion* record = Record(1);
    w.Queue(a, record);
    w.Flush(a);
    ASSERT_EQ(b.notifies, 1);

    w.FillQueue();
    EXPECT_EQ(w.Announce(b), oNO_MEMORY);  // the announce delivers what filled the queue
    EXPECT_NE(b.lastEvent.Data(0), nullptr);
    EXPECT_EQ(record->NumberOfReference(), 2);

    EXPECT_EQ(w.Announce(b), oSUCCESS);
    EXPECT_EQ(record->NumberOfReference(), 1);
}

}  // namespace

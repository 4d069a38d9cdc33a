// Tests of the host runtime's core: delivery of one message at a time per object, messages sent
// from inside an entry, replies to the platform's calls, bad sends and timers on the virtual clock.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "host/core/TimeSource.h"
#include "tests/host/core/TestEntries.h"

EntryHandler testEntryHandler;

namespace {

const int QUEUE_CAPACITY = 8;
const int32_t SELECTOR = 4;

// Two scripted objects on a runtime of its own. Every entry notes "<object>:<value>" when it
// begins and "<object>:<value>/" when it returns, runs the test's script and ends its method
// unless the script says not to.
class Runtime : public ::testing::Test {
protected:
    Runtime() : log(sink), runtime(clock, log, QUEUE_CAPACITY)
    {
        oids[0] = runtime.AddObject("zero");
        oids[1] = runtime.AddObject("one");
        runtime.PublishEntryTable(oids[0], ScriptedTable<0>(), SCRIPTED_ENTRIES);
        runtime.PublishEntryTable(oids[1], ScriptedTable<1>(), SCRIPTED_ENTRIES);
        testEntryHandler = [this](int object, int32_t, void* message) { Handle(object, message); };
    }
    ~Runtime() override { testEntryHandler = nullptr; }

    OStatus Post(int object, int32_t value)
    {
        const TestMessage message = MakeTestMessage(value);
        return runtime.Send(OServiceEntry{oids[object], SELECTOR}, &message, sizeof message);
    }

    // What an entry does besides noting itself; return false to leave the method unended.
    std::function<bool(int object, int32_t value)> script = [](int, int32_t) { return true; };

    CaptureLogSink sink;
    HostLog log;
    VirtualClock clock;
    MessageRuntime runtime;
    OID oids[2];
    std::vector<std::string> trace;
    int depth = 0;
    int deepest = 0;

private:
    void Handle(int object, void* message)
    {
        const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
        const int32_t value = header->type == oMSG_TIMER ? -1 : static_cast<TestMessage*>(message)->value;
        const std::string name =
            std::to_string(object) + ":" +
            (header->type == oMSG_TIMER ? "t@" + std::to_string(static_cast<OTimerMessage*>(message)->now)
                                        : std::to_string(value));
        deepest = std::max(deepest, ++depth);
        trace.push_back(name);
        const bool end = script(object, value);
        trace.push_back(name + "/");
        --depth;
        if (end) runtime.EndMethod();
    }
};

TEST_F(Runtime, DeliversOneMessageAtATimeInSendOrder)
{
    Post(0, 1);
    Post(1, 2);
    Post(0, 3);
    EXPECT_EQ(runtime.PendingMessages(), 3);
    EXPECT_EQ(runtime.RunUntilIdle(), 3);
    EXPECT_EQ(trace, (std::vector<std::string>{"0:1", "0:1/", "1:2", "1:2/", "0:3", "0:3/"}));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(clock.Now(), 0);
}

TEST_F(Runtime, MessagesSentInsideAnEntryComeAfterItEnds)
{
    script = [this](int object, int32_t value) {
        if (value == 1) {
            EXPECT_EQ(runtime.CurrentObject(), oids[object]);
            Post(0, 10);  // to itself
            Post(1, 11);
            EXPECT_FALSE(runtime.DeliverNext());  // entries never nest
        }
        return true;
    };
    Post(0, 1);
    Post(0, 2);
    runtime.RunUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"0:1", "0:1/", "0:2", "0:2/", "0:10", "0:10/", "1:11", "1:11/"}));
    EXPECT_EQ(deepest, 1);
}

TEST_F(Runtime, NextMessageOnlyAfterTheEndOfMethod)
{
    script = [](int object, int32_t value) { return !(object == 0 && value == 1); };
    Post(0, 1);
    Post(0, 2);
    Post(1, 3);
    EXPECT_EQ(runtime.RunUntilIdle(), 2);
    // Object 0 never ended its method: its next message waits while object 1's goes.
    EXPECT_EQ(trace, (std::vector<std::string>{"0:1", "0:1/", "1:3", "1:3/"}));
    EXPECT_TRUE(runtime.IsBusy(oids[0]));
    EXPECT_FALSE(runtime.IsBusy(oids[1]));
    EXPECT_EQ(runtime.PendingMessages(), 1);
}

TEST_F(Runtime, EndOfMethodInsideAnEntryLetsTheNextMessageInOnlyAfterItReturns)
{
    // As a subject's control entry does for its own observer: it ends the method, then goes on.
    script = [this](int, int32_t value) {
        if (value == 1) {
            runtime.EndMethod();
            Post(0, 2);
            EXPECT_FALSE(runtime.DeliverNext());
        }
        return value != 1;
    };
    Post(0, 1);
    runtime.RunUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"0:1", "0:1/", "0:2", "0:2/"}));
    EXPECT_FALSE(runtime.IsBusy(oids[0]));
}

TEST_F(Runtime, CallGetsThePlatformItsReply)
{
    script = [this](int, int32_t value) {
        const int32_t answer = value * 2;
        EXPECT_EQ(runtime.Reply(&answer, sizeof answer), value < 100 ? oSUCCESS : oPARAM_ERROR);
        return true;
    };
    const TestMessage message = MakeTestMessage(21);
    int32_t reply = 0;
    uint32_t replySize = 0;
    EXPECT_EQ(
        runtime.Call(OServiceEntry{oids[1], SELECTOR}, &message, sizeof message, &reply, sizeof reply, &replySize),
        oSUCCESS);
    EXPECT_EQ(reply, 42);
    EXPECT_EQ(replySize, sizeof reply);

    // Only the platform's messages take a reply.
    runtime.RunAs(oids[0], [this] { Post(1, 100); });
    runtime.RunUntilIdle();
    EXPECT_TRUE(sink.Contains("only the platform's messages take a reply"));
}

TEST_F(Runtime, CallToAnObjectThatStaysBusyIsTakenBack)
{
    script = [](int object, int32_t) { return object != 0; };
    Post(0, 1);
    runtime.RunUntilIdle();
    const TestMessage message = MakeTestMessage(2);
    uint32_t replySize = 99;
    EXPECT_EQ(runtime.Call(OServiceEntry{oids[0], SELECTOR}, &message, sizeof message, nullptr, 0, &replySize), oBUSY);
    EXPECT_EQ(replySize, 0u);
    EXPECT_EQ(runtime.PendingMessages(), 0);
}

TEST_F(Runtime, BadSendsAreRefusedAndLogged)
{
    const TestMessage message = MakeTestMessage(1);
    uint8_t oversize[oMAX_MESSAGE_SIZE + 1] = {};
    const struct {
        const char* what;
        OServiceEntry target;
        const void* message;
        uint32_t size;
        OStatus status;
        const char* logged;
    } cases[] = {
        {"unknown object", {99, SELECTOR}, &message, sizeof message, oNOT_FOUND, "unknown object 99"},
        {"platform's own OID", {oSYSTEM_OID, SELECTOR}, &message, sizeof message, oNOT_FOUND, "unknown object 0"},
        {"negative OID", {-1, SELECTOR}, &message, sizeof message, oNOT_FOUND, "unknown object -1"},
        {"lowest OID", {INT32_MIN, SELECTOR}, &message, sizeof message, oNOT_FOUND, "unknown object -2147483648"},
        {"null message", {oids[0], SELECTOR}, nullptr, sizeof message, oPARAM_ERROR, "a message is"},
        {"shorter than a header",
         {oids[0], SELECTOR},
         &message,
         sizeof(OMessageHeader) - 1,
         oPARAM_ERROR,
         "a message is"},
        {"oversize", {oids[0], SELECTOR}, oversize, sizeof oversize, oPARAM_ERROR, "a message is"},
    };
    for (const auto& send : cases) {
        SCOPED_TRACE(send.what);
        sink.Clear();
        EXPECT_EQ(runtime.Send(send.target, send.message, send.size), send.status);
        EXPECT_TRUE(sink.Contains(send.logged));
    }
    EXPECT_EQ(runtime.PendingMessages(), 0);

    for (int i = 0; i < QUEUE_CAPACITY; ++i) EXPECT_EQ(Post(0, i), oSUCCESS);
    EXPECT_EQ(Post(0, QUEUE_CAPACITY), oNO_MEMORY);
    EXPECT_TRUE(sink.Contains("message queue full"));

    // A selector without an entry: dropped with a line, and the next message still goes.
    runtime.RunUntilIdle();
    trace.clear();
    EXPECT_EQ(runtime.Send(OServiceEntry{oids[0], SCRIPTED_ENTRIES}, &message, sizeof message), oSUCCESS);
    Post(0, 7);
    EXPECT_EQ(runtime.RunUntilIdle(), 2);
    EXPECT_TRUE(sink.Contains("has no entry for selector 6"));
    EXPECT_EQ(trace, (std::vector<std::string>{"0:7", "0:7/"}));
}

// Slots given back are taken again before those never used, and the queue still holds as many
// messages as it has slots, delivered in send order, whichever were used before.
TEST_F(Runtime, TheWholeQueueHoldsMessagesWhateverSlotsWereUsedBefore)
{
    for (int used : {1, 3, QUEUE_CAPACITY - 1, QUEUE_CAPACITY}) {
        SCOPED_TRACE(used);
        for (int i = 0; i < used; ++i) ASSERT_EQ(Post(0, i), oSUCCESS);
        runtime.RunUntilIdle();
        trace.clear();
        for (int i = 0; i < QUEUE_CAPACITY; ++i) EXPECT_EQ(Post(1, i), oSUCCESS);
        EXPECT_EQ(Post(1, QUEUE_CAPACITY), oNO_MEMORY);
        EXPECT_EQ(runtime.RunUntilIdle(), QUEUE_CAPACITY);
        std::vector<std::string> expected;
        for (int i = 0; i < QUEUE_CAPACITY; ++i) {
            expected.push_back("1:" + std::to_string(i));
            expected.push_back("1:" + std::to_string(i) + "/");
        }
        EXPECT_EQ(trace, expected);
        trace.clear();
    }
}

TEST_F(Runtime, RemovedObjectLosesItsMessagesAndTimers)
{
    Post(0, 1);
    Post(1, 2);
    int32_t timer = 0;
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[0], SELECTOR}, 10, 10, &timer), oSUCCESS);
    EXPECT_EQ(runtime.RemoveObject(oids[0]), oSUCCESS);
    runtime.RunFor(100);
    EXPECT_EQ(trace, (std::vector<std::string>{"1:2", "1:2/"}));
    EXPECT_EQ(Post(0, 3), oNOT_FOUND);
    EXPECT_EQ(runtime.StopTimer(timer), oNOT_FOUND);
}

TEST_F(Runtime, TimersFireOnTheVirtualClock)
{
    std::vector<int64_t> seenAt;
    script = [&](int, int32_t) {
        seenAt.push_back(runtime.Now());
        return true;
    };
    int32_t once = 0;
    int32_t periodic = 0;
    int32_t sameTime = 0;
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[0], SELECTOR}, 100, 0, &once), oSUCCESS);
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[1], SELECTOR}, 50, 30, &periodic), oSUCCESS);
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[1], SELECTOR}, 110, 0, &sameTime), oSUCCESS);

    runtime.RunUntil(140);
    EXPECT_EQ(trace, (std::vector<std::string>{"1:t@50", "1:t@50/", "1:t@80", "1:t@80/", "0:t@100", "0:t@100/",
                                               "1:t@110", "1:t@110/", "1:t@110", "1:t@110/", "1:t@140", "1:t@140/"}));
    EXPECT_EQ(seenAt, (std::vector<int64_t>{50, 80, 100, 110, 110, 140}));
    EXPECT_EQ(runtime.Now(), 140);

    EXPECT_EQ(runtime.StopTimer(periodic), oSUCCESS);
    EXPECT_EQ(runtime.StopTimer(once), oNOT_FOUND);  // fired and gone
    trace.clear();
    runtime.RunFor(1000);  // nothing left to fire: the clock jumps to the end
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(runtime.Now(), 1140);

    int32_t refused = 0;
    EXPECT_EQ(runtime.StartTimer(OServiceEntry{oids[0], SELECTOR}, -1, 0, &refused), oPARAM_ERROR);
    EXPECT_EQ(runtime.StartTimer(OServiceEntry{99, SELECTOR}, 1, 0, &refused), oNOT_FOUND);
}

// Which timer fires next, as timers start, stop and fire in orders that move them about in the
// runtime's table: always the one due first, and of those due together the one started first.
struct TimerOrderCase {
    const char* name;
    struct Start {
        int object;
        int64_t delay;
        int64_t period;
    };
    std::vector<Start> starts;
    std::vector<int> stopped;  // indices into starts, stopped before the run
    int64_t until;             // the run's end
    std::vector<std::string> fired;
};

TEST_F(Runtime, TheTimerDueFirstFiresNext)
{
    const TimerOrderCase cases[] = {
        {"started later but due earlier", {{0, 100, 0}, {1, 50, 0}}, {}, 200, {"1:t@50", "0:t@100"}},
        {"due together, in the order started", {{1, 30, 0}, {0, 30, 0}}, {}, 200, {"1:t@30", "0:t@30"}},
        {"the earliest stopped", {{0, 50, 0}, {1, 100, 0}, {0, 70, 0}}, {0}, 200, {"0:t@70", "1:t@100"}},
        {"one stopped that was not next", {{0, 50, 0}, {1, 40, 0}, {0, 70, 0}}, {0}, 200, {"1:t@40", "0:t@70"}},
        // The first to fire leaves, and the last started takes its place in the table.
        {"due together after one has left",
         {{0, 10, 0}, {1, 30, 0}, {0, 5, 0}, {0, 30, 0}},
         {},
         200,
         {"0:t@5", "0:t@10", "1:t@30", "0:t@30"}},
        {"a periodic timer passing a one-shot",
         {{0, 10, 10}, {1, 25, 0}},
         {},
         30,
         {"0:t@10", "0:t@20", "1:t@25", "0:t@30"}},
        {"a periodic timer due with one started after it",
         {{0, 10, 10}, {1, 20, 0}},
         {},
         30,
         {"0:t@10", "0:t@20", "1:t@20", "0:t@30"}},
    };
    for (const TimerOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock caseClock;
        MessageRuntime caseRuntime(caseClock, log, QUEUE_CAPACITY);
        const OID caseOids[2] = {caseRuntime.AddObject("zero"), caseRuntime.AddObject("one")};
        caseRuntime.PublishEntryTable(caseOids[0], ScriptedTable<0>(), SCRIPTED_ENTRIES);
        caseRuntime.PublishEntryTable(caseOids[1], ScriptedTable<1>(), SCRIPTED_ENTRIES);
        std::vector<std::string> fired;
        testEntryHandler = [&](int object, int32_t, void* message) {
            fired.push_back(std::to_string(object) + ":t@" + std::to_string(static_cast<OTimerMessage*>(message)->now));
            caseRuntime.EndMethod();
        };
        std::vector<int32_t> ids;
        for (const TimerOrderCase::Start& start : c.starts) {
            int32_t id = 0;
            ASSERT_EQ(
                caseRuntime.StartTimer(OServiceEntry{caseOids[start.object], SELECTOR}, start.delay, start.period, &id),
                oSUCCESS);
            ids.push_back(id);
        }
        for (int index : c.stopped) EXPECT_EQ(caseRuntime.StopTimer(ids[static_cast<size_t>(index)]), oSUCCESS);
        caseRuntime.RunUntil(c.until);
        EXPECT_EQ(fired, c.fired);
    }
}

TEST_F(Runtime, RunUntilStopsAsSoonAsItsConditionHolds)
{
    int32_t timer = 0;
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[0], SELECTOR}, 10, 10, &timer), oSUCCESS);
    EXPECT_TRUE(runtime.RunUntil([this] { return trace.size() == 6; }, 1000));
    EXPECT_EQ(runtime.Now(), 30);
    EXPECT_FALSE(runtime.RunUntil([] { return false; }, 55));
    EXPECT_EQ(runtime.Now(), 55);
}

// Objects that keep messages going at one instant are stopped at the limit, named with the
// selectors the loop went through; what they had queued is dropped and the run returns at once
// from then on, while host code can still deliver the objects' last events.
TEST_F(Runtime, MessagesExchangedWithoutTheClockMovingAreStoppedAsALoop)
{
    runtime.SetLoopLimit(50);
    script = [this](int object, int32_t value) {
        Post(1 - object, value + 1);
        return true;
    };
    Post(0, 0);
    runtime.RunUntil(1000);

    EXPECT_TRUE(runtime.LoopStopped());
    EXPECT_EQ(runtime.Now(), 0) << "a run stopped as a loop does not wait out its time";
    EXPECT_EQ(runtime.PendingMessages(), 0);
    EXPECT_EQ(trace.size(), 2u * 50);
    ASSERT_EQ(sink.Lines().size(), 1u);
    const std::string& report = sink.Lines()[0].text;
    EXPECT_EQ(report.rfind("MessageRuntime: 50 messages delivered without the clock moving, in a loop: ", 0), 0u);
    EXPECT_NE(report.find("zero to one selector 4"), std::string::npos) << report;
    EXPECT_NE(report.find("one to zero selector 4"), std::string::npos) << report;
    EXPECT_NE(report.find("; the run stops, and drops the 1 message queued"), std::string::npos) << report;

    trace.clear();
    Post(0, 0);
    runtime.RunUntil(2000);
    EXPECT_TRUE(trace.empty());
    script = [](int, int32_t) { return true; };
    EXPECT_EQ(runtime.RunUntilIdle(), 1);
}

TEST_F(Runtime, ATimerStartedAgainAtOnceIsALoopToo)
{
    runtime.SetLoopLimit(50);
    int32_t timer = 0;
    script = [&](int, int32_t) {
        runtime.StartTimer(OServiceEntry{oids[0], SELECTOR}, 0, 0, &timer);
        return true;
    };
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[0], SELECTOR}, 10, 0, &timer), oSUCCESS);
    runtime.RunUntil(1000);
    EXPECT_TRUE(runtime.LoopStopped());
    EXPECT_EQ(runtime.Now(), 10);
    EXPECT_TRUE(sink.Contains("in a loop: the platform to zero selector 4;")) << sink.Texts()[0];
}

// However many messages a session delivers, it is no loop while the runtime becomes idle between
// them, or while the clock moves between timers.
TEST_F(Runtime, BurstsBetweenIdleTimesAndTimersThatMoveTheClockAreNoLoop)
{
    runtime.SetLoopLimit(10);
    script = [this](int object, int32_t value) {
        if (value < 5) Post(1 - object, value + 1);
        return true;
    };
    for (int round = 0; round < 100; ++round) {
        Post(0, 0);
        EXPECT_EQ(runtime.RunUntilIdle(), 6);
    }
    int32_t timer = 0;
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[1], SELECTOR}, 1, 1, &timer), oSUCCESS);
    runtime.RunUntil(100);
    EXPECT_FALSE(runtime.LoopStopped());
    EXPECT_TRUE(sink.Lines().empty());
}

// The entry watch names each object in its entry, whether it was there before the watch was set
// or came after, and is left alone once it is taken away.
TEST_F(Runtime, TheEntryWatchFollowsEveryEntryWhileItIsSet)
{
    EntryWatch watch;
    std::vector<std::string> seen;
    script = [&](int, int32_t) {
        const char* name = watch.object.load();
        seen.push_back(name ? name : "-");
        return true;
    };
    runtime.SetEntryWatch(&watch);
    const OID late = runtime.AddObject("late");
    ASSERT_EQ(runtime.PublishEntryTable(late, ScriptedTable<1>(), SCRIPTED_ENTRIES), oSUCCESS);
    const TestMessage message = MakeTestMessage(3);
    Post(0, 1);
    ASSERT_EQ(runtime.Send(OServiceEntry{late, SELECTOR}, &message, sizeof message), oSUCCESS);
    EXPECT_EQ(runtime.RunUntilIdle(), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"zero", "late"}));
    EXPECT_EQ(watch.begun.load(), 2u);
    EXPECT_EQ(watch.object.load(), nullptr);

    runtime.SetEntryWatch(nullptr);
    Post(1, 2);
    EXPECT_EQ(runtime.RunUntilIdle(), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"zero", "late", "-"}));
    EXPECT_EQ(watch.begun.load(), 2u);
}

// A stop asked for by a signal handler is looked at before every delivery and timer.
TEST_F(Runtime, RunReturnsAtOnceWhenTheStopFlagIsSet)
{
    std::atomic<int> stop{0};
    runtime.SetStopFlag(&stop);
    script = [&](int, int32_t value) {
        if (value == 1) stop = 2;
        return true;
    };
    Post(0, 1);
    Post(1, 2);
    int32_t timer = 0;
    ASSERT_EQ(runtime.StartTimer(OServiceEntry{oids[0], SELECTOR}, 10, 0, &timer), oSUCCESS);
    EXPECT_FALSE(runtime.RunUntil([] { return false; }, 1000));
    EXPECT_EQ(trace, (std::vector<std::string>{"0:1", "0:1/"}));
    EXPECT_EQ(runtime.Now(), 0);
    EXPECT_EQ(runtime.PendingMessages(), 1);
}

}  // namespace

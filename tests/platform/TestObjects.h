// Small objects for the platform library's tests: each has one subject and one observer and is
// reached through entry functions the way an object image's are, as a host object of the host
// platform's core; and a world of three of them on a core of their own.
#ifndef TESTS_PLATFORM_TESTOBJECTS_H
#define TESTS_PLATFORM_TESTOBJECTS_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/core/PlatformCore.h"
#include "platform/OEvents.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSubject.h"

// Selectors of a test object's entries, after the lifecycle selectors 0 to 3.
const int32_t TEST_CONTROL = 4;
const int32_t TEST_READY = 5;
const int32_t TEST_CONNECT = 6;
const int32_t TEST_NOTIFY = 7;
const int TEST_ENTRY_COUNT = 8;

// The system calls a TestWorld counts, each numbered in the order it was made.
struct CallCounts {
    int calls = 0;
    int endMethods = 0;
    int replies = 0;
    int lastReplyAt = 0;
    int cleanUps = 0;
    int lastCleanUpAt = 0;
    OID cleanedUp = oINVALID_OID;
};

class TestObject : public OObject {
public:
    // The entry table, ending with selector -1; its entries reach the instance that the host
    // platform added as a TestObject.
    static const OEntryPair* EntryTable();

    OSubject subject;
    OObserver observer;

    // Lifecycle: the kinds of the events seen, and what the operations answer.
    static const int MAX_EVENTS = 8;
    int32_t events[MAX_EVENTS] = {};
    int numEvents = 0;
    OStatus eventStatus = oSUCCESS;
    const CallCounts* counts = nullptr;  // noted by OnDestroy, when set
    int cleanUpsAtDestroy = -1;          // clean-ups made when OnDestroy ran
    int repliesAtDestroy = -1;           // replies made when OnDestroy ran

    // Notify entry: the last event, and every record's first word (its tag) in arrival order.
    static const int MAX_TAGS = 128;
    int notifies = 0;
    ONotifyEvent lastEvent;
    OStatus lastNotifyStatus = oSUCCESS;
    int32_t tags[MAX_TAGS] = {};
    int numTags = 0;  // tags kept in `tags`, the oldest first
    int64_t tagsSeen = 0;
    int32_t lastTag = -1;

    OStatus lastReadyStatus = oSUCCESS;

    OStatus OnInit(const OSystemEvent& event) override { return Note(event); }
    OStatus OnStart(const OSystemEvent& event) override { return Note(event); }
    OStatus OnStop(const OSystemEvent& event) override { return Note(event); }
    OStatus OnDestroy(const OSystemEvent& event) override;

    void ForgetTags() { numTags = 0; }

    // The work of the ready, connect and notify entries.
    void Ready(void* message);
    void Connect(void* message);
    void Notify(void* message);

private:
    OStatus Note(const OSystemEvent& event);
};

// Adds `object` to `platform` as a host object named `name`, sets its subject's ready entry and
// its observer's notify entry, and registers "<name>.Out.Rec.S" (its subject, at TEST_CONTROL)
// and "<name>.In.Rec.O" (its observer, at TEST_CONNECT). Its OID, or oINVALID_OID.
OID AddTestObject(PlatformCore& platform, const char* name, TestObject& object);

// Three test objects a, b and c, named "A", "B" and "C", on a core of their own, which counts
// the system calls of CallCounts and keeps the last notify and ready messages delivered. One
// world exists at a time.
class TestWorld : private DeliveryListener {
public:
    TestWorld();
    ~TestWorld() override;
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    CaptureLogSink sink;
    PlatformCore platform;

private:
    // Bound while the objects live: declared before them, so that they are gone first.
    struct CountingCalls {
        explicit CountingCalls(TestWorld& world);
        ~CountingCalls();
        SystemCallTable table;  // the core's, with the counted calls noted first
    } countingCalls_;

public:
    CallCounts counts;
    int entriesWithoutOneEndMethod = 0;  // deliveries that did not end their method exactly once
    ONotifyMessage lastNotify = {};      // the last notify message delivered
    OReadyMessage lastReady = {};        // the last ready message delivered
    TestObject a;
    TestObject b;
    TestObject c;

    static OServiceEntry Entry(const TestObject& object, int32_t selector) { return {object.GetOID(), selector}; }

    // Connects `from`'s subject to `to`'s observer through the service manager.
    OStatus Connect(TestObject& from, TestObject& to);

    // Sends `message` to `target` as `sender` and delivers everything. From oSYSTEM_OID it is
    // the platform's message, whose reply comes back as a T (zeros when there was none).
    template <typename T>
    T Deliver(OID sender, const OServiceEntry& target, const void* message, uint32_t size)
    {
        T reply;
        memset(&reply, 0, sizeof reply);
        Send(sender, target, message, size, &reply, sizeof reply);
        return reply;
    }

    // As code of `from`: queues a 4-byte record holding `tag` (or `region`), without a flush.
    OStatus Queue(TestObject& from, int32_t tag);
    OStatus Queue(TestObject& from, RCRegion* region);
    // As code of `from`: flushes, then delivers what was sent.
    OStatus Flush(TestObject& from);
    // As code of `to`: announces or retracts ready, then delivers what follows from it.
    OStatus Announce(TestObject& to);
    OStatus Retract(TestObject& to);

    // Takes every free slot of the message queue, so that every send fails until Drain.
    void FillQueue();
    void Drain();

    // A region over fresh shared memory whose first word is `tag`; the caller holds its one
    // reference.
    RCRegion* NewRecord(int32_t tag);
    // Shared memory of the host's own, and how many regions are in use.
    void* NewMemory(uint32_t size, MemoryRegionID* memID);
    int LiveMemory() { return platform.SharedMemory().RegionsInUse(); }

    std::vector<std::string> LogTexts() const { return sink.Texts(); }
    std::vector<int> LogLevels() const;

private:
    void Send(OID sender, const OServiceEntry& target, const void* message, uint32_t size, void* reply,
              uint32_t replySize);
    void Delivering(int64_t time, const OServiceEntry& target, const void* message, uint32_t size) override;
    void Delivered(int64_t time, const OServiceEntry& target) override;

    int endMethodsBefore_ = 0;
};

#endif

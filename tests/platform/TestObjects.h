// Small objects for the platform library's tests: each has one subject and one observer and is
// reached through entry functions the way an object image's are, on a FakePlatform or on the
// host runtime.
#ifndef TESTS_PLATFORM_TESTOBJECTS_H
#define TESTS_PLATFORM_TESTOBJECTS_H

#include <stdint.h>

#include <optional>

#include "tests/platform/FakePlatform.h"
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

class TestObject : public OObject {
public:
    OSubject subject;
    OObserver observer;

    // Lifecycle: the kinds of the events seen, and what the operations answer.
    static const int MAX_EVENTS = 8;
    int32_t events[MAX_EVENTS] = {};
    int numEvents = 0;
    OStatus eventStatus = oSUCCESS;
    int cleanUpsAtDestroy = -1;  // the platform's clean-ups when OnDestroy ran
    int repliesAtDestroy = -1;   // the platform's replies when OnDestroy ran

    // Notify entry: the last event, and every record's first word (its tag) in arrival order.
    static const int MAX_TAGS = 128;
    int notifies = 0;
    ONotifyEvent lastEvent;
    OStatus lastNotifyStatus = oSUCCESS;
    int32_t tags[MAX_TAGS] = {};
    int numTags = 0;    // tags kept in `tags`, the oldest first
    int64_t tagsSeen = 0;
    int32_t lastTag = -1;

    OStatus lastReadyStatus = oSUCCESS;

    FakePlatform* platform = nullptr;

    OStatus OnInit(const OSystemEvent& event) override { return Note(event); }
    OStatus OnStart(const OSystemEvent& event) override { return Note(event); }
    OStatus OnStop(const OSystemEvent& event) override { return Note(event); }
    OStatus OnDestroy(const OSystemEvent& event) override;  // notes `platform`'s counts, when set

    // The notify entry's work after NotifyHandler; keeps the tags without allocating.
    void Saw(const ONotifyEvent& event, OStatus status);
    void ForgetTags() { numTags = 0; }

private:
    OStatus Note(const OSystemEvent& event);
};

// The entry table of a test object, ending with selector -1. Entry functions carry no context,
// so each reaches its object through `Self`.
template <TestObject& (*Self)()>
struct TestObjectEntries {
    static void Lifecycle(void* message)
    {
        Self().ProcessSystemEvent(OSystemEvent(message));
        EndMethod();
    }

    // As an image's control entry: ControlHandler ends the method itself when the observer is
    // this very object.
    static void Control(void* message)
    {
        TestObject& self = Self();
        const OControlMessage* control = static_cast<const OControlMessage*>(message);
        const bool toSelf = control->header.type == oMSG_CONTROL && control->header.size >= sizeof *control &&
                            control->observerOID == self.GetOID();
        self.subject.ControlHandler(message, nullptr);
        if (!toSelf) EndMethod();
    }

    static void Ready(void* message)
    {
        Self().lastReadyStatus = Self().subject.ReadyHandler(message);
        EndMethod();
    }

    static void Connect(void* message)
    {
        Self().observer.ConnectHandler(message, nullptr);
        EndMethod();
    }

    static void Notify(void* message)
    {
        ONotifyEvent event;
        const OStatus status = Self().observer.NotifyHandler(message, &event);
        Self().Saw(event, status);
        EndMethod();
    }

    static const OEntryPair* Table()
    {
        static const OEntryPair table[TEST_ENTRY_COUNT + 1] = {
            {oSYSTEM_EVENT_INIT, Lifecycle},   {oSYSTEM_EVENT_START, Lifecycle},
            {oSYSTEM_EVENT_STOP, Lifecycle},   {oSYSTEM_EVENT_DESTROY, Lifecycle},
            {TEST_CONTROL, Control},           {TEST_READY, Ready},
            {TEST_CONNECT, Connect},           {TEST_NOTIFY, Notify},
            {oEND_OF_ENTRY_TABLE, nullptr},
        };
        return table;
    }
};

// A FakePlatform with three test objects started on it (OIDs 11, 12 and 13), their subjects'
// ready entries and observers' notify entries set. One world exists at a time.
class TestWorld {
public:
    TestWorld();
    ~TestWorld();

    FakePlatform platform;
    TestObject a;
    TestObject b;
    TestObject c;

    static OServiceEntry Entry(const TestObject& object, int32_t selector) { return {object.GetOID(), selector}; }

    // Connects `from`'s subject to `to`'s observer through the service manager's three steps.
    FakePlatform::Handshake Connect(TestObject& from, TestObject& to,
                                    std::optional<int32_t> activateDepth = std::nullopt);

    // As code of `from`: queues a 4-byte record holding `tag` (or `region`), without a flush.
    OStatus Queue(TestObject& from, int32_t tag);
    OStatus Queue(TestObject& from, RCRegion* region);
    // As code of `from`: flushes, then delivers what was sent.
    OStatus Flush(TestObject& from);
    // As code of `to`: announces or retracts ready, then delivers what follows from it.
    OStatus Announce(TestObject& to);
    OStatus Retract(TestObject& to);

    // A region over fresh shared memory whose first word is `tag`; the caller holds its one
    // reference.
    RCRegion* NewRecord(int32_t tag);
};

#endif

// Test objects, their entry functions and the world that runs three of them on a host core.
#include "tests/platform/TestObjects.h"

#include "host/objects/HostObjectEntry.h"
#include "platform/ObjectDeclaration.h"

namespace {

// The world whose calls are counted; one exists at a time.
CallCounts* counting = nullptr;
// The platform's own table, to which the counted functions pass each call on. They are plain
// functions and their context belongs to the platform, so the world has to be reached through
// these two pointers, which are set and cleared together.
const SystemCallTable* forwardTo = nullptr;

void CountedEndMethod(void* context)
{
    ++counting->calls;
    ++counting->endMethods;
    forwardTo->EndMethod(context);
}

OStatus CountedReply(void* context, const void* reply, uint32_t size)
{
    // The running call number doubles as a time stamp: a clean-up stamped 1 came before a reply
    // stamped 2.
    counting->lastReplyAt = ++counting->calls;
    ++counting->replies;
    return forwardTo->Reply(context, reply, size);
}

OStatus CountedCleanUp(void* context, OID oid)
{
    counting->lastCleanUpAt = ++counting->calls;
    ++counting->cleanUps;
    counting->cleanedUp = oid;
    return forwardTo->CleanUpServiceEntriesOf(context, oid);
}

// As an image's control entry: ControlHandler ends the method itself when the observer is this
// very object.
void ControlEntry(void* message)
{
    TestObject* self = RunningHostObject<TestObject>();
    // Decided before ControlHandler runs, because that call may already end the method and the
    // message is the only source of the answer.
    const bool toSelf = self != nullptr && self->subject.NamesOwnObserver(message);
    if (self != nullptr) self->subject.ControlHandler(message, nullptr);
    // Exactly one EndMethod per delivery: a second one here would be counted by Delivered. With no
    // running object toSelf is false, so the method is still ended.
    if (!toSelf) EndMethod();
}

}  // namespace

const OEntryPair* TestObject::EntryTable()
{
    static constexpr OEntryPair ENTRIES[TEST_ENTRY_COUNT] = {
        {oSYSTEM_EVENT_INIT, LifecycleEntry<TestObject>},
        {oSYSTEM_EVENT_START, LifecycleEntry<TestObject>},
        {oSYSTEM_EVENT_STOP, LifecycleEntry<TestObject>},
        {oSYSTEM_EVENT_DESTROY, LifecycleEntry<TestObject>},
        {TEST_CONTROL, ControlEntry},
        {TEST_READY, Entry<TestObject, &TestObject::Ready>},
        {TEST_CONNECT, Entry<TestObject, &TestObject::Connect>},
        {TEST_NOTIFY, Entry<TestObject, &TestObject::Notify>},
    };
    // The services' names follow each object's own name, so only the table is checked here.
    CHECK_ENTRY_TABLE(ENTRIES);
    // Static because the caller is given a bare pointer into it. All test objects share this one
    // table; the entry functions find the object that is running.
    static constexpr auto TABLE = MakeEntryTable(ENTRIES, nullptr);
    return TABLE.pairs;
}

OStatus TestObject::Note(const OSystemEvent& event)
{
    // Events beyond MAX_EVENTS are not kept, but the status is still returned.
    if (numEvents < MAX_EVENTS) events[numEvents++] = event.Event();
    return eventStatus;
}

OStatus TestObject::OnDestroy(const OSystemEvent& event)
{
    // The counts are copied at the moment the operation runs, so a test can tell what came before
    // it from what came after. An object outside a TestWorld may have none.
    if (counts != nullptr) {
        cleanUpsAtDestroy = counts->cleanUps;
        repliesAtDestroy = counts->replies;
    }
    return Note(event);
}

void TestObject::Ready(void* message) { lastReadyStatus = subject.ReadyHandler(message); }

void TestObject::Connect(void* message) { observer.ConnectHandler(message, nullptr); }

void TestObject::Notify(void* message)
{
    ONotifyEvent event;
    lastNotifyStatus = observer.NotifyHandler(message, &event);
    ++notifies;
    lastEvent = event;
    // The tags are kept without allocating.
    for (int i = 0; i < event.NumberOfRecords(); ++i) {
        // A record without data is skipped and does not count as seen. The tag is copied out with
        // memcpy, so the data need not be aligned for it.
        const void* data = event.Data(i);
        if (data == nullptr) continue;
        memcpy(&lastTag, data, sizeof lastTag);
        ++tagsSeen;
        // Once the array is full, tagsSeen and lastTag go on while numTags stays at MAX_TAGS, so
        // use tagsSeen to count records.
        if (numTags < MAX_TAGS) tags[numTags++] = lastTag;
    }
}

// Returns the new OID, or oINVALID_OID if the core refuses the object, in which case no entry or
// service is registered.
OID AddTestObject(PlatformCore& platform, const char* name, TestObject& object)
{
    OID oid = oINVALID_OID;
    if (platform.AddHostObject(name, object, TestObject::EntryTable(), &oid) != oSUCCESS) {
        return oINVALID_OID;
    }
    // These calls are made as the new object, as it would make them itself. For "A" they give
    // A.Out.Rec.S on TEST_CONTROL and A.In.Rec.O on TEST_CONNECT.
    platform.Runtime().RunAs(oid, [&] {
        object.subject.SetReadyEntry(OServiceEntry{oid, TEST_READY});
        object.observer.SetNotify(OServiceEntry{oid, TEST_NOTIFY});
        object.RegisterServiceEntry(OServiceEntry{oid, TEST_CONTROL}, (std::string(name) + ".Out.Rec.S").c_str());
        object.RegisterServiceEntry(OServiceEntry{oid, TEST_CONNECT}, (std::string(name) + ".In.Rec.O").c_str());
    });
    return oid;
}

TestWorld::CountingCalls::CountingCalls(TestWorld& world) : table(world.platform.CallTable())
{
    counting = &world.counts;
    // Must be the platform's table and not the copy: the copy's three entries are the counted
    // functions, which would then call themselves without end.
    forwardTo = &world.platform.CallTable();
    table.EndMethod = CountedEndMethod;
    table.Reply = CountedReply;
    table.CleanUpServiceEntriesOf = CountedCleanUp;
}

TestWorld::CountingCalls::~CountingCalls()
{
    // The bound table is a member of this object and is about to go, so it is unbound first.
    BindSystemCalls(nullptr);
    counting = nullptr;
    forwardTo = nullptr;
}

// The counting table copies the platform's, so the platform has to be initialised before it.
TestWorld::TestWorld() : platform(HostSettings(), sink), countingCalls_(*this)
{
    TestObject* objects[] = {&a, &b, &c};
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        objects[i]->counts = &counts;
        AddTestObject(platform, names[i], *objects[i]);
    }
    // Bound after the objects are added, so that their start-up and registration calls are not
    // counted.
    BindSystemCalls(&countingCalls_.table);
    platform.Runtime().Events().Subscribe(*this);
}

TestWorld::~TestWorld() { platform.Runtime().Events().Unsubscribe(*this); }

// Builds the service names that AddTestObject registered: from A to B it joins A.Out.Rec.S to
// B.In.Rec.O.
OStatus TestWorld::Connect(TestObject& from, TestObject& to)
{
    const std::string subject = std::string(platform.Runtime().ObjectName(from.GetOID())) + ".Out.Rec.S";
    const std::string observer = std::string(platform.Runtime().ObjectName(to.GetOID())) + ".In.Rec.O";
    return platform.Services().Connect(subject.c_str(), observer.c_str());
}

void TestWorld::Send(OID sender, const OServiceEntry& target, const void* message, uint32_t size, void* reply,
                     uint32_t replySize)
{
    MessageRuntime& runtime = platform.Runtime();
    // Only the system path can bring back a reply. For any other sender the message is queued as
    // if that object had sent it, and the reply arguments are ignored.
    if (sender == oSYSTEM_OID) {
        runtime.Call(target, message, size, reply, replySize, nullptr);
    } else {
        runtime.RunAs(sender, [&] { runtime.Send(target, message, size); });
    }
    runtime.RunUntilIdle();
}

OStatus TestWorld::Queue(TestObject& from, int32_t tag)
{
    // Stays oFAIL unless the function given to RunAs really runs.
    OStatus status = oFAIL;
    platform.Runtime().RunAs(from.GetOID(), [&] { status = from.subject.SetData(&tag, sizeof tag); });
    return status;
}

OStatus TestWorld::Queue(TestObject& from, RCRegion* region)
{
    OStatus status = oFAIL;
    platform.Runtime().RunAs(from.GetOID(), [&] { status = from.subject.SetData(region); });
    return status;
}

OStatus TestWorld::Flush(TestObject& from)
{
    OStatus status = oFAIL;
    platform.Runtime().RunAs(from.GetOID(), [&] { status = from.subject.FlushToObservers(); });
    // Run after RunAs has returned, so the notifications and whatever they set off are delivered
    // before the caller looks at the results.
    platform.Runtime().RunUntilIdle();
    return status;
}

OStatus TestWorld::Announce(TestObject& to)
{
    OStatus status = oFAIL;
    platform.Runtime().RunAs(to.GetOID(), [&] { status = to.observer.AnnounceReady(); });
    platform.Runtime().RunUntilIdle();
    return status;
}

OStatus TestWorld::Retract(TestObject& to)
{
    OStatus status = oFAIL;
    platform.Runtime().RunAs(to.GetOID(), [&] { status = to.observer.RetractReady(); });
    platform.Runtime().RunUntilIdle();
    return status;
}

void TestWorld::FillQueue()
{
    // Messages of a type no entry takes: c's ready entry refuses them.
    OMessageHeader filler = {};
    filler.type = 100;
    // Nothing is delivered while this loop runs, so the queue only grows until Send refuses a
    // message. Drain empties it again.
    while (platform.Runtime().Send(Entry(c, TEST_READY), &filler, sizeof filler) == oSUCCESS) {}
}

void TestWorld::Drain() { platform.Runtime().RunUntilIdle(); }

RCRegion* TestWorld::NewRecord(int32_t tag)
{
    MemoryRegionID memID = 0;
    void* base = NewMemory(sizeof tag, &memID);
    memcpy(base, &tag, sizeof tag);
    // The region is exactly as long as the tag, which Notify reads back from the start of the
    // data.
    return new RCRegion(memID, 0, base, sizeof tag);
}

void* TestWorld::NewMemory(uint32_t size, MemoryRegionID* memID)
{
    void* base = nullptr;
    // Null when the memory is refused, whatever the call left in base.
    return platform.SharedMemory().NewSharedMemory(size, memID, &base) == oSUCCESS ? base : nullptr;
}

std::vector<int> TestWorld::LogLevels() const
{
    std::vector<int> levels;
    for (const CaptureLogSink::Line& line : sink.Lines()) levels.push_back(line.level);
    return levels;
}

void TestWorld::Delivering(int64_t, const OServiceEntry&, const void* message, uint32_t size)
{
    // Remembered for Delivered, which runs after the entry and checks the difference.
    endMethodsBefore_ = counts.endMethods;
    const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
    void* kept = nullptr;
    size_t keptSize = 0;
    if (header->type == oMSG_NOTIFY) {
        kept = &lastNotify;
        keptSize = sizeof lastNotify;
    } else if (header->type == oMSG_READY) {
        kept = &lastReady;
        keptSize = sizeof lastReady;
    }
    if (kept == nullptr) return;
    // Cleared first, so that a message shorter than the struct leaves zeros behind it and not the
    // end of the previous message; a longer one is cut to keptSize.
    memset(kept, 0, keptSize);
    memcpy(kept, message, size < keptSize ? size : keptSize);
}

void TestWorld::Delivered(int64_t, const OServiceEntry&)
{
    // If the count was 4 before the entry it must now be 5; both 4, never ended, and 6, ended
    // twice, are counted.
    if (counts.endMethods != endMethodsBefore_ + 1) ++entriesWithoutOneEndMethod;
}

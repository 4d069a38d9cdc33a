// Test objects, their entry functions and the world that starts them on a FakePlatform.
#include "tests/platform/TestObjects.h"

#include <string.h>

namespace {
const int WORLD_OBJECTS = 3;
const OID FIRST_OID = 11;

// Entry functions carry no context, so each object's entries are instantiated for its index.
TestObject* worldObjects[WORLD_OBJECTS];

template <int index>
TestObject& WorldObject()
{
    return *worldObjects[index];
}

template <int index>
OStatus Start(TestObject& object, OStartMessage& start)
{
    worldObjects[index] = &object;
    return StartObject(object, TestObjectEntries<WorldObject<index>>::Table(), &start);
}
}  // namespace

OStatus TestObject::Note(const OSystemEvent& event)
{
    if (numEvents < MAX_EVENTS) events[numEvents++] = event.Event();
    return eventStatus;
}

OStatus TestObject::OnDestroy(const OSystemEvent& event)
{
    if (platform != nullptr) {
        cleanUpsAtDestroy = platform->cleanUps;
        repliesAtDestroy = platform->replies;
    }
    return Note(event);
}

void TestObject::Saw(const ONotifyEvent& event, OStatus status)
{
    ++notifies;
    lastEvent = event;
    lastNotifyStatus = status;
    for (int i = 0; i < event.NumberOfRecords(); ++i) {
        const void* data = event.Data(i);
        if (data == nullptr) continue;
        memcpy(&lastTag, data, sizeof lastTag);
        ++tagsSeen;
        if (numTags < MAX_TAGS) tags[numTags++] = lastTag;
    }
}

TestWorld::TestWorld()
{
    TestObject* objects[WORLD_OBJECTS] = {&a, &b, &c};
    OStatus (*starts[WORLD_OBJECTS])(TestObject&, OStartMessage&) = {Start<0>, Start<1>, Start<2>};
    for (int i = 0; i < WORLD_OBJECTS; ++i) {
        TestObject& object = *objects[i];
        object.platform = &platform;
        OStartMessage start = {platform.Table(), FIRST_OID + i, oFAIL, 0, 0, 0};
        starts[i](object, start);
        object.subject.SetReadyEntry(Entry(object, TEST_READY));
        object.observer.SetNotify(Entry(object, TEST_NOTIFY));
    }
}

TestWorld::~TestWorld()
{
    for (TestObject*& object : worldObjects) object = nullptr;
}

FakePlatform::Handshake TestWorld::Connect(TestObject& from, TestObject& to, std::optional<int32_t> activateDepth)
{
    return platform.Connect(from.GetOID(), TEST_CONTROL, to.GetOID(), TEST_CONNECT, activateDepth);
}

OStatus TestWorld::Queue(TestObject& from, int32_t tag)
{
    OStatus status = oFAIL;
    platform.RunAs(from.GetOID(), [&] { status = from.subject.SetData(&tag, sizeof tag); });
    return status;
}

OStatus TestWorld::Queue(TestObject& from, RCRegion* region)
{
    OStatus status = oFAIL;
    platform.RunAs(from.GetOID(), [&] { status = from.subject.SetData(region); });
    return status;
}

OStatus TestWorld::Flush(TestObject& from)
{
    OStatus status = oFAIL;
    platform.RunAs(from.GetOID(), [&] { status = from.subject.FlushToObservers(); });
    platform.DeliverAll();
    return status;
}

OStatus TestWorld::Announce(TestObject& to)
{
    OStatus status = oFAIL;
    platform.RunAs(to.GetOID(), [&] { status = to.observer.AnnounceReady(); });
    platform.DeliverAll();
    return status;
}

OStatus TestWorld::Retract(TestObject& to)
{
    OStatus status = oFAIL;
    platform.RunAs(to.GetOID(), [&] { status = to.observer.RetractReady(); });
    platform.DeliverAll();
    return status;
}

RCRegion* TestWorld::NewRecord(int32_t tag)
{
    MemoryRegionID memID = 0;
    void* base = platform.NewMemory(sizeof tag, &memID);
    memcpy(base, &tag, sizeof tag);
    return new RCRegion(memID, 0, base, sizeof tag);
}

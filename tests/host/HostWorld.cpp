// Test objects started on a HostPlatform and reached through its current host object.
#include "tests/host/HostWorld.h"

#include <string>

namespace {

HostWorld* world = nullptr;

// The host platform knows which host object an entry runs for.
TestObject& CurrentObject()
{
    return *world->platform.CurrentHostObject<TestObject>();
}

}  // namespace

HostWorld::HostWorld() : platform(HostSettings(), sink)
{
    world = this;
    TestObject* objects[] = {&a, &b, &c};
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        TestObject& object = *objects[i];
        OID oid = oINVALID_OID;
        platform.AddHostObject(names[i], object, TestObjectEntries<CurrentObject>::Table(), &oid);
        platform.Runtime().RunAs(oid, [&] {
            object.subject.SetReadyEntry(OServiceEntry{oid, TEST_READY});
            object.observer.SetNotify(OServiceEntry{oid, TEST_NOTIFY});
            object.RegisterServiceEntry(OServiceEntry{oid, TEST_CONTROL}, (std::string(names[i]) + ".Out.Rec.S").c_str());
            object.RegisterServiceEntry(OServiceEntry{oid, TEST_CONNECT}, (std::string(names[i]) + ".In.Rec.O").c_str());
        });
    }
}

HostWorld::~HostWorld()
{
    world = nullptr;
}

void HostWorld::Run(TestObject& object, const std::function<void()>& action)
{
    platform.Runtime().RunAs(object.GetOID(), action);
    platform.Runtime().RunUntilIdle();
}

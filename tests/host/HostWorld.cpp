// Test objects started on a HostPlatform.
#include "tests/host/HostWorld.h"

// Three test objects share one platform; Run acts as one of them, then delivers every message that
// follows before returning.
HostWorld::HostWorld() : platform(HostSettings(), sink)
{
    AddTestObject(platform, "A", a);
    AddTestObject(platform, "B", b);
    AddTestObject(platform, "C", c);
}

void HostWorld::Run(TestObject& object, const std::function<void()>& action)
{
    platform.Runtime().RunAs(object.GetOID(), action);
    platform.Runtime().RunUntilIdle();
}

// The platform library's test objects run as host-side objects of a HostPlatform, with their
// services registered, for tests of the host runtime that need real endpoints.
#ifndef TESTS_HOST_HOSTWORLD_H
#define TESTS_HOST_HOSTWORLD_H

#include <functional>

#include "host/core/HostLog.h"
#include "host/os/HostPlatform.h"
#include "tests/platform/TestObjects.h"

// Three test objects a, b and c, named "A", "B" and "C", each with its two services (see
// AddTestObject).
class HostWorld {
public:
    HostWorld();

    CaptureLogSink sink;
    HostPlatform platform;
    TestObject a;
    TestObject b;
    TestObject c;

    // Runs `action` as code of `object`, then delivers what follows from it.
    void Run(TestObject& object, const std::function<void()>& action);
};

#endif

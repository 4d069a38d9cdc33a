// Tests of the primitive registry: which IDs reach a device, and which requests are refused
// before any device sees them.
#include <gtest/gtest.h>

#include <stdint.h>

#include <ostream>

#include "host/core/PrimitiveRegistry.h"

namespace {

// Counts the requests that reach it and answers each with its own status.
class CountingDevice : public PrimitiveDevice {
public:
    explicit CountingDevice(OStatus answer) : answer_(answer) {}
    OStatus Control(uint32_t, const void*, size_t, void*, size_t) override
    {
        ++requests;
        return answer_;
    }
    int requests = 0;

private:
    OStatus answer_;
};

// Two devices registered, only the first opened: its ID is 1, the second's would be 2.
struct Registered {
    Registered()
    {
        EXPECT_EQ(registry.Register("opened", opened), oSUCCESS);
        EXPECT_EQ(registry.Register("closed", closed), oSUCCESS);
        OPrimitiveID id = oINVALID_PRIMITIVE_ID;
        EXPECT_EQ(registry.OpenPrimitive("opened", &id), oSUCCESS);
        EXPECT_EQ(id, 1);
    }
    CountingDevice opened{oSUCCESS};
    CountingDevice closed{oSUCCESS};
    PrimitiveRegistry registry;
};

struct RequestCase {
    const char* name;
    OPrimitiveID id;
    bool withParameter;
    size_t parameterSize;
    bool withResult;
    size_t resultSize;
    OStatus status;
    bool reachesDevice;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RegistryRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RegistryRequests, ReachTheOpenedDeviceOnly)
{
    const RequestCase& c = GetParam();
    Registered fixture;
    uint32_t parameter = 7;
    uint32_t result = 0;
    const OStatus status =
        fixture.registry.ControlPrimitive(c.id, 1, c.withParameter ? &parameter : nullptr, c.parameterSize,
                                          c.withResult ? &result : nullptr, c.resultSize);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fixture.opened.requests, c.reachesDevice ? 1 : 0);
    EXPECT_EQ(fixture.closed.requests, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RegistryRequests,
    ::testing::Values(RequestCase{"Opened", 1, true, 4, true, 4, oSUCCESS, true},
                      RequestCase{"OpenedNoBuffers", 1, false, 0, false, 0, oSUCCESS, true},
                      RequestCase{"RegisteredNotOpened", 2, false, 0, false, 0, oNOT_FOUND, false},
                      RequestCase{"PastTheLast", 3, false, 0, false, 0, oNOT_FOUND, false},
                      RequestCase{"Zero", 0, false, 0, false, 0, oNOT_FOUND, false},
                      RequestCase{"Invalid", oINVALID_PRIMITIVE_ID, false, 0, false, 0, oNOT_FOUND, false},
                      RequestCase{"Lowest", INT32_MIN, false, 0, false, 0, oNOT_FOUND, false},
                      RequestCase{"Highest", INT32_MAX, false, 0, false, 0, oNOT_FOUND, false},
                      RequestCase{"NullParameterWithSize", 1, false, 4, false, 0, oPARAM_ERROR, false},
                      RequestCase{"NullResultWithSize", 1, false, 0, false, 4, oPARAM_ERROR, false}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(PrimitiveRegistry, DeviceOpenedLaterBecomesReachable)
{
    Registered fixture;
    EXPECT_EQ(fixture.registry.ControlPrimitive(2, 1, nullptr, 0, nullptr, 0), oNOT_FOUND);
    OPrimitiveID id = oINVALID_PRIMITIVE_ID;
    ASSERT_EQ(fixture.registry.OpenPrimitive("closed", &id), oSUCCESS);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(fixture.registry.ControlPrimitive(2, 1, nullptr, 0, nullptr, 0), oSUCCESS);
    EXPECT_EQ(fixture.closed.requests, 1);
    EXPECT_EQ(fixture.opened.requests, 0);
}

TEST(PrimitiveRegistry, DeviceAnswerIsPassedOn)
{
    CountingDevice refusing(oPARAM_ERROR);
    PrimitiveRegistry registry;
    ASSERT_EQ(registry.Register("refusing", refusing), oSUCCESS);
    OPrimitiveID id = oINVALID_PRIMITIVE_ID;
    ASSERT_EQ(registry.OpenPrimitive("refusing", &id), oSUCCESS);
    EXPECT_EQ(registry.ControlPrimitive(id, 1, nullptr, 0, nullptr, 0), oPARAM_ERROR);
    EXPECT_EQ(refusing.requests, 1);
}

}  // namespace

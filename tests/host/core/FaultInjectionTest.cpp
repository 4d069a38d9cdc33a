// Tests of fault injection: the text form of a rule, and OPENR calls through the host platform
// failing on their Nth call or on every call with the rule's status.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/core/FaultInjector.h"
#include "host/os/HostPlatform.h"
#include "platform/OPENR.h"

namespace {

// Checks the rule texts first, then what the rules do. Two tables drive ParseFaultRule: good texts
// must fill the call, the call number and the status, while bad ones must give a reason and leave
// the rule's call as it was. The Injection fixture then binds OPENR to its own platform, adds
// parsed rules to that platform's injector, and makes real calls to see which of them fail, what
// they leave in their outputs and what the platform counts.
struct GoodRule {
    const char* text;
    OPENRCall call;
    uint32_t nth;
    OStatus status;
};

// Each case is named by its rule's text.
void PrintTo(const GoodRule& rule, std::ostream* out) { *out << '"' << rule.text << '"'; }

class GoodRules : public ::testing::TestWithParam<GoodRule> {};

TEST_P(GoodRules, AreRead)
{
    // No row expects OPENR_CALL_COUNT or status 99, so a field the parser leaves unwritten shows.
    FaultRule rule = {OPENR_CALL_COUNT, 99, 99};
    std::string error;
    ASSERT_EQ(ParseFaultRule(GetParam().text, &rule, &error), oSUCCESS) << error;
    EXPECT_EQ(rule.call, GetParam().call);
    EXPECT_EQ(rule.nth, GetParam().nth);
    EXPECT_EQ(rule.status, GetParam().status);
}

// A part left out takes its default: without "@" the rule covers every call, without "=" the
// status is oFAIL. "FindDesignData@1=-7" sets both, giving call 1 and status -7. The numeric
// extremes check that neither number is cut short.
INSTANTIATE_TEST_SUITE_P(FaultInjector, GoodRules,
                         ::testing::Values(GoodRule{"OpenPrimitive", CALL_OPEN_PRIMITIVE, FAULT_EVERY_CALL, oFAIL},
                                           GoodRule{"NewSoundVectorData@3", CALL_NEW_SOUND_VECTOR_DATA, 3, oFAIL},
                                           GoodRule{"GetVolumeSwitch=4", CALL_GET_VOLUME_SWITCH, FAULT_EVERY_CALL, 4},
                                           GoodRule{"FindDesignData@1=-7", CALL_FIND_DESIGN_DATA, 1, -7},
                                           GoodRule{"ControlPrimitive@4294967295=2147483647", CALL_CONTROL_PRIMITIVE,
                                                    4294967295u, 2147483647},
                                           GoodRule{"GetRobotDesign=-2147483648", CALL_GET_ROBOT_DESIGN,
                                                    FAULT_EVERY_CALL, INT32_MIN}));

struct BadRule {
    const char* text;
    const char* error;  // a part of the message
};

void PrintTo(const BadRule& rule, std::ostream* out) { *out << '"' << rule.text << '"'; }

class BadRules : public ::testing::TestWithParam<BadRule> {};

TEST_P(BadRules, AreRefusedWithTheReason)
{
    // A valid call that no bad text names, so a partly stored result would show in the check
    // below.
    FaultRule rule = {CALL_SET_MOTOR_POWER, 5, 6};
    std::string error;
    EXPECT_EQ(ParseFaultRule(GetParam().text, &rule, &error), oPARAM_ERROR);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_EQ(rule.call, CALL_SET_MOTOR_POWER);  // left alone
}

// Names must match exactly, with no trimming or change of case. Call numbers run from 1 to
// 4294967295, so 0 and 4294967296 are both refused, and 2147483648 is one past the largest status.
// Each row may quote just a part of the message, since the test searches for it.
INSTANTIATE_TEST_SUITE_P(
    FaultInjector, BadRules,
    ::testing::Values(
        BadRule{"", "unknown call \"\""},
        BadRule{"Open", "unknown call \"Open\" in fault \"Open\"; known calls: OpenPrimitive, ControlPrimitive, "
                        "NewSoundVectorData, SetMotorPower, GetVolumeSwitch, FindDesignData, DeleteDesignData, "
                        "GetRobotDesign"},
        BadRule{"openprimitive", "unknown call"}, BadRule{" OpenPrimitive", "unknown call"},
        BadRule{"OpenPrimitive@", "bad call number \"\""}, BadRule{"OpenPrimitive@0", "bad call number \"0\""},
        BadRule{"OpenPrimitive@-1", "bad call number"}, BadRule{"OpenPrimitive@+1", "bad call number"},
        BadRule{"OpenPrimitive@2x", "bad call number \"2x\""}, BadRule{"OpenPrimitive@1@2", "bad call number"},
        BadRule{"OpenPrimitive@4294967296", "expected a whole number from 1"},
        BadRule{"OpenPrimitive=", "bad status \"\""}, BadRule{"OpenPrimitive=0", "expected a non-zero 32-bit number"},
        BadRule{"OpenPrimitive=abc", "bad status"}, BadRule{"OpenPrimitive=2147483648", "bad status"},
        BadRule{"OpenPrimitive@2=", "bad status"}));

// OPENR calls made as host code through the host platform's call table.
class Injection : public ::testing::Test {
protected:
    // OPENR's calls name no platform, so they reach the table bound here; the members are already
    // built when this body runs.
    Injection() { BindSystemCalls(&platform.CallTable()); }

    // Returns void because ASSERT_EQ requires it; a text that does not parse fails the test and
    // adds no rule.
    void Add(const char* text)
    {
        FaultRule rule;
        std::string error;
        ASSERT_EQ(ParseFaultRule(text, &rule, &error), oSUCCESS) << error;
        platform.Faults().Add(rule);
    }

    // Declared before the platform, which is given it at construction and is destroyed first.
    CaptureLogSink sink;
    HostPlatform platform{HostSettings(), sink};
};

TEST_F(Injection, NthCallFailsWithItsStatusAndTheOthersSucceed)
{
    Add("OpenPrimitive@2=9");
    const OStatus expected[] = {oSUCCESS, 9, oSUCCESS};
    for (OStatus status : expected) {
        OPrimitiveID id = 0;
        EXPECT_EQ(OPENR::OpenPrimitive(SPEAKER_LOCATOR_ERS7, &id), status);
        EXPECT_EQ(id, status == oSUCCESS ? 1 : oINVALID_PRIMITIVE_ID);
    }
    // The failed call counts too: two successes and one failure make 3.
    EXPECT_EQ(platform.Faults().Calls(CALL_OPEN_PRIMITIVE), 3u);
}

TEST_F(Injection, EveryCallFailsAndHasNoEffect)
{
    Add("SetMotorPower=3");
    Add("NewSoundVectorData");
    Add("FindDesignData=12");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(OPENR::SetMotorPower(1), 3);
        // Starts at 99 so that the 0 expected below proves the failing call cleared it.
        MemoryRegionID memID = 99;
        OSoundVectorData* record = nullptr;
        EXPECT_EQ(OPENR::NewSoundVectorData(1, 1024, &memID, &record), oFAIL);
        EXPECT_EQ(memID, 0);
        EXPECT_EQ(record, nullptr);
        const uint8_t* address = nullptr;
        size_t size = 0;
        EXPECT_EQ(OPENR::FindDesignData("TIVEN_SOUND", &memID, &address, &size), 12);
        EXPECT_EQ(address, nullptr);
    }
    // The power still reads -1 rather than the 1 passed above, so the failed calls never reached
    // the robot.
    EXPECT_EQ(platform.Robot().MotorPower(), -1);
    EXPECT_EQ(platform.SharedMemory().RegionsInUse(), 0);
    // A call with no rule is untouched.
    uint8_t position = 99;
    EXPECT_EQ(OPENR::GetVolumeSwitch(&position), oSUCCESS);
    EXPECT_EQ(position, 0);
}

TEST_F(Injection, FirstMatchingRuleWinsAndClearStartsTheCountAgain)
{
    // Call 1 misses the first rule, which waits for call 2, and gets 6 from the second. Call 2
    // matches both, and the one added earlier gives 5. Call 3 falls back to 6.
    Add("GetRobotDesign@2=5");
    Add("GetRobotDesign=6");
    char name[ROBOT_DESIGN_NAME_SIZE];
    EXPECT_EQ(OPENR::GetRobotDesign(name), 6);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(OPENR::GetRobotDesign(name), 5);
    EXPECT_EQ(OPENR::GetRobotDesign(name), 6);

    // Clear drops the rules as well as the counts: were "GetRobotDesign=6" still there, the last
    // call below would return 6 instead of succeeding.
    platform.Faults().Clear();
    EXPECT_EQ(platform.Faults().Calls(CALL_GET_ROBOT_DESIGN), 0u);
    Add("GetRobotDesign@1");
    EXPECT_EQ(OPENR::GetRobotDesign(name), oFAIL);
    EXPECT_EQ(OPENR::GetRobotDesign(name), oSUCCESS);
    EXPECT_STREQ(name, ROBOT_DESIGN_DEFAULT);
}

}  // namespace

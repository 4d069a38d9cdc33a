// Tests of what the platform library does around messaging: lifecycle dispatch, start-up, service
// registration, the OPENR services forwarded to the bound call table, and the system log.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/OPENR.h"
#include "platform/SystemLog.h"
#include "tests/platform/TestObjects.h"

namespace {

OSystemEventMessage SystemEventMessage(int32_t event)
{
    OSystemEventMessage message = {};
    message.header.type = oMSG_SYSTEM_EVENT;
    message.event = event;
    return message;
}

class Lifecycle : public ::testing::Test {
protected:
    // Sends `message` as the service manager to `selector` of a; the status a replied with.
    template <typename Message>
    OStatus Send(int32_t selector, const Message& message)
    {
        return w.platform.Call<OStatus>(TestWorld::Entry(w.a, selector), &message, sizeof message);
    }

    TestWorld w;
};

TEST_F(Lifecycle, EachEventRunsItsOperationAndRepliesWithItsStatus)
{
    const int32_t events[] = {oSYSTEM_EVENT_INIT, oSYSTEM_EVENT_START, oSYSTEM_EVENT_STOP, oSYSTEM_EVENT_DESTROY};
    w.a.eventStatus = 9;
    for (int32_t event : events) EXPECT_EQ(Send(event, SystemEventMessage(event)), 9);
    EXPECT_EQ(std::vector<int32_t>(w.a.events, w.a.events + w.a.numEvents),
              std::vector<int32_t>(std::begin(events), std::end(events)));
    EXPECT_EQ(w.platform.replies, 4);
    EXPECT_EQ(w.platform.entriesWithoutOneEndMethod, 0);
}

TEST_F(Lifecycle, DestroyRemovesTheServiceEntriesBetweenOperationAndReply)
{
    EXPECT_EQ(Send(oSYSTEM_EVENT_DESTROY, SystemEventMessage(oSYSTEM_EVENT_DESTROY)), oSUCCESS);
    EXPECT_EQ(w.a.cleanUpsAtDestroy, 0);
    EXPECT_EQ(w.platform.cleanUps, 1);
    EXPECT_EQ(w.platform.cleanedUp, w.a.GetOID());
    EXPECT_LT(w.platform.lastCleanUpAt, w.platform.lastReplyAt);
}

TEST_F(Lifecycle, AnotherMessageRunsNothingButIsAnswered)
{
    OSystemEventMessage unknown = SystemEventMessage(7);
    OSystemEventMessage wrongType = SystemEventMessage(oSYSTEM_EVENT_INIT);
    wrongType.header.type = oMSG_READY;
    EXPECT_EQ(Send(oSYSTEM_EVENT_INIT, unknown), oPARAM_ERROR);
    EXPECT_EQ(Send(oSYSTEM_EVENT_INIT, wrongType), oPARAM_ERROR);
    EXPECT_EQ(w.a.numEvents, 0);
    EXPECT_EQ(w.platform.replies, 2);
    EXPECT_EQ(w.platform.cleanUps, 0);
}

void NoEntry(void*) {}

TEST(StartObject, AssignsTheOIDAndPublishesThePairsBeforeTheEndPair)
{
    FakePlatform platform;
    TestObject object;
    EXPECT_EQ(object.GetOID(), oINVALID_OID);
    const OEntryPair table[] = {{0, NoEntry}, {7, NoEntry}, {3, NoEntry}, {oEND_OF_ENTRY_TABLE, NoEntry}, {9, NoEntry}};
    OStartMessage start = {platform.Table(), 21, oFAIL, 0, 0, 0};
    EXPECT_EQ(StartObject(object, table, &start), oSUCCESS);
    EXPECT_EQ(start.status, oSUCCESS);
    EXPECT_EQ(start.entryCount, 3);
    EXPECT_EQ(object.GetOID(), 21);
    EXPECT_EQ(platform.publishedTable, table);
    EXPECT_EQ(platform.publishedCount, 3);

    OStartMessage noTable = {platform.Table(), 22, oSUCCESS, 0, 0, 0};
    EXPECT_EQ(StartObject(object, nullptr, &noTable), oPARAM_ERROR);
    EXPECT_EQ(noTable.status, oPARAM_ERROR);
    EXPECT_EQ(StartObject(object, table, nullptr), oPARAM_ERROR);
}

// A table of another size or version is not the one the object was built against: the object
// answers which one it was, and neither binds nor calls the table it was given.
TEST(StartObject, RefusesACallTableOfAnotherSizeOrVersion)
{
    FakePlatform platform;
    const OEntryPair table[] = {{0, NoEntry}, {oEND_OF_ENTRY_TABLE, NoEntry}};
    const struct {
        uint32_t size;
        uint32_t version;
    } others[] = {{sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION + 1},
                  {sizeof(SystemCallTable) - 8, SYSTEM_CALL_TABLE_VERSION}};
    for (const auto& other : others) {
        SystemCallTable calls = *platform.Table();
        calls.size = other.size;
        calls.version = other.version;
        TestObject object;
        OStartMessage start = {&calls, 21, oSUCCESS, 0, 0, 0};
        EXPECT_EQ(StartObject(object, table, &start), oPARAM_ERROR);
        EXPECT_EQ(start.status, oPARAM_ERROR);
        EXPECT_EQ(start.tableSize, sizeof(SystemCallTable));
        EXPECT_EQ(start.tableVersion, SYSTEM_CALL_TABLE_VERSION);
        EXPECT_EQ(object.GetOID(), oINVALID_OID);
        EXPECT_EQ(BoundSystemCalls(), platform.Table());
        EXPECT_EQ(platform.publishedTable, nullptr);
    }
}

TEST(RegisterServiceEntry, ForwardsEntryAndName)
{
    TestWorld w;
    const OServiceEntry entry = TestWorld::Entry(w.a, TEST_CONTROL);
    EXPECT_EQ(w.a.RegisterServiceEntry(entry, "A.Out.Rec.S"), oSUCCESS);
    EXPECT_EQ(w.platform.registeredNames, std::vector<std::string>{"A.Out.Rec.S"});
    ASSERT_EQ(w.platform.registeredEntries.size(), 1u);
    EXPECT_TRUE(w.platform.registeredEntries[0] == entry);
}

// One OPENR service: a call of it, and whether its outputs hold what the platform answered (or,
// after a failure, the failure values the interface promises).
struct ServiceCase {
    const char* what;
    std::function<OStatus()> call;
    std::function<void(FakePlatform&)> expectAnswered;
    std::function<void()> expectFailureValues;
};

class Services : public ::testing::TestWithParam<int> {
public:
    static OPrimitiveID primitiveID;
    static MemoryRegionID memID;
    static OSoundVectorData* record;
    static const uint8_t* address;
    static size_t size;
    static uint8_t volume;
    static char name[ROBOT_DESIGN_NAME_SIZE];

    static std::vector<ServiceCase> Cases()
    {
        static const uint32_t level = 0x1234;
        return {
            {"OpenPrimitive", [] { return OPENR::OpenPrimitive("PRM:/s1-Speaker:S1", &primitiveID); },
             [](FakePlatform& p) {
                 EXPECT_EQ(p.openedLocator, "PRM:/s1-Speaker:S1");
                 EXPECT_EQ(primitiveID, FakePlatform::PRIMITIVE_ID);
             },
             [] { EXPECT_EQ(primitiveID, oINVALID_PRIMITIVE_ID); }},
            {"ControlPrimitive",
             [] {
                 return OPENR::ControlPrimitive(FakePlatform::PRIMITIVE_ID, oprmreqSPEAKER_SET_VOLUME, &level,
                                                sizeof level, nullptr, 0);
             },
             [](FakePlatform& p) {
                 EXPECT_EQ(p.controlRequest, oprmreqSPEAKER_SET_VOLUME);
                 EXPECT_EQ(p.controlParameter, (std::vector<uint8_t>{0x34, 0x12, 0, 0}));
                 EXPECT_EQ(p.controlResult, nullptr);
                 EXPECT_EQ(p.controlResultSize, 0u);
             },
             [] {}},
            {"NewSoundVectorData", [] { return OPENR::NewSoundVectorData(1, 256, &memID, &record); },
             [](FakePlatform&) {
                 EXPECT_NE(memID, 0);
                 ASSERT_NE(record, nullptr);
                 EXPECT_EQ(record->memID, memID);
             },
             [] {
                 EXPECT_EQ(memID, 0);
                 EXPECT_EQ(record, nullptr);
             }},
            {"SetMotorPower", [] { return OPENR::SetMotorPower(1); },
             [](FakePlatform& p) { EXPECT_EQ(p.motorPower, 1u); }, [] {}},
            {"GetVolumeSwitch", [] { return OPENR::GetVolumeSwitch(&volume); },
             [](FakePlatform&) { EXPECT_EQ(volume, FakePlatform::VOLUME_SWITCH); }, [] {}},
            {"FindDesignData", [] { return OPENR::FindDesignData("TIVEN_SOUND", &memID, &address, &size); },
             [](FakePlatform& p) {
                 EXPECT_EQ(p.designKey, "TIVEN_SOUND");
                 EXPECT_EQ(memID, FakePlatform::DESIGN_DATA_ID);
                 ASSERT_NE(address, nullptr);
                 EXPECT_EQ(size, 4u);
             },
             [] { EXPECT_EQ(address, nullptr); }},
            {"DeleteDesignData", [] { return OPENR::DeleteDesignData(FakePlatform::DESIGN_DATA_ID); },
             [](FakePlatform& p) { EXPECT_EQ(p.deletedDesignData, FakePlatform::DESIGN_DATA_ID); }, [] {}},
            {"GetRobotDesign", [] { return OPENR::GetRobotDesign(name); },
             [](FakePlatform&) { EXPECT_STREQ(name, "ERS-7"); }, [] { EXPECT_STREQ(name, ""); }},
        };
    }

protected:
    void SetUp() override
    {
        primitiveID = 99;
        memID = 99;
        record = reinterpret_cast<OSoundVectorData*>(&memID);
        address = &volume;
        size = 99;
        volume = 99;
        memcpy(name, "stale", 6);
    }
};

OPrimitiveID Services::primitiveID;
MemoryRegionID Services::memID;
OSoundVectorData* Services::record;
const uint8_t* Services::address;
size_t Services::size;
uint8_t Services::volume;
char Services::name[ROBOT_DESIGN_NAME_SIZE];

TEST_P(Services, ForwardTheirArgumentsToThePlatform)
{
    const ServiceCase service = Cases()[GetParam()];
    FakePlatform platform;
    EXPECT_EQ(service.call(), oSUCCESS);
    service.expectAnswered(platform);
}

TEST_P(Services, LeaveTheFailureValuesWhenThePlatformRefuses)
{
    const ServiceCase service = Cases()[GetParam()];
    FakePlatform platform;
    platform.serviceStatus = oNO_MEMORY;
    EXPECT_EQ(service.call(), oNO_MEMORY);
    service.expectFailureValues();
}

TEST_P(Services, FailWithNothingBound)
{
    const ServiceCase service = Cases()[GetParam()];
    EXPECT_EQ(service.call(), oFAIL);
    service.expectFailureValues();
}

INSTANTIATE_TEST_SUITE_P(OPENR, Services, ::testing::Range(0, 8), [](const ::testing::TestParamInfo<int>& info) {
    return std::string(Services::Cases()[info.param].what);
});

TEST(SystemLog, WritesOneFormattedLineAtItsLevel)
{
    FakePlatform platform;
    SystemLog(SYSTEMLOG_ERROR, "%s : %s %d", "Quavertell::OpenSpeaker()", "OPENR::OpenPrimitive() FAILED", 3);
    SystemLog(SYSTEMLOG_ERROR, "ends in a newline\n");
    SystemLog(2, "%s", std::string(SYSTEMLOG_LINE_MAX + 50, 'x').c_str());
    EXPECT_EQ(platform.log, (std::vector<std::string>{
                                "Quavertell::OpenSpeaker() : OPENR::OpenPrimitive() FAILED 3",
                                "ends in a newline",
                                std::string(SYSTEMLOG_LINE_MAX - 1, 'x'),
                            }));
    EXPECT_EQ(platform.logLevels, (std::vector<int>{SYSTEMLOG_ERROR, SYSTEMLOG_ERROR, 2}));
}

}  // namespace

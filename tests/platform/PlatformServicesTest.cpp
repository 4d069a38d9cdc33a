// Tests of what the platform library does around messaging, on the host core: lifecycle
// dispatch, start-up, service registration, the OPENR services forwarded to the bound call
// table, and the system log.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/OPENR.h"
#include "platform/SystemLog.h"
#include "tests/platform/TestObjects.h"

namespace {

// Drives the platform library through a host core inside the test process and checks both what
// reaches the core and what comes back. The lifecycle and given-entry tests start from a
// TestWorld, whose counting call table records replies, clean-ups and method ends; the OPENR and
// log tests use ServicePlatform, which binds its core's own table. The bound table is shared by
// the whole process, so a result depends on what was bound last. The service cases run against a
// working core, an injected fault, no binding and an empty table.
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
        return w.Deliver<OStatus>(oSYSTEM_OID, TestWorld::Entry(w.a, selector), &message, sizeof message);
    }

    // GoogleTest builds a new fixture for each test, so the counts and the recorded events do not
    // carry over.
    TestWorld w;
};

TEST_F(Lifecycle, EachEventRunsItsOperationAndRepliesWithItsStatus)
{
    const int32_t events[] = {oSYSTEM_EVENT_INIT, oSYSTEM_EVENT_START, oSYSTEM_EVENT_STOP, oSYSTEM_EVENT_DESTROY};
    // Note returns this value from each operation. A reply of 9 therefore shows that the
    // operation's own status came back and not a fixed oSUCCESS.
    w.a.eventStatus = 9;
    for (int32_t event : events) EXPECT_EQ(Send(event, SystemEventMessage(event)), 9);
    EXPECT_EQ(std::vector<int32_t>(w.a.events, w.a.events + w.a.numEvents),
              std::vector<int32_t>(std::begin(events), std::end(events)));
    EXPECT_EQ(w.counts.replies, 4);
    // The world compares the EndMethod count before and after each delivery, so an entry that
    // ended twice would show here as well as one that never ended.
    EXPECT_EQ(w.entriesWithoutOneEndMethod, 0);
}

TEST_F(Lifecycle, DestroyRemovesTheServiceEntriesBetweenOperationAndReply)
{
    EXPECT_EQ(Send(oSYSTEM_EVENT_DESTROY, SystemEventMessage(oSYSTEM_EVENT_DESTROY)), oSUCCESS);
    // OnDestroy copied the clean-up count while it ran; 0 there and 1 afterwards put the clean-up
    // after the operation.
    EXPECT_EQ(w.a.cleanUpsAtDestroy, 0);
    EXPECT_EQ(w.counts.cleanUps, 1);
    EXPECT_EQ(w.counts.cleanedUp, w.a.GetOID());
    // Both values are drawn from the one running call counter, so they can be compared. With the
    // clean-up as call 1 and the reply as call 2, the order holds.
    EXPECT_LT(w.counts.lastCleanUpAt, w.counts.lastReplyAt);
    for (const char* service : {"A.Out.Rec.S", "A.In.Rec.O"}) {
        EXPECT_EQ(w.platform.Services().FindService(service, nullptr), oNOT_FOUND) << service;
    }
    // The clean-up goes by OID, so another object's services must survive it.
    EXPECT_EQ(w.platform.Services().FindService("B.Out.Rec.S", nullptr), oSUCCESS);
}

TEST_F(Lifecycle, AnotherMessageRunsNothingButIsAnswered)
{
    // Two ways to be refused: an event number that is no lifecycle event under the right message
    // type, and a valid event under the wrong type. Both go to the init selector, so the message
    // alone is the reason.
    OSystemEventMessage unknown = SystemEventMessage(7);
    OSystemEventMessage wrongType = SystemEventMessage(oSYSTEM_EVENT_INIT);
    wrongType.header.type = oMSG_READY;
    EXPECT_EQ(Send(oSYSTEM_EVENT_INIT, unknown), oPARAM_ERROR);
    EXPECT_EQ(Send(oSYSTEM_EVENT_INIT, wrongType), oPARAM_ERROR);
    EXPECT_EQ(w.a.numEvents, 0);
    // A refusal still has to reply, once per message, so that the sender gets a status.
    EXPECT_EQ(w.counts.replies, 2);
    EXPECT_EQ(w.counts.cleanUps, 0);
}

// Entry functions are plain function pointers and cannot capture, so the count lives at namespace
// scope and the test resets it before use.
int entered = 0;
void Entered(void*)
{
    ++entered;
    EndMethod();
}

TEST(StartObject, AssignsTheOIDAndPublishesThePairsBeforeTheEndPair)
{
    CaptureLogSink sink;
    PlatformCore platform(HostSettings(), sink);
    MessageRuntime& runtime = platform.Runtime();
    const OID oid = runtime.AddObject("started");
    TestObject object;
    EXPECT_EQ(object.GetOID(), oINVALID_OID);
    // The selectors are deliberately out of order. The end pair is the fourth, so entryCount must
    // be 3 and the pair for 9 behind it must be ignored.
    const OEntryPair table[] = {{0, Entered}, {7, Entered}, {3, Entered}, {oEND_OF_ENTRY_TABLE, Entered}, {9, Entered}};
    // The status starts as oFAIL so that the oSUCCESS checked below must have been written by
    // StartObject.
    OStartMessage start = {&platform.CallTable(), oid, oFAIL, 0, 0, 0};
    EXPECT_EQ(StartObject(object, table, &start), oSUCCESS);
    EXPECT_EQ(start.status, oSUCCESS);
    EXPECT_EQ(start.entryCount, 3);
    EXPECT_EQ(object.GetOID(), oid);

    // Selector 7 was published; 9, after the end pair, was not.
    OMessageHeader message = {};
    message.type = 100;
    entered = 0;
    ASSERT_EQ(runtime.Send(OServiceEntry{oid, 7}, &message, sizeof message), oSUCCESS);
    // Sending succeeds even without an entry for 9, because the selector is looked up on delivery;
    // the message is dropped there and logged.
    ASSERT_EQ(runtime.Send(OServiceEntry{oid, 9}, &message, sizeof message), oSUCCESS);
    runtime.RunUntilIdle();
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(sink.Contains("has no entry for selector 9"));

    const OID other = runtime.AddObject("not started");
    // Here the status starts as oSUCCESS, the opposite of the result expected, so a status left
    // unwritten would fail the test.
    OStartMessage noTable = {&platform.CallTable(), other, oSUCCESS, 0, 0, 0};
    EXPECT_EQ(StartObject(object, nullptr, &noTable), oPARAM_ERROR);
    EXPECT_EQ(noTable.status, oPARAM_ERROR);
    EXPECT_FALSE(runtime.HasEntryTable(other));
    // With no start message there is nowhere to write a status, so the return value alone carries
    // the error.
    EXPECT_EQ(StartObject(object, table, nullptr), oPARAM_ERROR);
}

// A table of another size or version is not the one the object was built against: the object
// answers which one it was, and neither binds nor calls the table it was given.
TEST(StartObject, RefusesACallTableOfAnotherSizeOrVersion)
{
    CaptureLogSink sink;
    PlatformCore platform(HostSettings(), sink);
    // A good table is bound first, so that the BoundSystemCalls check below can tell that a
    // refused table did not take its place.
    BindSystemCalls(&platform.CallTable());
    const OID oid = platform.Runtime().AddObject("built against another table");
    const OEntryPair table[] = {{0, Entered}, {oEND_OF_ENTRY_TABLE, Entered}};
    // Each row is wrong in one respect: the first has the right size and the next version, the
    // second is 8 bytes short with the right version. A check that looked at one field alone would
    // let one of them through.
    const struct {
        uint32_t size;
        uint32_t version;
    } others[] = {{sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION + 1},
                  {sizeof(SystemCallTable) - 8, SYSTEM_CALL_TABLE_VERSION}};
    for (const auto& other : others) {
        // A copy of the working table, so its calls are all usable and just the size and version
        // give a reason to refuse it.
        SystemCallTable calls = platform.CallTable();
        calls.size = other.size;
        calls.version = other.version;
        TestObject object;
        OStartMessage start = {&calls, oid, oSUCCESS, 0, 0, 0};
        EXPECT_EQ(StartObject(object, table, &start), oPARAM_ERROR);
        EXPECT_EQ(start.status, oPARAM_ERROR);
        // The object reports its own size and version here, not the ones it was offered, so the
        // other side can tell what it expects.
        EXPECT_EQ(start.tableSize, sizeof(SystemCallTable));
        EXPECT_EQ(start.tableVersion, SYSTEM_CALL_TABLE_VERSION);
        EXPECT_EQ(object.GetOID(), oINVALID_OID);
        EXPECT_EQ(BoundSystemCalls(), &platform.CallTable());
        EXPECT_FALSE(platform.Runtime().HasEntryTable(oid));
    }
}

TEST(RegisterServiceEntry, ForwardsEntryAndName)
{
    TestWorld w;
    // TEST_CONTROL already serves A.Out.Rec.S, so this also shows that one selector may stand
    // behind two service names.
    const OServiceEntry entry = TestWorld::Entry(w.a, TEST_CONTROL);
    EXPECT_EQ(w.a.RegisterServiceEntry(entry, "A.Extra.Rec.S"), oSUCCESS);
    OServiceEntry found = {};
    ASSERT_EQ(w.platform.Services().FindService("A.Extra.Rec.S", &found), oSUCCESS);
    EXPECT_TRUE(found == entry);
}

// An entry the object gives the platform at init whose selector its own table lacks is named there
// and then, not when the first message to it is dropped; the entry is kept all the same.
struct EntryGiven {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* what;
    std::function<OStatus(TestObject&, const OServiceEntry&)> give;
    const char* use;  // as the log line names it
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in place of the raw
// bytes of the struct.
void PrintTo(const EntryGiven& given, std::ostream* out) { *out << given.what; }

class EntriesGiven : public ::testing::TestWithParam<EntryGiven> {};

TEST_P(EntriesGiven, NameTheObjectAndASelectorItsTableLacks)
{
    TestWorld w;
    const int32_t missing = 42;
    EXPECT_EQ(GetParam().give(w.a, TestWorld::Entry(w.a, missing)), oSUCCESS);
    // The whole log is compared, so this also requires that setting up the world logged nothing
    // and that the warning comes once.
    EXPECT_EQ(w.LogTexts(), std::vector<std::string>{"ServiceManager: object 1 (A): " + std::string(GetParam().use) +
                                                     " names selector 42, which is not in its entry table; messages "
                                                     "to it would be dropped"});

    // A selector of the table: nothing to say.
    TestWorld other;
    // A second world is used because the first one's log already holds the warning.
    EXPECT_EQ(GetParam().give(other.a, TestWorld::Entry(other.a, TEST_CONNECT)), oSUCCESS);
    EXPECT_TRUE(other.LogTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Platform, EntriesGiven,
    ::testing::Values(
        EntryGiven{"SetNotify", [](TestObject& o, const OServiceEntry& e) { return o.observer.SetNotify(e); },
                   "SetNotify"},
        EntryGiven{"SetReadyEntry", [](TestObject& o, const OServiceEntry& e) { return o.subject.SetReadyEntry(e); },
                   "SetReadyEntry"},
        EntryGiven{"RegisterServiceEntry",
                   [](TestObject& o, const OServiceEntry& e) { return o.RegisterServiceEntry(e, "A.Extra.Rec.O"); },
                   "service A.Extra.Rec.O"}),
    [](const ::testing::TestParamInfo<EntryGiven>& info) { return std::string(info.param.what); });

// Design data of one item, noting what is asked of it.
class OneItem : public DesignDataSource {
public:
    static constexpr MemoryRegionID ITEM_ID = 77;

    // Answers any key with the same item and notes the key, so a test can see what was asked for.
    OStatus FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size) override
    {
        // Static because its address is handed out and read after the call returns. It has no
        // terminator; the size of 4 says where it ends.
        static const uint8_t item[] = {'T', 'E', 'S', 'T'};
        foundKey = key;
        *memID = ITEM_ID;
        *address = item;
        *size = sizeof item;
        return oSUCCESS;
    }
    OStatus DeleteDesignData(MemoryRegionID memID) override
    {
        deleted = memID;
        return oSUCCESS;
    }

    // A copy, since the caller's key need not outlive the call.
    std::string foundKey;
    MemoryRegionID deleted = 0;
};

// The host core the OPENR services reach: its volume switch at 3 and one item of design data.
struct ServicePlatform {
    static HostSettings Settings()
    {
        HostSettings settings;
        settings.volumeSwitch = 3;
        return settings;
    }
    // Binds this core's table for the whole process, so the OPENR calls that follow reach this
    // core until something else is bound.
    ServicePlatform() : core(Settings(), sink)
    {
        core.SetDesignDataSource(&designData);
        BindSystemCalls(&core.CallTable());
    }

    // The sink and the design data are declared before the core that uses them, so they are built
    // before it and destroyed after it. Keep this order.
    CaptureLogSink sink;
    OneItem designData;
    PlatformCore core;
};

// One OPENR service: a call of it, and whether its outputs hold what the platform answered (or,
// after a failure, the failure values the interface promises).
struct ServiceCase {
    const char* what;
    OPENRCall service;  // where a fault makes the platform refuse
    // Takes no arguments: inputs are fixed in the lambda and outputs go to the static members of
    // Services, where the two checks read them.
    std::function<OStatus()> call;
    std::function<void(ServicePlatform&)> expectAnswered;
    // Empty for services that have no output to reset.
    std::function<void()> expectFailureValues;
};

void PrintTo(const ServiceCase& service, std::ostream* out) { *out << service.what; }

// The outputs are static because Cases() builds its lambdas before any fixture exists, so they
// have no object to refer to. The cases share them, and SetUp resets them before each test.
class Services : public ::testing::TestWithParam<ServiceCase> {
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
        // Static so that the lambdas can use it without a capture. Its bytes differ, so a reversed
        // byte order would read as 0x34120000 and fail the comparison.
        static const uint32_t level = 0x1234;
        return {
            {"OpenPrimitive", CALL_OPEN_PRIMITIVE,
             [] { return OPENR::OpenPrimitive(SPEAKER_LOCATOR_ERS7, &primitiveID); },
             [](ServicePlatform& p) {
                 // Opening the same locator directly on the core must give the same ID as the
                 // forwarded call did.
                 OPrimitiveID speaker = oINVALID_PRIMITIVE_ID;
                 ASSERT_EQ(p.core.Primitives().OpenPrimitive(SPEAKER_LOCATOR_ERS7, &speaker), oSUCCESS);
                 EXPECT_EQ(primitiveID, speaker);
             },
             [] { EXPECT_EQ(primitiveID, oINVALID_PRIMITIVE_ID); }},
            {"ControlPrimitive", CALL_CONTROL_PRIMITIVE,
             [] {
                 // The request needs an open speaker. The injected fault names the control call
                 // alone, so this open still succeeds in that test; with nothing bound it fails,
                 // its status is ignored, and the control call's own status is what counts.
                 OPENR::OpenPrimitive(SPEAKER_LOCATOR_ERS7, &primitiveID);
                 return OPENR::ControlPrimitive(primitiveID, oprmreqSPEAKER_SET_VOLUME, &level, sizeof level, nullptr,
                                                0);
             },
             [](ServicePlatform& p) {
                 const std::vector<SpeakerRequest>& requests = p.core.Speaker().Requests();
                 // Asserted, not expected, because the lines below index the first request.
                 ASSERT_EQ(requests.size(), 1u);
                 EXPECT_EQ(requests[0].request, oprmreqSPEAKER_SET_VOLUME);
                 // The parameter as the agent's CPU holds the number.
                 const std::vector<uint8_t> parameter = requests[0].Parameter();
                 ASSERT_EQ(parameter.size(), sizeof level);
                 uint32_t passed = 0;
                 memcpy(&passed, parameter.data(), sizeof passed);
                 EXPECT_EQ(passed, level);
                 EXPECT_EQ(p.core.Speaker().Volume(), level);
             },
             [] {}},
            {"NewSoundVectorData", CALL_NEW_SOUND_VECTOR_DATA,
             [] { return OPENR::NewSoundVectorData(1, 256, &memID, &record); },
             [](ServicePlatform&) {
                 EXPECT_NE(memID, 0);
                 ASSERT_NE(record, nullptr);
                 EXPECT_EQ(record->memID, memID);
             },
             [] {
                 EXPECT_EQ(memID, 0);
                 EXPECT_EQ(record, nullptr);
             }},
            {"SetMotorPower", CALL_SET_MOTOR_POWER, [] { return OPENR::SetMotorPower(1); },
             [](ServicePlatform& p) { EXPECT_EQ(p.core.Robot().MotorPower(), 1); }, [] {}},
            {"GetVolumeSwitch", CALL_GET_VOLUME_SWITCH, [] { return OPENR::GetVolumeSwitch(&volume); },
             [](ServicePlatform&) { EXPECT_EQ(volume, 3); }, [] {}},
            {"FindDesignData", CALL_FIND_DESIGN_DATA,
             [] { return OPENR::FindDesignData("TIVEN_SOUND", &memID, &address, &size); },
             [](ServicePlatform& p) {
                 EXPECT_EQ(p.designData.foundKey, "TIVEN_SOUND");
                 EXPECT_EQ(memID, OneItem::ITEM_ID);
                 ASSERT_NE(address, nullptr);
                 EXPECT_EQ(size, 4u);
             },
             [] { EXPECT_EQ(address, nullptr); }},
            {"DeleteDesignData", CALL_DELETE_DESIGN_DATA, [] { return OPENR::DeleteDesignData(OneItem::ITEM_ID); },
             [](ServicePlatform& p) { EXPECT_EQ(p.designData.deleted, OneItem::ITEM_ID); }, [] {}},
            {"GetRobotDesign", CALL_GET_ROBOT_DESIGN, [] { return OPENR::GetRobotDesign(name); },
             [](ServicePlatform&) { EXPECT_STREQ(name, "ERS-7"); }, [] { EXPECT_STREQ(name, ""); }},
        };
    }

protected:
    // Fills each output with a value that neither an answer nor a failure would leave, such as 99
    // against a volume of 3, so a check passes only if the service wrote the output.
    void SetUp() override
    {
        primitiveID = 99;
        memID = 99;
        // Just a non-null pointer to be overwritten; it must not be dereferenced as a record.
        record = reinterpret_cast<OSoundVectorData*>(&memID);
        address = &volume;
        size = 99;
        volume = 99;
        // Six bytes: the five letters and the terminator.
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
    const ServiceCase& service = GetParam();
    // Created after SetUp has spoilt the outputs and before the call, since its constructor does
    // the binding.
    ServicePlatform platform;
    EXPECT_EQ(service.call(), oSUCCESS);
    service.expectAnswered(platform);
}

TEST_P(Services, LeaveTheFailureValuesWhenThePlatformRefuses)
{
    const ServiceCase& service = GetParam();
    ServicePlatform platform;
    // oNO_MEMORY differs from the oFAIL of an unbound call, so it shows that the platform's own
    // status is passed through.
    platform.core.Faults().Add(FaultRule{service.service, FAULT_EVERY_CALL, oNO_MEMORY});
    EXPECT_EQ(service.call(), oNO_MEMORY);
    service.expectFailureValues();
}

TEST_P(Services, FailWithNothingBound)
{
    const ServiceCase& service = GetParam();
    // No platform is created here, so this holds only while no earlier test in the process leaves
    // a table bound.
    EXPECT_EQ(service.call(), oFAIL);
    service.expectFailureValues();
}

// A platform's table bound in place of another that has every call, and leaving them all out.
TEST_P(Services, FailWhereTheBoundTableLeavesTheCallOut)
{
    const ServiceCase& service = GetParam();
    ServicePlatform platform;
    // Zero initialisation leaves each function pointer null. Size, version and context are then
    // filled in, so that the missing calls are the one thing wrong with the table.
    SystemCallTable none = {};
    none.size = sizeof(SystemCallTable);
    none.version = SYSTEM_CALL_TABLE_VERSION;
    none.context = &platform.core;
    BindSystemCalls(&none);
    EXPECT_EQ(service.call(), oFAIL);
    service.expectFailureValues();
    // The table is a local variable, so it must not stay bound once the test returns.
    BindSystemCalls(nullptr);
}

INSTANTIATE_TEST_SUITE_P(OPENR, Services, ::testing::ValuesIn(Services::Cases()),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) {
                             return std::string(info.param.what);
                         });

TEST(SystemLog, WritesOneFormattedLineAtItsLevel)
{
    ServicePlatform platform;
    SystemLog(SYSTEMLOG_ERROR, "%s : %s %d", "Quavertell::OpenSpeaker()", "OPENR::OpenPrimitive() FAILED", 3);
    SystemLog(SYSTEMLOG_ERROR, "ends in a newline\n");
    // 50 characters more than SYSTEMLOG_LINE_MAX go in and SYSTEMLOG_LINE_MAX - 1 come out, the
    // last byte being kept for the terminator, so 51 are cut off.
    SystemLog(2, "%s", std::string(SYSTEMLOG_LINE_MAX + 50, 'x').c_str());
    EXPECT_EQ(platform.sink.Texts(), (std::vector<std::string>{
                                         "Quavertell::OpenSpeaker() : OPENR::OpenPrimitive() FAILED 3",
                                         "ends in a newline",
                                         std::string(SYSTEMLOG_LINE_MAX - 1, 'x'),
                                     }));
    std::vector<int> levels;
    for (const CaptureLogSink::Line& line : platform.sink.Lines()) levels.push_back(line.level);
    EXPECT_EQ(levels, (std::vector<int>{SYSTEMLOG_ERROR, SYSTEMLOG_ERROR, 2}));
}

}  // namespace

// Tests of how host objects' entry functions find their instance: each instance its own, and a
// wrong or missing instance refused with a log line instead of being used.
#include <gtest/gtest.h>

#include "host/core/PlatformCore.h"
#include "host/objects/HostObjectEntry.h"

namespace {

const int32_t SELECTOR_COUNT = 4;

struct CountMessage {
    OMessageHeader header;
};

// Two host object classes of the same shape: init and one entry that counts its messages.
template <int Kind>
class Counter : public OObject {
public:
    static const OEntryPair* EntryTable()
    {
        static const OEntryPair table[] = {
            {oSYSTEM_EVENT_INIT, LifecycleEntry<Counter>},
            {SELECTOR_COUNT, Entry<Counter, &Counter::Count>},
            {oEND_OF_ENTRY_TABLE, nullptr},
        };
        return table;
    }

    OStatus OnInit(const OSystemEvent&) override
    {
        ++inits;
        return oSUCCESS;
    }

    int inits = 0;
    int counted = 0;

private:
    void Count(void*) { ++counted; }
};
typedef Counter<0> Apples;
typedef Counter<1> Pears;

class HostObjectEntry : public ::testing::Test {
protected:
    HostObjectEntry() : core(HostSettings(), sink) {}

    // Sends init and one count message to `oid` and delivers them; the init's answer.
    OStatus InitAndCount(OID oid)
    {
        CountMessage message = {};
        message.header.type = 100;
        core.Runtime().Send(OServiceEntry{oid, SELECTOR_COUNT}, &message, sizeof message);
        OStatus answer = oFAIL;
        const OStatus status = core.Services().SendSystemEvent(oid, oSYSTEM_EVENT_INIT, &answer);
        core.Runtime().RunUntilIdle();
        EXPECT_FALSE(core.Runtime().IsBusy(oid)) << "the entry did not end its method";
        return status == oSUCCESS ? answer : status;
    }

    CaptureLogSink sink;
    PlatformCore core;
};

TEST_F(HostObjectEntry, EachInstanceOfAClassGetsItsOwnMessages)
{
    Apples first;
    Apples second;
    OID firstOID = oINVALID_OID;
    OID secondOID = oINVALID_OID;
    ASSERT_EQ(core.AddHostObject("first", first, Apples::EntryTable(), &firstOID), oSUCCESS);
    ASSERT_EQ(core.AddHostObject("second", second, Apples::EntryTable(), &secondOID), oSUCCESS);

    EXPECT_EQ(InitAndCount(secondOID), oSUCCESS);
    EXPECT_EQ(second.inits, 1);
    EXPECT_EQ(second.counted, 1);
    EXPECT_EQ(first.inits, 0);
    EXPECT_EQ(first.counted, 0);
    EXPECT_TRUE(sink.Lines().empty());
}

// An object whose entries expect another class than it was added as, or that is no host object
// at all: its messages are dropped and logged, its events unanswered, its method still ended.
TEST_F(HostObjectEntry, AWrongOrMissingInstanceIsRefusedAndLogged)
{
    Pears pears;
    OID pearsOID = oINVALID_OID;
    ASSERT_EQ(core.AddHostObject("pears", pears, Apples::EntryTable(), &pearsOID), oSUCCESS);
    EXPECT_EQ(InitAndCount(pearsOID), oFAIL);
    EXPECT_EQ(pears.inits, 0);
    EXPECT_EQ(pears.counted, 0);
    EXPECT_TRUE(sink.Contains("object 1 (pears) is a host object of another class than its entry expects"));
    EXPECT_TRUE(sink.Contains("object 1 (pears) did not answer the init event"));

    sink.Clear();
    const OID stranger = core.Runtime().AddObject("stranger");
    ASSERT_EQ(core.Runtime().PublishEntryTable(stranger, Apples::EntryTable(), 2), oSUCCESS);
    EXPECT_EQ(InitAndCount(stranger), oFAIL);
    EXPECT_TRUE(sink.Contains("object 2 (stranger) is not a host object"));
}

TEST_F(HostObjectEntry, NoInstanceWithoutAHostPlatformBound)
{
    Apples apples;
    OID oid = oINVALID_OID;
    ASSERT_EQ(core.AddHostObject("apples", apples, Apples::EntryTable(), &oid), oSUCCESS);
    core.Runtime().RunAs(oid, [&] { EXPECT_EQ(RunningHostObject<Apples>(), &apples); });

    // A table that is not a host platform's, then none.
    const SystemCallTable other = {};
    BindSystemCalls(&other);
    core.Runtime().RunAs(oid, [&] { EXPECT_EQ(RunningHostObject<Apples>(), nullptr); });
    BindSystemCalls(nullptr);
    core.Runtime().RunAs(oid, [&] { EXPECT_EQ(RunningHostObject<Apples>(), nullptr); });
}

}  // namespace

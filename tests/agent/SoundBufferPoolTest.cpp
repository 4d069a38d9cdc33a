// The agent's pool of sound buffers, with the agent class linked into the test and run as a
// host object: the buffers as init makes them, and which one FindFreeBuffer picks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/Quavertell.h"
#include "agent/QuavertellEntries.h"
#include "host/os/HostPlatform.h"

namespace {

Quavertell* agentUnderTest;  // the instance the entry functions reach
Quavertell& AgentUnderTest() { return *agentUnderTest; }

void NoStartRoutine(void*) {}

// An agent initialised on a host platform whose NewSoundVectorData calls fail as `faults` say.
class InitialisedAgent {
public:
    explicit InitialisedAgent(const std::vector<FaultRule>& faults) : platform(HostSettings(), log)
    {
        agentUnderTest = &agent;
        for (const FaultRule& fault : faults) platform.Faults().Add(fault);
        static const QuavertellEntryTable table = QuavertellEntries<AgentUnderTest>::Table(NoStartRoutine);
        OID oid = oINVALID_OID;
        EXPECT_EQ(platform.AddHostObject("Quavertell", agent, table.pairs, &oid), oSUCCESS);
        OStatus answer = oFAIL;
        EXPECT_EQ(platform.Services().SendSystemEvent(oid, oSYSTEM_EVENT_INIT, &answer), oSUCCESS);
        EXPECT_EQ(answer, oSUCCESS);
    }

    // Marks the buffers in `slots` as held by a receiver, the way a queued record holds them.
    void Hold(const std::vector<int>& slots)
    {
        for (int slot : slots) agent.SoundBuffer(slot)->AddReference();
    }

    // The slot of the buffer FindFreeBuffer returns, or -1 for null.
    int FreeSlot()
    {
        RCRegion* free = agent.FindFreeBuffer();
        for (int slot = 0; slot < SOUND_BUFFER_COUNT; ++slot) {
            if (free != nullptr && agent.SoundBuffer(slot) == free) return slot;
        }
        return free == nullptr ? -1 : -2;  // -2: a buffer of no slot
    }

    CaptureLogSink log;
    HostPlatform platform;
    Quavertell agent;
};

// Every buffer that init makes is a one-block record for the opened speaker, in its own slot,
// held only by the agent; slots after a failed allocation stay empty.
TEST(AgentSoundBuffers, InitFillsTheFirstSlotsWithFreshRecords)
{
    struct Case {
        std::vector<FaultRule> faults;
        int made;
    };
    const Case cases[] = {
        {{}, 4},
        {{{CALL_NEW_SOUND_VECTOR_DATA, 3, oNO_MEMORY}}, 2},
        {{{CALL_NEW_SOUND_VECTOR_DATA, 1, oNO_MEMORY}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.made) + " made");
        InitialisedAgent run(c.faults);
        for (int slot = 0; slot < SOUND_BUFFER_COUNT; ++slot) {
            RCRegion* buffer = run.agent.SoundBuffer(slot);
            if (slot >= c.made) {
                EXPECT_EQ(buffer, nullptr) << "slot " << slot;
                continue;
            }
            ASSERT_NE(buffer, nullptr) << "slot " << slot;
            const OSoundVectorData* record = reinterpret_cast<OSoundVectorData*>(buffer->Base());
            EXPECT_EQ(buffer->NumberOfReference(), 1);
            EXPECT_EQ(buffer->MemID(), record->memID);
            EXPECT_EQ(buffer->Offset(), record->offset);
            EXPECT_EQ(buffer->Size(), record->totalSize);
            EXPECT_EQ(record->numBlocks, 1u);
            EXPECT_EQ(record->handoffWord, -1);
            EXPECT_EQ(record->info[0].dataType, odataSOUND_VECTOR);
            EXPECT_EQ(record->info[0].primitiveID, 1);  // the host's speaker, the first primitive
            EXPECT_EQ(record->info[0].dataSize, SOUND_BUFFER_SIZE);
            EXPECT_EQ(record->info[0].maxDataSize, SOUND_BUFFER_SIZE);
        }
        for (int slot = 0; slot + 1 < c.made; ++slot) {
            EXPECT_NE(run.agent.SoundBuffer(slot)->Base(), run.agent.SoundBuffer(slot + 1)->Base());
        }
    }
}

// FindFreeBuffer gives the lowest-numbered buffer that no receiver holds, passing over empty
// slots, and null when none qualifies.
TEST(AgentSoundBuffers, FindFreeBufferTakesTheLowestUnheldSlot)
{
    const std::vector<FaultRule> twoBuffers = {{CALL_NEW_SOUND_VECTOR_DATA, 3, oNO_MEMORY}};
    const std::vector<FaultRule> noBuffer = {{CALL_NEW_SOUND_VECTOR_DATA, 1, oNO_MEMORY}};
    struct Case {
        std::vector<FaultRule> faults;
        std::vector<int> held;
        int free;
    };
    const Case cases[] = {
        {{}, {}, 0},
        {{}, {0}, 1},
        {{}, {0, 2}, 1},
        {{}, {0, 1, 2}, 3},
        {{}, {0, 1, 2, 3}, -1},
        {twoBuffers, {0}, 1},
        {twoBuffers, {0, 1}, -1},
        {noBuffer, {}, -1},
    };
    for (const Case& c : cases) {
        std::string held;
        for (int slot : c.held) held += std::to_string(slot) + " ";
        SCOPED_TRACE("held: " + held + (c.faults.empty() ? "" : "(fewer buffers)"));
        InitialisedAgent run(c.faults);
        run.Hold(c.held);
        EXPECT_EQ(run.FreeSlot(), c.free);
    }
}

}  // namespace

// The agent's object image run on the host platform: its services and lifecycle, the sound
// archive's design data, and the result records the controller receives.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent/SoundBuffer.h"
#include "tests/agent/AgentRun.h"

namespace {

const OStatus INJECTED = -21;  // what a failing call answers in these tests

void ExpectServicesRegistered(AgentRun& run)
{
    for (int i = 0; i < 3; ++i) {
        OServiceEntry entry = {};
        ASSERT_EQ(run.FindAgentService(i, &entry), oSUCCESS) << AGENT_SERVICES[i].name;
        EXPECT_EQ(entry.oid, run.session.AgentOID()) << AGENT_SERVICES[i].name;
        EXPECT_EQ(entry.selector, AGENT_SERVICES[i].selector) << AGENT_SERVICES[i].name;
    }
}

// Init answers success and registers all three services whatever part of the set-up fails;
// start then asserts ready to the controller on the Command connection, once.
TEST(AgentLifecycle, InitRegistersTheServicesWhateverFailsAndStartAssertsReady)
{
    struct Case {
        const char* name;
        bool archive;
        std::vector<FaultRule> faults;
    };
    const Case cases[] = {
        {"all well", true, {}},
        {"no speaker", true, {{CALL_OPEN_PRIMITIVE, FAULT_EVERY_CALL, INJECTED}}},
        {"no sound buffers", true, {{CALL_NEW_SOUND_VECTOR_DATA, 1, INJECTED}}},
        {"no archive", false, {}},
        {"nothing at all",
         false,
         {{CALL_GET_ROBOT_DESIGN, FAULT_EVERY_CALL, INJECTED},
          {CALL_OPEN_PRIMITIVE, FAULT_EVERY_CALL, INJECTED},
          {CALL_NEW_SOUND_VECTOR_DATA, FAULT_EVERY_CALL, INJECTED},
          {CALL_CONTROL_PRIMITIVE, FAULT_EVERY_CALL, INJECTED},
          {CALL_SET_MOTOR_POWER, FAULT_EVERY_CALL, INJECTED},
          {CALL_GET_VOLUME_SWITCH, FAULT_EVERY_CALL, INJECTED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(c.archive ? archive.Path() : "");
        settings.faults = c.faults;
        AgentRun run(settings);
        // Start fails when any object answers init or start with anything but success.
        ASSERT_EQ(run.session.Start(), oSUCCESS);
        run.RunIdle();

        ExpectServicesRegistered(run);
        const HostController& controller = run.session.Controller();
        EXPECT_EQ(controller.ReadyAsserts(), 1);
        EXPECT_EQ(controller.ReadyDeasserts(), 0);
        EXPECT_TRUE(controller.AgentReady());
    }
}

// Stop retracts ready (the controller sees a deassert) and drops what is still queued for the
// controller: a result waiting for the controller's assert never reaches it.
TEST(AgentLifecycle, StopDropsQueuedDataAndRetractsReady)
{
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "running");
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(archive.Path());
        settings.controller.assertResultReady = false;
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);
        run.session.SendCommand(3, SOUND_8BIT, 0);  // refused at once, the result queued
        run.RunIdle();
        ASSERT_TRUE(run.Results().empty());

        if (stop) {
            ASSERT_EQ(run.session.Stop(), oSUCCESS);
        }
        run.AssertResultReady();

        EXPECT_EQ(run.session.Controller().ReadyDeasserts(), stop ? 1 : 0);
        EXPECT_EQ(run.Results().size(), stop ? 0u : 1u);
    }
}

// Destroy gives back the design data that hold the archive, and only those, and the platform
// then removes the agent's service entries. Without an archive the give-back names no item of
// the store, and destroy still answers success.
TEST(AgentLifecycle, DestroyGivesTheArchiveBackAndTheServicesGo)
{
    for (bool withArchive : {true, false}) {
        SCOPED_TRACE(withArchive ? "with archive" : "no archive");
        TempFile archive(StandardArchive());
        AgentRun run(AgentSettings(withArchive ? archive.Path() : ""));
        DesignDataStore& designData = run.session.Platform().DesignData();

        // An item mapped by someone else, first, so it has the store's first ID.
        const char* const otherKey = "QUAVERTELL_TEST_OTHER";
        ASSERT_EQ(designData.AddFile(otherKey, archive.Path().c_str()), oSUCCESS);
        MemoryRegionID otherID = 0;
        const uint8_t* otherAddress = nullptr;
        size_t otherSize = 0;
        ASSERT_EQ(designData.FindDesignData(otherKey, &otherID, &otherAddress, &otherSize), oSUCCESS);

        ASSERT_EQ(run.session.Start(), oSUCCESS);
        EXPECT_EQ(designData.MappingsInUse(), withArchive ? 2 : 1);

        ASSERT_EQ(run.session.Destroy(), oSUCCESS);
        EXPECT_EQ(run.session.Platform().Faults().Calls(CALL_DELETE_DESIGN_DATA), 1u);
        EXPECT_EQ(designData.MappingsInUse(), 1);
        EXPECT_EQ(designData.DeleteDesignData(otherID), oSUCCESS) << "the other item was given back";
        for (int i = 0; i < 3; ++i) {
            OServiceEntry entry = {};
            EXPECT_EQ(run.FindAgentService(i, &entry), oNOT_FOUND) << AGENT_SERVICES[i].name;
        }
    }
}

// The agent's sound buffers and the result records it queued go when its image is unloaded,
// also in the middle of a sound; the other objects' records stay theirs.
TEST(AgentLifecycle, UnloadingTheImageGivesBackTheAgentsSharedMemory)
{
    TempFile archive(StandardArchive());
    PlaySettings settings = AgentSettings(archive.Path());
    settings.controller.assertResultReady = false;  // results wait in the agent's queue
    AgentRun run(settings);
    ASSERT_EQ(run.session.Start(), oSUCCESS);
    run.session.SendCommand(AGENT_ID_SOUND, SOUND_8BIT, 0);
    run.session.RunUntil([&] { return run.session.Speaker().QueuedPieces() > 0; }, RUN_DEADLINE);
    SharedMemoryStore& memory = run.session.Platform().SharedMemory();
    const int inUse = memory.RegionsInUse();
    ASSERT_GE(inUse, SOUND_BUFFER_COUNT);

    ASSERT_EQ(run.session.Destroy(), oSUCCESS);
    ASSERT_EQ(run.session.Platform().Loader().Unload(run.session.AgentOID()), oSUCCESS);
    EXPECT_EQ(memory.RegionsInUse(), 0);
}

// Without its design data the agent logs the failed lookup, exactly, and keeps running: every
// command it is ready for is answered STATUS_INVALID_COMMAND and ready comes back each time.
TEST(AgentDesignData, MissingArchiveIsLoggedAndEveryCommandIsInvalid)
{
    struct Case {
        const char* name;
        bool archiveFile;
        std::vector<FaultRule> faults;
        OStatus status;
    };
    const Case cases[] = {
        {"no such design data", false, {}, oNOT_FOUND},
        {"lookup refused", true, {{CALL_FIND_DESIGN_DATA, 1, INJECTED}}, INJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile archive(StandardArchive());
        PlaySettings settings = AgentSettings(c.archiveFile ? archive.Path() : "");
        settings.faults = c.faults;
        AgentRun run(settings);
        ASSERT_EQ(run.session.Start(), oSUCCESS);

        const Lines expected = {"Quavertell::LoadODA() : OPENR::FindDesignData() FAILED " + std::to_string(c.status)};
        EXPECT_EQ(run.AgentLines(), expected);
        EXPECT_EQ(run.session.Platform().DesignData().MappingsInUse(), 0);

        ASSERT_TRUE(run.session.PlayAll(AGENT_ID_SOUND, {SOUND_8BIT, SOUND_16BIT}, 0, RUN_DEADLINE));
        const std::vector<TivenAgentResult> results = {
            {AGENT_ID_SOUND, SOUND_8BIT, STATUS_INVALID_COMMAND, 0},
            {AGENT_ID_SOUND, SOUND_16BIT, STATUS_INVALID_COMMAND, 0},
        };
        EXPECT_EQ(run.Results(), results);
        run.RunIdle();  // the ready that follows the last result
        EXPECT_EQ(run.session.Controller().ReadyAsserts(), 3);
        EXPECT_EQ(run.session.Driver().Notifications(), 0);
        EXPECT_EQ(run.AgentLines(), expected);
    }
}

// Each answer is one 16-byte record on the Result connection: agentID, soundIndex and status
// as 32-bit words in the CPU's byte order, then a reserved word of 0.
TEST(AgentResults, EachAnswerIsOneSixteenByteRecord)
{
    struct Case {
        const char* name;
        TivenAgentCommand command;
        int32_t words[4];
    };
    const Case cases[] = {
        {"wrong agent", {3, SOUND_16BIT, 0}, {3, 1, 4, 0}},
        {"negative index", {AGENT_ID_SOUND, -1, 0}, {2, -1, 4, 0}},
        {"completed", {AGENT_ID_SOUND, SOUND_16BIT, 0x1234}, {2, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile archive(StandardArchive());
        AgentRun run(AgentSettings(archive.Path()));
        ASSERT_EQ(run.session.Start(), oSUCCESS);
        ASSERT_TRUE(run.session.PlayAll(c.command.agentID, {c.command.soundIndex}, c.command.bufferTag, RUN_DEADLINE));

        const std::vector<ReceivedResult>& received = run.session.Controller().Results();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].size, 16u);
        int32_t words[4];
        static_assert(sizeof words == 16, "a result is four words");
        memcpy(words, &received[0].result, sizeof words);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], c.words[i]) << "word " << i;
    }
}

// The controller's Result queue holds one result: a STATUS_BUSY and then the playing sound's
// STATUS_COMPLETED, both queued while the controller has not asserted ready, leave only the
// completion for its next assert.
TEST(AgentResults, OnlyTheLaterOfTwoQueuedResultsReachesTheController)
{
    TempFile archive(StandardArchive());
    PlaySettings settings = AgentSettings(archive.Path());
    settings.controller.assertResultReady = false;
    settings.controller.waitForResult = false;  // the second command comes while the first plays
    AgentRun run(settings);
    ASSERT_EQ(run.session.Start(), oSUCCESS);
    run.session.SendCommand(AGENT_ID_SOUND, SOUND_8BIT, 0);
    run.session.SendCommand(AGENT_ID_SOUND, SOUND_16BIT, 0);
    run.RunIdle();
    ASSERT_EQ(run.session.Controller().CommandsSent(), 2);
    ASSERT_EQ(run.session.Driver().RecordsAccepted(), SOUND_8BIT_PIECES);  // the first sound played
    ASSERT_TRUE(run.Results().empty());

    run.AssertResultReady();
    const std::vector<TivenAgentResult> results = {
        {AGENT_ID_SOUND, SOUND_8BIT, STATUS_COMPLETED, 0},
    };
    EXPECT_EQ(run.Results(), results);
}

}  // namespace

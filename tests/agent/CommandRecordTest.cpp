// Command records of any size sent to the real image by a controller of the test's own (the host
// controller only ever sends whole commands): a record too short to hold a command is not read.
#include <gtest/gtest.h>

#include <string>

#include "host/objects/HostObjectEntry.h"
#include "platform/OSubject.h"
#include "platform/ObjectDeclaration.h"
#include "tests/agent/AgentRun.h"

namespace {

constexpr const char* RAW_SENDER_SERVICE = "RawSender.Command.TivenAgentCommand.S";

// A controller whose Command subject sends whatever bytes it is given.
class RawSender : public OObject {
public:
    static const OEntryPair* EntryTable()
    {
        static constexpr OEntryPair ENTRIES[] = {
            {oSYSTEM_EVENT_INIT, LifecycleEntry<RawSender>},
            {oSYSTEM_EVENT_START, LifecycleEntry<RawSender>},
            {oSYSTEM_EVENT_STOP, LifecycleEntry<RawSender>},
            {oSYSTEM_EVENT_DESTROY, LifecycleEntry<RawSender>},
            {SELECTOR_CONTROL, Entry<RawSender, &RawSender::Control>},
            {SELECTOR_READY, Entry<RawSender, &RawSender::Ready>},
        };
        CHECK_ENTRY_TABLE(ENTRIES);
        CHECK_SERVICES(SERVICES, ENTRIES);
        static constexpr auto TABLE = MakeEntryTable(ENTRIES, nullptr);
        return TABLE.pairs;
    }

    OStatus OnInit(const OSystemEvent&) override
    {
        subject.SetReadyEntry(OServiceEntry{GetOID(), SELECTOR_READY});
        return RegisterServices(*this, SERVICES);
    }

    void Send(const void* bytes, size_t size)
    {
        subject.SetData(bytes, size);
        subject.FlushToObservers();
    }

    OSubject subject;
    int readyAsserts = 0;  // ready messages from the agent that asserted

private:
    static constexpr int32_t SELECTOR_CONTROL = 4;
    static constexpr int32_t SELECTOR_READY = 5;
    static constexpr ObjectService SERVICES[] = {{RAW_SENDER_SERVICE, SELECTOR_CONTROL}};

    void Control(void* message) { subject.ControlHandler(message, nullptr); }
    void Ready(void* message)
    {
        subject.ReadyHandler(message);
        if (OReadyEvent(0, message).IsAssert()) ++readyAsserts;
    }
};

fixtures::Bytes Text(const std::string& text) { return fixtures::Bytes(text.begin(), text.end()); }

TEST(CommandRecords, ARecordShorterThanACommandIsNotReadAndReadyComesBack)
{
    TempFile archive(StandardArchive());
    TempFile table(Text("Quavertell.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n"
                        "Quavertell.Result.TivenAgentResult.S HostController.Result.TivenAgentResult.O\n"
                        "RawSender.Command.TivenAgentCommand.S Quavertell.Command.TivenAgentCommand.O\n"));
    PlaySettings settings = AgentSettings(archive.Path());
    settings.connectionTablePath = table.Path();
    AgentRun run(settings);
    RawSender sender;
    OID senderOID = oINVALID_OID;
    ASSERT_EQ(run.session.Platform().AddHostObject("RawSender", sender, RawSender::EntryTable(), &senderOID), oSUCCESS);
    ASSERT_EQ(run.session.Start(), oSUCCESS);
    run.RunIdle();
    ASSERT_EQ(sender.readyAsserts, 1);

    auto send = [&](const TivenAgentCommand& command, size_t size) {
        run.session.Platform().Runtime().RunAs(senderOID, [&] { sender.Send(&command, size); });
        run.RunIdle();
    };
    const TivenAgentCommand play = {AGENT_ID_SOUND, SOUND_16BIT, 0};

    // Eight bytes would make agentID and soundIndex a playable command; the tag is not there.
    send(play, 8);
    EXPECT_TRUE(run.Results().empty());
    EXPECT_EQ(sender.readyAsserts, 2);
    EXPECT_EQ(run.session.Speaker().SoundType(), 0u) << "nothing was played";
    EXPECT_TRUE(run.AgentLines().empty());

    // A whole command still plays.
    send(play, sizeof(play));
    const std::vector<TivenAgentResult> completed = {{AGENT_ID_SOUND, SOUND_16BIT, STATUS_COMPLETED, 0}};
    EXPECT_EQ(run.Results(), completed);
    EXPECT_EQ(sender.readyAsserts, 3);
}

}  // namespace

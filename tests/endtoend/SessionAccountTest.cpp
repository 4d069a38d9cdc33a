// The account of a session on the virtual clock: the real image with the host speaker and
// controller, and what the session's events say of each command, result, piece and record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/objects/PlaySession.h"
#include "tests/agent/AgentRun.h"
#include "tests/host/EventCapture.h"

namespace {

const int32_t NO_SUCH_SOUND = 9;

class SessionAccount : public testing::Test {
protected:
    SessionAccount() : archive_(StandardArchive())
    {
        PlaySettings settings = AgentSettings(archive_.Path());
        settings.controller.waitForResult = false;  // so that a command can come while a sound plays
        run_.reset(new AgentRun(settings));
        Session().Events().Subscribe(capture);
        EXPECT_EQ(Session().Start(), oSUCCESS);
    }

    PlaySession& Session() { return run_->session; }
    void RunUntilSettled()
    {
        ASSERT_TRUE(Session().RunUntil([this] { return Session().Controller().AllSettled(); }, RUN_DEADLINE));
    }

    // "<command>:<statusName>" of each result, in the order they came.
    std::vector<std::string> Results() const
    {
        std::vector<std::string> results;
        for (const SessionEvent& event : capture.Of(EVENT_RESULT)) {
            results.push_back(std::to_string(event.result.command) + ":" + TivenAgentStatusName(event.result.status));
        }
        return results;
    }

    EventCapture capture;  // before the run, whose session publishes to its end
    TempFile archive_;
    std::unique_ptr<AgentRun> run_;
};

TEST_F(SessionAccount, EachResultIsMatchedToItsCommandOnceThroughABusyARefusalAStopAndAStart)
{
    PlaySession& session = Session();
    session.SendCommand(AGENT_ID_SOUND, SOUND_8BIT, 0);   // 0: plays
    session.SendCommand(AGENT_ID_SOUND, SOUND_16BIT, 0);  // 1: busy while 0 plays
    RunUntilSettled();
    session.SendCommand(AGENT_ID_SOUND, NO_SUCH_SOUND, 0);  // 2: refused
    RunUntilSettled();
    session.SendCommand(AGENT_ID_SOUND, SOUND_8BIT, 0);  // 3: cut off by the stop
    session.Platform().Runtime().RunFor(40000);
    ASSERT_EQ(session.StopAgent(), oSUCCESS);
    ASSERT_EQ(session.StartAgent(), oSUCCESS);
    session.SendCommand(AGENT_ID_SOUND, SOUND_16BIT, 0);  // 4: plays to its end
    RunUntilSettled();
    run_->RunIdle();

    EXPECT_EQ(Results(), (std::vector<std::string>{"1:STATUS_BUSY", "0:STATUS_COMPLETED", "2:STATUS_INVALID_COMMAND",
                                                   "4:STATUS_COMPLETED"}));
    const std::vector<SessionEvent> unanswered = capture.Of(EVENT_COMMAND_UNANSWERED);
    ASSERT_EQ(unanswered.size(), 1u);
    EXPECT_EQ(unanswered[0].unanswered.command.command, 3);
    EXPECT_EQ(unanswered[0].unanswered.why, UNANSWERED_AGENT_RESTARTED);

    std::vector<int64_t> sent;
    for (const SessionEvent& event : capture.Of(EVENT_COMMAND_SENT)) sent.push_back(event.command.command);
    EXPECT_EQ(sent, (std::vector<int64_t>{0, 1, 2, 3, 4}));

    // Every piece belongs to the command that played it: sound 0's five, what command 3 got
    // before the stop, sound 4's two; each piece played is one queued, in order.
    const std::vector<int64_t> queued = capture.PieceCommands(EVENT_PIECE_QUEUED);
    std::vector<std::string> runs;  // "<command>x<pieces>"
    for (size_t i = 0; i < queued.size();) {
        size_t end = i;
        while (end < queued.size() && queued[end] == queued[i]) ++end;
        runs.push_back(std::to_string(queued[i]) + "x" + std::to_string(end - i));
        i = end;
    }
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], "0x" + std::to_string(SOUND_8BIT_PIECES));
    EXPECT_EQ(runs[1].substr(0, 2), "3x");
    EXPECT_EQ(runs[2], "4x2");
    EXPECT_EQ(capture.PieceCommands(EVENT_PIECE_PLAYED), queued);

    // Every record sent on any connection came back: commands, pieces and results.
    EXPECT_EQ(capture.Of(EVENT_RECORD_HANDED_BACK).size(), capture.Of(EVENT_RECORD_SENT).size());
}

}  // namespace

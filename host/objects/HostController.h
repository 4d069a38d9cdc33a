// The host controller: a host-side object that sends TivenAgentCommand records on its Command
// subject and takes TivenAgentResult records on its Result observer, as a robot's controller
// object would. Used by tests and by `quavertell play`; a developer's own controller is written
// the same way against the platform API.
#ifndef HOST_OBJECTS_HOSTCONTROLLER_H
#define HOST_OBJECTS_HOSTCONTROLLER_H

#include <stdint.h>

#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/core/SessionEvents.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSubject.h"
#include "platform/OTypes.h"

constexpr const char* HOST_CONTROLLER_NAME = "HostController";
constexpr const char* HOST_CONTROLLER_COMMAND_SERVICE = "HostController.Command.TivenAgentCommand.S";
constexpr const char* HOST_CONTROLLER_RESULT_SERVICE = "HostController.Result.TivenAgentResult.O";

// One record as it arrived on the Result observer, with its size; `result` holds its first 16
// bytes (zero-filled when shorter).
struct ReceivedResult {
    TivenAgentResult result;
    uint32_t size;
};

struct HostControllerSettings {
    // Send each command only after a result has arrived for the one before (as `play` does);
    // false sends whenever the agent has asserted ready.
    bool waitForResult = true;
    // Assert ready on the Result observer at start and after each result; false leaves results
    // waiting in the agent's queue until AssertResultReady.
    bool assertResultReady = true;
    int capacity = 1024;  // commands and results kept; reserved up front
};

// It is also the one that matches each result to its command, since it knows the order of what
// it sent: a refusal comes at once, before the agent takes the next command, so it answers the
// newest open command with its agentID and soundIndex; a completion ends the sound playing,
// which is the oldest open command with its soundIndex. It publishes each command it sends, each
// result with its command, and each command that can no longer get one, on `events`.
class HostController : public OObject {
public:
    explicit HostController(SessionEvents& events, const HostControllerSettings& settings = HostControllerSettings());
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    static const OEntryPair* EntryTable();

    // Init registers both services; start asserts ready on the Result observer (when the
    // settings say so) and stops waiting for results of commands sent before, which a stop cut
    // off without one.
    OStatus OnInit(const OSystemEvent& event) override;
    OStatus OnStart(const OSystemEvent& event) override;

    // Queues a command; it is sent as soon as the agent has asserted ready (and, with
    // waitForResult, the previous command has its result). Call it inside one of this object's
    // entries or under MessageRuntime::RunAs with its OID, so the record carries its sender.
    // Returns the command's number, 0 up in the order queued.
    int64_t QueueCommand(const TivenAgentCommand& command);
    // Forgets the commands queued and not sent yet; each is published as not sent.
    void DropUnsent();
    // Asserts ready on the Result observer now; same calling rule.
    void AssertResultReady();

    // The agent was stopped or started again: the commands it had and has not answered never
    // will be.
    void AgentRestarted();
    // The run ends: every command still open is published as unanswered, and those not sent
    // are dropped.
    void RunEnded();
    // Whether the command has its result or can no longer get one; and whether all have.
    bool Settled(int64_t command) const;
    bool AllSettled() const { return open_ == 0; }
    int CommandsSettled() const { return static_cast<int>(commands_.size()) - open_; }
    // The command whose sound a piece the speaker queues now is part of, or -1: a command sent
    // while no sound played owns the pieces from the next one on, until its result. Inline: the
    // speaker driver asks for every piece.
    int64_t CommandOfNextPiece()
    {
        if (playing_ < 0 && nextSound_ >= 0) {
            playing_ = nextSound_;
            nextSound_ = -1;
        }
        return playing_;
    }

    // The first `capacity` results; later ones only reach the listener.
    const std::vector<ReceivedResult>& Results() const { return results_; }
    int ResultsReceived() const { return resultsReceived_; }  // all results, kept or not
    int CommandsQueued() const { return static_cast<int>(commands_.size()); }
    int CommandsSent() const { return sent_; }
    // Whether the agent's last ready message on the Command connection asserted ready and no
    // command has been sent since.
    bool AgentReady() const { return agentReady_; }
    int ReadyAsserts() const { return readyAsserts_; }      // assert messages from the agent
    int ReadyDeasserts() const { return readyDeasserts_; }  // deassert messages from the agent

private:
    void CommandControl(void* message);
    void CommandReady(void* message);
    void ResultConnect(void* message);
    void ResultNotify(void* message);
    // Sends the next queued command when the agent is ready for it.
    void SendNext();
    // The open command that `result` answers, or -1.
    int64_t Match(const TivenAgentResult& result) const;
    // Marks the command settled; Unanswered also publishes why it got no result.
    void Settle(int64_t command);
    void Unanswered(int64_t command, UnansweredReason why);
    CommandFacts Facts(int64_t command) const;

    SessionEvents& events_;
    HostControllerSettings settings_;
    OSubject subject_;
    OObserver observer_;
    std::vector<TivenAgentCommand> commands_;
    std::vector<bool> settled_;  // by command
    int open_;                   // commands not settled
    int64_t firstOpen_;          // every command before it is settled
    int64_t nextSound_;          // sent while no sound played: owns the next piece; -1 none
    int64_t playing_;            // owns the pieces queued now; -1 none
    std::vector<ReceivedResult> results_;
    int sent_;
    int resultsReceived_;
    bool awaitingResult_;  // a command was sent and its result has not arrived
    bool agentReady_;
    int readyAsserts_;
    int readyDeasserts_;
};

#endif

// The host controller: a host-side object that sends TivenAgentCommand records on its Command
// subject and takes TivenAgentResult records on its Result observer, as a robot's controller
// object would. Used by tests and by `quavertell play`; a developer's own controller is written
// the same way against the platform API.
#ifndef HOST_OBJECTS_HOSTCONTROLLER_H
#define HOST_OBJECTS_HOSTCONTROLLER_H

#include <stdint.h>

#include <vector>

#include "agent/TivenAgentRecords.h"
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

// Told of every result as it arrives, inside the controller's entry.
class ResultListener {
public:
    virtual ~ResultListener() = default;
    virtual void Received(const ReceivedResult& received) = 0;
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

class HostController : public OObject {
public:
    explicit HostController(const HostControllerSettings& settings = HostControllerSettings());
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
    void QueueCommand(const TivenAgentCommand& command);
    // Forgets the commands queued and not sent yet.
    void DropUnsent() { commands_.resize(static_cast<size_t>(sent_)); }
    // Asserts ready on the Result observer now; same calling rule.
    void AssertResultReady();

    void SetListener(ResultListener* listener) { listener_ = listener; }  // not owned; null: none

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

    HostControllerSettings settings_;
    OSubject subject_;
    OObserver observer_;
    std::vector<TivenAgentCommand> commands_;
    std::vector<ReceivedResult> results_;
    ResultListener* listener_;
    int sent_;
    int resultsReceived_;
    bool awaitingResult_;  // a command was sent and its result has not arrived
    bool agentReady_;
    int readyAsserts_;
    int readyDeasserts_;
};

#endif

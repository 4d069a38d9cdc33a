// A controller object for the sound agent: it plays a short list of sounds from the agent's
// archive one after the other, sends the second while the first still plays to see the agent
// answer STATUS_BUSY, sends that one again once the agent is free, and logs every result.
#include "agent/TivenAgentRecords.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSubject.h"
#include "platform/ObjectDeclaration.h"
#include "platform/SystemLog.h"

namespace {

// The sounds to play, by their index in the archive.
const int32_t PLAYLIST[] = {0, 1, 2};
const int PLAYLIST_LENGTH = sizeof(PLAYLIST) / sizeof(PLAYLIST[0]);

enum ControllerSelector : int32_t {
    SELECTOR_COMMAND_CONTROL = 4,  // control entry of the Command subject
    SELECTOR_COMMAND_READY = 5,    // the agent is ready for a command
    SELECTOR_RESULT_CONNECT = 6,   // connect entry of the Result observer
    SELECTOR_RESULT_NOTIFY = 7,    // a result from the agent
};

class Controller : public OObject {
public:
    OStatus OnInit(const OSystemEvent& event) override;
    OStatus OnStart(const OSystemEvent&) override
    {
        result.AnnounceReady();  // results may come
        return oSUCCESS;
    }

    void CommandControl(void* message) { command.ControlHandler(message, nullptr); }
    void CommandReady(void* message);
    void ResultConnect(void* message) { result.ConnectHandler(message, nullptr); }
    void ResultNotify(void* message);

private:
    // Sends the next command when the agent is ready for one.
    void SendNext();
    void Send(int32_t index);

    // Members, so that they go with the object when its image is unloaded.
    OSubject command;
    OObserver result;
    bool agentReady = false;  // the agent asserted ready and nothing was sent since
    bool playing = false;     // a sound was accepted and has not completed
    bool triedWhileBusy = false;
    int next = 0;          // position in PLAYLIST of the next sound to send
    int32_t refused = -1;  // a sound the agent was too busy for, to send again
    int played = 0;
    bool finished = false;  // the whole list has been answered
};

Controller self;

constexpr OEntryPair CONTROLLER_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_COMMAND_CONTROL, ObjectEntry<self, &Controller::CommandControl>},
    {SELECTOR_COMMAND_READY, ObjectEntry<self, &Controller::CommandReady>},
    {SELECTOR_RESULT_CONNECT, ObjectEntry<self, &Controller::ResultConnect>},
    {SELECTOR_RESULT_NOTIFY, ObjectEntry<self, &Controller::ResultNotify>},
};

constexpr ObjectService CONTROLLER_SERVICES[] = {
    {"Controller.Command.TivenAgentCommand.S", SELECTOR_COMMAND_CONTROL},
    {"Controller.Result.TivenAgentResult.O", SELECTOR_RESULT_CONNECT},
};

OStatus Controller::OnInit(const OSystemEvent&)
{
    command.SetReadyEntry(OServiceEntry{GetOID(), SELECTOR_COMMAND_READY});
    result.SetNotify(OServiceEntry{GetOID(), SELECTOR_RESULT_NOTIFY});
    return RegisterServices(*this, CONTROLLER_SERVICES);
}

void Controller::CommandReady(void* message)
{
    command.ReadyHandler(message);
    agentReady = OReadyEvent(0, message).IsAssert();
    SendNext();
}

void Controller::ResultNotify(void* message)
{
    ONotifyEvent event;
    result.NotifyHandler(message, &event);
    for (int i = 0; i < event.NumberOfRecords(); ++i) {
        const TivenAgentResult* answer = static_cast<const TivenAgentResult*>(event.Data(i));
        if (answer == nullptr) continue;
        SystemLog(SYSTEMLOG_ERROR, "Controller : sound %d %s", answer->soundIndex,
                  TivenAgentStatusName(answer->status));
        if (answer->status == STATUS_BUSY) {
            SystemLog(SYSTEMLOG_ERROR, "Controller : sound %d goes again when the agent is free", answer->soundIndex);
            refused = answer->soundIndex;
        } else {
            playing = false;
            played += answer->status == STATUS_COMPLETED ? 1 : 0;
        }
    }
    result.AnnounceReady();  // the records are read; ready hands them back
    SendNext();
    if (!finished && !playing && refused < 0 && next == PLAYLIST_LENGTH) {
        finished = true;
        SystemLog(SYSTEMLOG_ERROR, "Controller : done, %d of %d sounds played", played, PLAYLIST_LENGTH);
    }
}

void Controller::SendNext()
{
    if (!agentReady) return;
    if (playing) {
        // Once, while a sound plays: the agent will answer STATUS_BUSY.
        if (!triedWhileBusy && next < PLAYLIST_LENGTH) {
            triedWhileBusy = true;
            Send(PLAYLIST[next++]);
        }
        return;
    }
    if (refused >= 0) {
        Send(refused);
        refused = -1;
        playing = true;
    } else if (next < PLAYLIST_LENGTH) {
        Send(PLAYLIST[next++]);
        playing = true;
    }
}

void Controller::Send(int32_t index)
{
    const TivenAgentCommand play = {AGENT_ID_SOUND, index, 0};
    command.SetData(&play, sizeof(play));
    command.FlushToObservers();
    agentReady = false;
}

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"controller"}, self, CONTROLLER_ENTRIES, CONTROLLER_SERVICES);

// One run of the agent's image with the speaker driver and the host controller on the host
// platform: set-up, lifecycle and running until the commands are answered.
#include "host/objects/PlaySession.h"

namespace {


// The speaker's primitive ID as the driver is to expect it in every record. Opened through the
// registry itself, so the OPENR call counts that faults are injected by stay the agent's.
OPrimitiveID SpeakerIDOf(HostPlatform& platform, const std::string& robotDesign)
{
    OPrimitiveID id = oINVALID_PRIMITIVE_ID;
    platform.Primitives().OpenPrimitive(SpeakerLocatorFor(robotDesign.c_str()), &id);
    return id;
}

// Why the agent's Speaker subject is meant for one observer.
const char* const AGENT_SPEAKER_OBSERVERS_WHY =
    "the agent sends its next piece on every ready message from any of its observers, so two speakers take the "
    "sound at twice its rate and each loses pieces";

// What Start reports for a failed step: missing files, bad input, or anything else.
OStatus StartFailure(OStatus status) { return status == oNOT_FOUND || status == oPARAM_ERROR ? status : oFAIL; }

}  // namespace

std::string PlayConnectionTable()
{
    const char* const pairs[][2] = {
        {AGENT_SERVICE_SPEAKER, SPEAKER_DRIVER_SERVICE},
        {AGENT_SERVICE_RESULT, HOST_CONTROLLER_RESULT_SERVICE},
        {HOST_CONTROLLER_COMMAND_SERVICE, AGENT_SERVICE_COMMAND},
    };
    std::string table;
    for (const auto& pair : pairs) {
        table += std::string(pair[0]) + " " + pair[1] + "\n";
    }
    return table;
}

PlaySession::PlaySession(const PlaySettings& settings, LogSink& sink)
    : settings_(settings),
      platform_(settings.host, sink),
      driver_(platform_, SpeakerIDOf(platform_, settings.host.robotDesign), settings.speaker),
      controller_(platform_.Events(), settings.controller),
      agentOID_(oINVALID_OID),
      driverOID_(oINVALID_OID),
      controllerOID_(oINVALID_OID),
      started_(false),
      running_(false),
      destroyed_(false)
{
}

PlaySession::~PlaySession()
{
    if (started_ && !destroyed_) Destroy();
}

OStatus PlaySession::Start()
{
    if (started_) return oBUSY;
    for (const FaultRule& rule : settings_.faults) platform_.Faults().Add(rule);

    if (!settings_.archivePath.empty()) {
        const OStatus mapped = platform_.DesignData().AddFile(SOUND_ARCHIVE_KEY, settings_.archivePath.c_str());
        if (mapped != oSUCCESS) return StartFailure(mapped);
    }
    for (const auto& item : settings_.designData) {
        const OStatus mapped = platform_.DesignData().AddFile(item.first.c_str(), item.second.c_str());
        if (mapped != oSUCCESS) return StartFailure(mapped);
    }
    const OStatus loaded = platform_.Loader().Load(settings_.imagePath.c_str(), &agentOID_);
    if (loaded != oSUCCESS) return StartFailure(loaded);
    for (const std::string& path : settings_.otherImages) {
        OID oid = oINVALID_OID;
        const OStatus other = platform_.Loader().Load(path.c_str(), &oid);
        if (other != oSUCCESS) return StartFailure(other);
    }
    if (settings_.withController) driver_.AttributePiecesTo(&controller_);
    if (platform_.AddHostObject(SPEAKER_DRIVER_NAME, driver_, SpeakerDriver::EntryTable(), &driverOID_) != oSUCCESS ||
        (settings_.withController &&
         platform_.AddHostObject(HOST_CONTROLLER_NAME, controller_, HostController::EntryTable(), &controllerOID_) !=
             oSUCCESS)) {
        return oFAIL;
    }
    // From init on, the objects are to be taken to their destroy event.
    started_ = true;
    if (platform_.Services().SendSystemEventToAll(oSYSTEM_EVENT_INIT) != oSUCCESS) return oFAIL;

    platform_.Services().SetSingleObserver(AGENT_SERVICE_SPEAKER, AGENT_SPEAKER_OBSERVERS_WHY);
    const OStatus connected =
        settings_.connectionTablePath.empty()
            ? platform_.Services().ConnectTable(PlayConnectionTable().c_str(), "play connection table")
            : platform_.ConnectTableFile(settings_.connectionTablePath.c_str());
    if (connected != oSUCCESS) return StartFailure(connected);
    // A table may leave the host speaker out for a speaker of its own; the command says so when
    // it was to record or sound what the host speaker gets.
    platform_.Services().WarnUnconnected({SPEAKER_DRIVER_SERVICE});
    return StartAll();
}

OStatus PlaySession::Stop()
{
    PublishAction(ACTION_STOP_ALL);
    running_ = false;
    return SendToAll(oSYSTEM_EVENT_STOP);
}

OStatus PlaySession::Restart()
{
    PublishAction(ACTION_START_ALL);
    return StartAll();
}

OStatus PlaySession::StartAll()
{
    running_ = true;
    return SendToAll(oSYSTEM_EVENT_START);
}

OStatus PlaySession::Destroy()
{
    if (!started_ || destroyed_) return oSUCCESS;
    PublishAction(ACTION_DESTROY);
    destroyed_ = true;
    if (settings_.withController) controller_.RunEnded();
    if (running_) {
        running_ = false;
        SendToAll(oSYSTEM_EVENT_STOP);
    }
    return SendToAll(oSYSTEM_EVENT_DESTROY);
}

void PlaySession::PublishAction(HostAction action, const TivenAgentCommand* command)
{
    SessionEvents& events = platform_.Events();
    if (!events.Listening()) return;
    SessionEvent event = MakeEvent(EVENT_HOST_ACTION);
    event.hostAction.action = action;
    if (command != nullptr) {
        event.hostAction.agentID = command->agentID;
        event.hostAction.soundIndex = command->soundIndex;
        event.hostAction.bufferTag = command->bufferTag;
    }
    events.Publish(event);
}

OStatus PlaySession::SendToAll(int32_t event)
{
    const OStatus status = platform_.Services().SendSystemEventToAll(event);
    AgentEventHandled(event);
    platform_.Runtime().RunUntilIdle();
    return status;
}

OStatus PlaySession::SendToAgent(int32_t event)
{
    OStatus answer = oSUCCESS;
    OStatus status = platform_.Services().SendSystemEvent(agentOID_, event, &answer);
    AgentEventHandled(event);
    if (status == oSUCCESS && answer != oSUCCESS) {
        platform_.Log().Error("PlaySession: the agent answered the %s event with status %d", SystemEventName(event),
                              answer);
        status = oFAIL;
    }
    platform_.Runtime().RunUntilIdle();
    return status;
}

void PlaySession::AgentEventHandled(int32_t event)
{
    // Before what the event causes is delivered: a command sent once the agent is ready again is
    // not one it had.
    if (settings_.withController && (event == oSYSTEM_EVENT_STOP || event == oSYSTEM_EVENT_START)) {
        controller_.AgentRestarted();
    }
}

int64_t PlaySession::SendCommand(int32_t agentID, int32_t soundIndex, int32_t bufferTag)
{
    const TivenAgentCommand command = {agentID, soundIndex, bufferTag};
    PublishAction(ACTION_SEND_COMMAND, &command);
    MessageRuntime& runtime = platform_.Runtime();
    // Inside the controller's own entry (a result subscriber) it already sends as itself.
    if (runtime.CurrentObject() == controllerOID_) return controller_.QueueCommand(command);
    // The action captures one reference, which std::function holds without allocating: a
    // command sent costs no allocation.
    struct Sending {
        HostController& controller;
        const TivenAgentCommand& command;
        int64_t id;
    } sending = {controller_, command, -1};
    runtime.RunAs(controllerOID_, [&sending] { sending.id = sending.controller.QueueCommand(sending.command); });
    return sending.id;
}

bool PlaySession::PlayAll(int32_t agentID, const std::vector<int32_t>& indices, int32_t bufferTag, int64_t deadline)
{
    const int answered = controller_.ResultsReceived() + static_cast<int>(indices.size());
    for (int32_t index : indices) SendCommand(agentID, index, bufferTag);
    return RunUntil([&] { return controller_.ResultsReceived() >= answered && !driver_.IsPlaying(); }, deadline);
}

bool PlaySession::RunUntil(const std::function<bool()>& done, int64_t deadline)
{
    // Run a period at a time, giving the design data's pages read meanwhile back to the kernel
    // after each: a sound is read once from start to end, and its pages kept resident would make
    // a run's memory grow with the length of what it plays.
    MessageRuntime& runtime = platform_.Runtime();
    for (;;) {
        const int64_t until =
            deadline - runtime.Now() > RESIDENT_PAGES_PERIOD ? runtime.Now() + RESIDENT_PAGES_PERIOD : deadline;
        if (runtime.RunUntil(done, until)) return true;
        // Before `until` the run stopped because nothing was left to happen.
        if (until == deadline || runtime.Now() < until) return false;
        platform_.DesignData().ReleaseResidentPages();
    }
}

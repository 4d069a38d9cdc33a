// One run of the agent on the host: the host platform with the agent's object image (and any
// others), the speaker driver and the host controller, connected by the connection table below
// or a table file, and taken through the lifecycle. `quavertell play`, `quavertell run` and the
// end-to-end tests are built on it.
#ifndef HOST_OBJECTS_PLAYSESSION_H
#define HOST_OBJECTS_PLAYSESSION_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/core/FaultInjector.h"
#include "host/core/HostLog.h"
#include "host/objects/HostController.h"
#include "host/objects/SpeakerDriver.h"
#include "host/os/HostPlatform.h"
#include "platform/OTypes.h"

// How often, in microseconds of the runtime's clock, a run gives the design data's pages it has
// read back to the kernel, so that a long sound does not stay resident whole.
const int64_t RESIDENT_PAGES_PERIOD = 60 * 1000 * 1000;

// The connection table of a run: the agent's three services, each connected to its host peer.
std::string PlayConnectionTable();

struct PlaySettings {
    std::string imagePath;                 // the agent's object image
    std::vector<std::string> otherImages;  // further object images, loaded after the agent's
    std::string archivePath;               // mapped as SOUND_ARCHIVE_KEY; empty: no such design data
    // Further design data items, each key with the file mapped under it, for the objects' own
    // use; SOUND_ARCHIVE_KEY is archivePath's.
    std::vector<std::pair<std::string, std::string>> designData;
    std::string connectionTablePath;  // empty: PlayConnectionTable()
    HostSettings host;                // robot design, volume switch, clock
    SpeakerDriverSettings speaker;
    bool withController = true;  // false: no host controller, the table connects the agent
    HostControllerSettings controller;
    std::vector<FaultRule> faults;  // added before the image is loaded
};

class PlaySession {
public:
    // Log lines of every object and of the runtime go to `sink` (not owned).
    PlaySession(const PlaySettings& settings, LogSink& sink);
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // Maps the archive, loads the agent's image and the others, adds the driver and (with
    // withController) the controller, sends init to every object, connects the table and sends
    // start. On failure the reason is logged and the status returned (oNOT_FOUND for a missing
    // archive or image file, oPARAM_ERROR for a file that is not an object image or a bad
    // connection table, oFAIL otherwise, also when an object answered init with a failure).
    OStatus Start();
    // Sends stop (or start again) to every object; the messages they cause are delivered.
    OStatus Stop();
    OStatus Restart();
    // Sends stop or start to the agent alone, as the robot's system stops and starts one object,
    // and delivers the messages it causes. oFAIL (logged) when it did not answer or answered with
    // a failure.
    OStatus StopAgent()
    {
        PublishAction(ACTION_STOP_AGENT);
        return SendToAgent(oSYSTEM_EVENT_STOP);
    }
    OStatus StartAgent()
    {
        PublishAction(ACTION_START_AGENT);
        return SendToAgent(oSYSTEM_EVENT_START);
    }
    // Stops the objects if they run, then sends destroy to every object; the commands still
    // open are published as unanswered first. Also done by the destructor when not done before.
    OStatus Destroy();

    // Queues a command with the controller (sent when the agent is ready for it); its number.
    int64_t SendCommand(int32_t agentID, int32_t soundIndex, int32_t bufferTag);
    // Queues one command per index in order, each after the result of the one before, and runs
    // until all are answered and the speaker has played everything it holds (with the
    // controller's waitForResult). False when the run stopped first: nothing was left to
    // deliver, or `deadline` (runtime time) passed.
    bool PlayAll(int32_t agentID, const std::vector<int32_t>& indices, int32_t bufferTag, int64_t deadline);
    // Delivers messages and fires timers until `done` holds (true), nothing is left to deliver
    // and no timer runs, or `deadline` passes (false). Every minute of the runtime's clock the
    // design data's pages read so far go back to the kernel, so a long sound does not stay
    // resident whole.
    bool RunUntil(const std::function<bool()>& done, int64_t deadline);

    HostPlatform& Platform() { return platform_; }
    // The session's event stream: subscribe before Start to miss nothing.
    SessionEvents& Events() { return platform_.Events(); }
    HostController& Controller() { return controller_; }
    SpeakerDriver& Driver() { return driver_; }
    SpeakerDevice& Speaker() { return platform_.Speaker(); }
    OID AgentOID() const { return agentOID_; }
    // The objects lost to a failure of their process, in the order they failed.
    const std::vector<ObjectFailure>& ObjectFailures() const { return platform_.ObjectFailures(); }

private:
    // Sends the lifecycle event to every object, or to the agent, and delivers what it causes.
    OStatus SendToAll(int32_t event);
    OStatus SendToAgent(int32_t event);
    OStatus StartAll();
    // Tells the session's subscribers what the program did to the session (a recording keeps it).
    void PublishAction(HostAction action, const TivenAgentCommand* command = nullptr);
    // A stop or a start has been handled: the commands the agent had are cut off.
    void AgentEventHandled(int32_t event);

    PlaySettings settings_;
    HostPlatform platform_;
    SpeakerDriver driver_;
    HostController controller_;
    OID agentOID_;
    OID driverOID_;
    OID controllerOID_;
    bool started_;
    bool running_;
    bool destroyed_;
};

#endif

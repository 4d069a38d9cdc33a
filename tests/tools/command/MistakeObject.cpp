// A controller of the tests' own that plays sounds 0 and 1, each after the result of the one
// before, and makes one mistake a user's object can make, chosen when it is built:
// - MISTAKE_SECOND_EAR: it also observes the agent's Speaker service beside the host speaker and
//   asserts ready on every piece, so that the agent answers both observers' readies;
// - MISTAKE_KEEPS_RESULT: it never hands back the result record it gets (no ready after it);
// - MISTAKE_NO_NOTIFY_ENTRY: its entry table lacks the selector it gives for its results.
// The closing report must name each, and the run exit 1.
#include "agent/TivenAgentRecords.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSubject.h"
#include "platform/ObjectDeclaration.h"

namespace {

const int32_t PLAYLIST[] = {0, 1};
const int PLAYLIST_LENGTH = sizeof(PLAYLIST) / sizeof(PLAYLIST[0]);

enum MistakeSelector : int32_t {
    SELECTOR_COMMAND_CONTROL = 4,
    SELECTOR_COMMAND_READY = 5,
    SELECTOR_RESULT_CONNECT = 6,
    SELECTOR_RESULT_NOTIFY = 7,
    SELECTOR_SPEAKER_CONNECT = 8,
    SELECTOR_SPEAKER_NOTIFY = 9,
};

class Mistake : public OObject {
public:
    OStatus OnInit(const OSystemEvent&) override;
    OStatus OnStart(const OSystemEvent&) override
    {
        result.AnnounceReady();
#if defined(MISTAKE_SECOND_EAR)
        speaker.AnnounceReady();
#endif
        return oSUCCESS;
    }

    void CommandControl(void* message) { command.ControlHandler(message, nullptr); }
    void CommandReady(void* message)
    {
        command.ReadyHandler(message);
        agentReady = OReadyEvent(0, message).IsAssert();
        SendNext();
    }
    void ResultConnect(void* message) { result.ConnectHandler(message, nullptr); }
    void ResultNotify(void* message)
    {
        ONotifyEvent event;
        result.NotifyHandler(message, &event);
        awaiting = false;
#if !defined(MISTAKE_KEEPS_RESULT)
        result.AnnounceReady();
#endif
        SendNext();
    }
    void SpeakerConnect(void* message) { speaker.ConnectHandler(message, nullptr); }
    void SpeakerNotify(void* message)
    {
        ONotifyEvent event;
        speaker.NotifyHandler(message, &event);
        speaker.AnnounceReady();
    }

private:
    void SendNext()
    {
        if (!agentReady || awaiting || next == PLAYLIST_LENGTH) return;
        const TivenAgentCommand play = {AGENT_ID_SOUND, PLAYLIST[next++], 0};
        command.SetData(&play, sizeof play);
        command.FlushToObservers();
        agentReady = false;
        awaiting = true;
    }

    OSubject command;
    OObserver result;
    OObserver speaker;
    bool agentReady = false;
    bool awaiting = false;  // a command was sent and its result has not come
    int next = 0;
};

Mistake self;

constexpr OEntryPair MISTAKE_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_COMMAND_CONTROL, ObjectEntry<self, &Mistake::CommandControl>},
    {SELECTOR_COMMAND_READY, ObjectEntry<self, &Mistake::CommandReady>},
    {SELECTOR_RESULT_CONNECT, ObjectEntry<self, &Mistake::ResultConnect>},
#if !defined(MISTAKE_NO_NOTIFY_ENTRY)
    {SELECTOR_RESULT_NOTIFY, ObjectEntry<self, &Mistake::ResultNotify>},
#endif
    {SELECTOR_SPEAKER_CONNECT, ObjectEntry<self, &Mistake::SpeakerConnect>},
    {SELECTOR_SPEAKER_NOTIFY, ObjectEntry<self, &Mistake::SpeakerNotify>},
};

constexpr ObjectService MISTAKE_SERVICES[] = {
    {"Mistake.Command.TivenAgentCommand.S", SELECTOR_COMMAND_CONTROL},
    {"Mistake.Result.TivenAgentResult.O", SELECTOR_RESULT_CONNECT},
    {"Mistake.Speaker.OSoundVectorData.O", SELECTOR_SPEAKER_CONNECT},
};

OStatus Mistake::OnInit(const OSystemEvent&)
{
    command.SetReadyEntry(OServiceEntry{GetOID(), SELECTOR_COMMAND_READY});
    result.SetNotify(OServiceEntry{GetOID(), SELECTOR_RESULT_NOTIFY});
    speaker.SetNotify(OServiceEntry{GetOID(), SELECTOR_SPEAKER_NOTIFY});
    return RegisterServices(*this, MISTAKE_SERVICES);
}

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"mistake"}, self, MISTAKE_ENTRIES, MISTAKE_SERVICES);

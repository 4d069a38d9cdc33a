// The whole-agent fuzz target's input and how its script plays: two fault rules for OPENR calls,
// a sound archive and a script of events done to the agent's surroundings, a speaker and a
// controller that are host objects. One reading and one playing for the fuzz target, which runs
// the agent compiled into its own process, and for the test that plays the same inputs through
// the host with the agent's image, in the host's process and in one of its own.
#ifndef FUZZ_AGENTSCRIPT_H
#define FUZZ_AGENTSCRIPT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "agent/Quavertell.h"
#include "agent/SoundBuffer.h"
#include "agent/TivenAgentRecords.h"
#include "host/core/FaultInjector.h"
#include "host/core/PlatformCore.h"
#include "host/objects/HostObjectEntry.h"
#include "platform/OMessages.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSubject.h"
#include "platform/RCRegion.h"

namespace agentscript {

const OStatus INJECTED = -9;  // the status a failing call gives
const int MAX_SCRIPT_EVENTS = 400;

// The input, read front to back; past its end every byte is 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool AtEnd() const { return at_ >= size_; }
    std::vector<uint8_t> Take(size_t n)
    {
        n = n < size_ - at_ ? n : size_ - at_;
        std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + n);
        at_ += n;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// What comes before the script: the fault rules and the archive.
struct Setup {
    FaultRule rules[2];
    int numRules = 0;
    std::vector<uint8_t> archive;
};

// A fault rule from two bytes: no rule, or one of the OPENR calls failing at its Nth call (0:
// every call).
inline bool ReadRule(Reader& in, FaultRule* rule)
{
    const uint8_t call = in.Byte() % (OPENR_CALL_COUNT + 1);
    const uint8_t nth = in.Byte() % 8;
    if (call == 0) return false;
    *rule = FaultRule{static_cast<OPENRCall>(call - 1), nth, INJECTED};
    return true;
}

inline Setup ReadSetup(Reader& in)
{
    Setup setup;
    for (int i = 0; i < 2; ++i) {
        if (ReadRule(in, &setup.rules[setup.numRules])) ++setup.numRules;
    }
    const size_t archiveSize = static_cast<size_t>(in.Byte()) | static_cast<size_t>(in.Byte()) << 8;
    setup.archive = in.Take(archiveSize);
    return setup;
}

const int SPEAKER_DEPTH = 1;  // closed units the speaker's queue holds (the observer's default)
const char* const SPEAKER_SERVICE = "FuzzSpeaker.Speaker.OSoundVectorData.O";
const char* const COMMAND_SERVICE = "FuzzController.Command.TivenAgentCommand.S";
const char* const RESULT_SERVICE = "FuzzController.Result.TivenAgentResult.O";

// Told of every record the speaker and the controller receive.
class Listener {
public:
    virtual ~Listener() = default;
    // A record reaching the speaker, with the handle its sender gave it; `region` null when it
    // cannot be mapped.
    virtual void SpeakerGot(const ORecordRef& record, const RCRegion* region) = 0;
    virtual void ResultGot(const RCRegion* record) = 0;
};

// The speaker side: one observer on the agent's Speaker subject that the script makes assert,
// deassert and hold records.
class ScriptSpeaker : public OObject {
public:
    explicit ScriptSpeaker(Listener& listener) : listener_(listener) {}
    static const OEntryPair* EntryTable()
    {
        static const OEntryPair table[] = {
            {oSYSTEM_EVENT_INIT, LifecycleEntry<ScriptSpeaker>},
            {oSYSTEM_EVENT_START, LifecycleEntry<ScriptSpeaker>},
            {oSYSTEM_EVENT_STOP, LifecycleEntry<ScriptSpeaker>},
            {oSYSTEM_EVENT_DESTROY, LifecycleEntry<ScriptSpeaker>},
            {4, Entry<ScriptSpeaker, &ScriptSpeaker::Connect>},
            {5, Entry<ScriptSpeaker, &ScriptSpeaker::Notify>},
            {oEND_OF_ENTRY_TABLE, nullptr},
        };
        return table;
    }
    OStatus OnInit(const OSystemEvent&) override
    {
        observer.SetNotify(OServiceEntry{GetOID(), 5});
        return RegisterServiceEntry(OServiceEntry{GetOID(), 4}, SPEAKER_SERVICE);
    }

    OObserver observer;

private:
    void Connect(void* message) { observer.ConnectHandler(message, nullptr); }
    void Notify(void* message)
    {
        ONotifyEvent event;
        observer.NotifyHandler(message, &event);
        const ONotifyMessage* notify = static_cast<const ONotifyMessage*>(message);
        for (int i = 0; i < event.NumberOfRecords(); ++i) listener_.SpeakerGot(notify->records[i], event.RCData(i));
    }
    Listener& listener_;
};

// The controller: sends the script's command records on its Command subject and takes results
// on a Result observer that asks for a deep queue and asserts again after each result, so that
// every result the agent sends reaches it.
class ScriptController : public OObject {
public:
    explicit ScriptController(Listener& listener) : listener_(listener) {}
    static const OEntryPair* EntryTable()
    {
        static const OEntryPair table[] = {
            {oSYSTEM_EVENT_INIT, LifecycleEntry<ScriptController>},
            {oSYSTEM_EVENT_START, LifecycleEntry<ScriptController>},
            {oSYSTEM_EVENT_STOP, LifecycleEntry<ScriptController>},
            {oSYSTEM_EVENT_DESTROY, LifecycleEntry<ScriptController>},
            {4, Entry<ScriptController, &ScriptController::Control>},
            {5, Entry<ScriptController, &ScriptController::Ready>},
            {6, Entry<ScriptController, &ScriptController::Connect>},
            {7, Entry<ScriptController, &ScriptController::Notify>},
            {oEND_OF_ENTRY_TABLE, nullptr},
        };
        return table;
    }
    OStatus OnInit(const OSystemEvent&) override
    {
        subject.SetReadyEntry(OServiceEntry{GetOID(), 5});
        observer.SetNotify(OServiceEntry{GetOID(), 7});
        observer.SetQueueDepth(oMAX_QUEUE_DEPTH);
        RegisterServiceEntry(OServiceEntry{GetOID(), 4}, COMMAND_SERVICE);
        return RegisterServiceEntry(OServiceEntry{GetOID(), 6}, RESULT_SERVICE);
    }
    OStatus OnStart(const OSystemEvent&) override
    {
        observer.AnnounceReady();
        return oSUCCESS;
    }

    OSubject subject;
    OObserver observer;

private:
    void Control(void* message) { subject.ControlHandler(message, nullptr); }
    void Ready(void* message) { subject.ReadyHandler(message); }
    void Connect(void* message) { observer.ConnectHandler(message, nullptr); }
    void Notify(void* message)
    {
        ONotifyEvent event;
        observer.NotifyHandler(message, &event);
        for (int i = 0; i < event.NumberOfRecords(); ++i) listener_.ResultGot(event.RCData(i));
        observer.AnnounceReady();
    }
    Listener& listener_;
};

// The agent's surroundings in a core: the speaker and the controller, added as host objects, and
// the script's events done to them and to the agent.
class Surroundings {
public:
    Surroundings(PlatformCore& core, Listener& listener) : speaker(listener), controller(listener), core_(core)
    {
        added_ = core.AddHostObject("FuzzSpeaker", speaker, ScriptSpeaker::EntryTable(), &speakerOID) == oSUCCESS &&
                 core.AddHostObject("FuzzController", controller, ScriptController::EntryTable(), &controllerOID) ==
                     oSUCCESS;
    }
    bool Added() const { return added_; }
    void SetAgent(OID oid) { agentOID_ = oid; }
    // Takes every object through init, then (after `initDone`) connects the agent's three
    // services to the speaker's and the controller's and starts every object; whether they all
    // connected.
    template <class F>
    bool BringUp(F initDone)
    {
        ServiceManager& services = core_.Services();
        services.SendSystemEventToAll(oSYSTEM_EVENT_INIT);
        RunUntilIdle();
        initDone();
        const bool connected =
            services.Connect(ENDPOINT_SERVICE_NAMES[SUBJECT_SPEAKER], SPEAKER_SERVICE) == oSUCCESS &&
            services.Connect(ENDPOINT_SERVICE_NAMES[SUBJECT_RESULT], RESULT_SERVICE) == oSUCCESS &&
            services.Connect(COMMAND_SERVICE, ENDPOINT_SERVICE_NAMES[NUM_SUBJECTS + OBSERVER_COMMAND]) == oSUCCESS;
        services.SendSystemEventToAll(oSYSTEM_EVENT_START);
        RunUntilIdle();
        return connected;
    }
    // After the script: a speaker that takes everything lets any sound still playing end, asked
    // again up to 64 times while `left` says something is.
    template <class F>
    void LetSoundsEnd(F left)
    {
        SpeakerHold(0);
        for (int n = 0; n < 64 && left(); ++n) {
            SpeakerAssert();
            RunUntilIdle();
        }
    }
    // Stops and destroys every object.
    void End()
    {
        core_.Services().SendSystemEventToAll(oSYSTEM_EVENT_STOP);
        core_.Services().SendSystemEventToAll(oSYSTEM_EVENT_DESTROY);
        RunUntilIdle();
    }

    // The controller sends the first `length` bytes of `record` (16 bytes) as a command.
    void Command(const uint8_t* record, size_t length)
    {
        core_.Runtime().RunAs(controllerOID, [&] {
            controller.subject.SetData(record, length);
            controller.subject.FlushToObservers();
        });
    }
    void SpeakerAssert()
    {
        core_.Runtime().RunAs(speakerOID, [&] { speaker.observer.AnnounceReady(); });
    }
    void SpeakerRetract()
    {
        core_.Runtime().RunAs(speakerOID, [&] { speaker.observer.RetractReady(); });
    }
    // Records the speaker keeps before it hands any back.
    void SpeakerHold(int records) { speaker.observer.SetRecordHold(records); }
    void StopAgent() { core_.Services().SendSystemEvent(agentOID_, oSYSTEM_EVENT_STOP, &answer_); }
    void StartAgent() { core_.Services().SendSystemEvent(agentOID_, oSYSTEM_EVENT_START, &answer_); }
    void RunFor(int64_t microseconds) { core_.Runtime().RunFor(microseconds); }
    void RunUntilIdle() { core_.Runtime().RunUntilIdle(); }

    ScriptSpeaker speaker;
    ScriptController controller;
    OID speakerOID = oINVALID_OID;
    OID controllerOID = oINVALID_OID;

private:
    PlatformCore& core_;
    OID agentOID_ = oINVALID_OID;
    bool added_ = false;
    OStatus answer_ = oSUCCESS;
};

inline int32_t AgentIDOf(uint8_t byte) { return byte < 0xC0 ? AGENT_ID_SOUND : static_cast<int32_t>(byte & 0x3F) - 8; }
inline int32_t IndexOf(uint8_t byte)
{
    static const int32_t far[] = {-1, INT32_MIN, INT32_MAX, 0x10000};
    return byte < 0xF0 ? byte % 8 : far[byte & 3];
}
const size_t COMMAND_SIZES[] = {sizeof(TivenAgentCommand), 16, 8, sizeof(TivenAgentCommand)};

// Plays the script from where `in` stands, letting everything run out after each event.
inline void Play(Reader& in, Surroundings& actions)
{
    for (int events = 0; events < MAX_SCRIPT_EVENTS && !in.AtEnd(); ++events) {
        switch (in.Byte() % 8) {
            case 0: {
                const TivenAgentCommand command = {AgentIDOf(in.Byte()), IndexOf(in.Byte()),
                                                   static_cast<int32_t>(in.Byte() * 0x01010101u)};
                uint8_t record[16] = {};
                memcpy(record, &command, sizeof command);
                actions.Command(record, COMMAND_SIZES[in.Byte() % 4]);
                break;
            }
            case 1:
                actions.SpeakerAssert();
                break;
            case 2:
                actions.SpeakerRetract();
                break;
            case 3:
                actions.SpeakerHold(in.Byte() % (SOUND_BUFFER_COUNT + 2));
                break;
            case 4:
                actions.StopAgent();
                break;
            case 5:
                actions.StartAgent();
                break;
            case 6:
                actions.RunFor(static_cast<int64_t>(in.Byte()) * 1000);
                break;
            default:
                for (int n = in.Byte() % 8; n >= 0; --n) {
                    actions.SpeakerAssert();
                    actions.RunUntilIdle();
                }
                break;
        }
        actions.RunUntilIdle();
    }
}

}  // namespace agentscript

#endif

// A controller object that does what a user's first program might get wrong, for the tests of
// how `quavertell run` copes. MISBEHAVIOUR picks what it does when the agent is ready for a
// command (its command subject's ready entry, selector 5):
//   SEND_TWICE      sends a play command, then one more while it plays, which the agent answers
//                   STATUS_BUSY, and nothing more: the well-behaved one
//   SEND_ALWAYS     sends a command each time the agent is ready, answered or not
//   RESEND_ON_BUSY  as SEND_TWICE, but sends a command answered STATUS_BUSY again at once
//   NULL_POINTER    writes through a null pointer
//   ABORT, EXIT_3  calls abort(), or exit(3)
//   SPIN           never returns
#include <stdint.h>
#include <stdlib.h>

#include "agent/TivenAgentRecords.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSubject.h"
#include "platform/ObjectDeclaration.h"

#define SEND_TWICE 1
#define SEND_ALWAYS 2
#define NULL_POINTER 3
#define ABORT 4
#define EXIT_3 5
#define SPIN 6
#define RESEND_ON_BUSY 7

namespace {

enum MisbehaverSelector : int32_t {
    SELECTOR_COMMAND_CONTROL = 4,
    SELECTOR_COMMAND_READY = 5,
    SELECTOR_RESULT_CONNECT = 6,
    SELECTOR_RESULT_NOTIFY = 7,
};

class Misbehaver : public OObject {
public:
    OStatus OnInit(const OSystemEvent& event) override;
    OStatus OnStart(const OSystemEvent&) override
    {
        result.AnnounceReady();
        return oSUCCESS;
    }

    void CommandControl(void* message) { command.ControlHandler(message, nullptr); }
    void CommandReady(void* message);
    void ResultConnect(void* message) { result.ConnectHandler(message, nullptr); }
    void ResultNotify(void* message);

private:
    void SendWhenReady();

    OSubject command;
    OObserver result;
    bool agentReady = false;
    bool busyAnswered = false;  // a command was answered STATUS_BUSY and not sent again
    int sent = 0;
};

Misbehaver self;
[[maybe_unused]] volatile uintptr_t nowhere = 0;

constexpr OEntryPair MISBEHAVER_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_COMMAND_CONTROL, ObjectEntry<self, &Misbehaver::CommandControl>},
    {SELECTOR_COMMAND_READY, ObjectEntry<self, &Misbehaver::CommandReady>},
    {SELECTOR_RESULT_CONNECT, ObjectEntry<self, &Misbehaver::ResultConnect>},
    {SELECTOR_RESULT_NOTIFY, ObjectEntry<self, &Misbehaver::ResultNotify>},
};

constexpr ObjectService MISBEHAVER_SERVICES[] = {
    {"Misbehaver.Command.TivenAgentCommand.S", SELECTOR_COMMAND_CONTROL},
    {"Misbehaver.Result.TivenAgentResult.O", SELECTOR_RESULT_CONNECT},
};

OStatus Misbehaver::OnInit(const OSystemEvent&)
{
    command.SetReadyEntry(OServiceEntry{GetOID(), SELECTOR_COMMAND_READY});
    result.SetNotify(OServiceEntry{GetOID(), SELECTOR_RESULT_NOTIFY});
    return RegisterServices(*this, MISBEHAVER_SERVICES);
}

void Misbehaver::ResultNotify(void* message)
{
    ONotifyEvent event;
    result.NotifyHandler(message, &event);
    for (int i = 0; i < event.NumberOfRecords(); ++i) {
        const TivenAgentResult* answer = static_cast<const TivenAgentResult*>(event.Data(i));
        busyAnswered |= answer != nullptr && answer->status == STATUS_BUSY;
    }
    result.AnnounceReady();
    SendWhenReady();
}

void Misbehaver::CommandReady(void* message)
{
    command.ReadyHandler(message);
    agentReady = OReadyEvent(0, message).IsAssert();
    if (!agentReady) return;
#if MISBEHAVIOUR == NULL_POINTER
    // An address the compiler cannot see is null, so that it writes there rather than trap.
    *reinterpret_cast<volatile int*>(nowhere) = 1;
#elif MISBEHAVIOUR == ABORT
    abort();
#elif MISBEHAVIOUR == EXIT_3
    exit(3);
#elif MISBEHAVIOUR == SPIN
    for (volatile bool forever = true; forever;) {}
#endif
    SendWhenReady();
}

void Misbehaver::SendWhenReady()
{
    const bool resend = MISBEHAVIOUR == RESEND_ON_BUSY && busyAnswered;
    if (!agentReady || (MISBEHAVIOUR != SEND_ALWAYS && sent >= 2 && !resend)) return;
    const TivenAgentCommand play = {AGENT_ID_SOUND, 0, 0};
    command.SetData(&play, sizeof(play));
    command.FlushToObservers();
    agentReady = false;
    busyAnswered = false;
    ++sent;
}

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"Misbehaver"}, self, MISBEHAVER_ENTRIES, MISBEHAVER_SERVICES);

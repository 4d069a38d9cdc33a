// The agent's command handling and result reporting towards the controller.
#include "agent/Quavertell.h"

#include <string.h>

// Copies the event's first record as a command. False when there is none, or when it is too
// short to be one: reading a command's 12 bytes would run past its end.
static bool ReadCommand(const ONotifyEvent& event, TivenAgentCommand* command)
{
    const RCRegion* record = event.RCData(0);
    if (record == nullptr || record->Size() < sizeof(*command)) return false;
    memcpy(command, record->Base(), sizeof(*command));
    return true;
}

// Inline: it is the way of every command that plays.
__attribute__((always_inline)) inline void Quavertell::StartCommand(const TivenAgentCommand& command)
{
    uint32_t size = 0;
    const void* data = soundArchive.GetData(static_cast<uint32_t>(command.soundIndex), &size);
    if (data == nullptr || command.agentID != AGENT_ID_SOUND) {
        ReportResult(command.agentID, command.soundIndex, STATUS_INVALID_COMMAND);
        return;
    }
    const int32_t status = Play(command.soundIndex, command.bufferTag, data, size);
    if (status != 0) {
        ReportResult(command.agentID, command.soundIndex, status);
        return;
    }
    state = AGENT_PLAYING;  // its result is the STATUS_COMPLETED at the sound's end
}

void Quavertell::HandleCommand(const ONotifyEvent& event)
{
    if (state == AGENT_STOPPED) return;  // dropped: no result, and ready stays retracted

    TivenAgentCommand command;
    if (ReadCommand(event, &command)) {
        if (state == AGENT_PLAYING) {
            ReportResult(command.agentID, command.soundIndex, STATUS_BUSY);
        } else {
            StartCommand(command);
        }
    }

    // Last, and also without a command so the controller is not left waiting: the ready
    // message hands the command record back to the controller.
    observer[event.ObserverIndex()]->AnnounceReady();
}

// Out of line: a command that plays is answered only at its sound's end, so its way stays short.
__attribute__((noinline)) void Quavertell::ReportResult(int32_t agentID, int32_t index, int32_t status)
{
    // SetData copies the record at the call, so it may live on the stack.
    const TivenAgentResult result = {agentID, index, status, 0};
    subject[SUBJECT_RESULT]->SetData(&result, sizeof(result));
    subject[SUBJECT_RESULT]->FlushToObservers();
}

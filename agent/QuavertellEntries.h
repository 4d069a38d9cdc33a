// The entry functions through which the platform reaches one agent instance, and the entry
// table that pairs them with their selectors. The object image instantiates them for its one
// static agent; tests instantiate them for an agent of their own.
#ifndef AGENT_QUAVERTELLENTRIES_H
#define AGENT_QUAVERTELLENTRIES_H

#include "agent/Quavertell.h"
#include "platform/OEvents.h"
#include "platform/OMessages.h"
#include "platform/OObject.h"
#include "platform/ObjectDeclaration.h"

const int QUAVERTELL_ENTRY_COUNT = 10;  // pairs before the end pair

// The entry table as published: the ten pairs, then the end pair (selector -1) that holds the
// object's start-up routine.
using QuavertellEntryTable = ObjectEntryTable<QUAVERTELL_ENTRY_COUNT>;

// `Self` gives the agent instance that every entry function reaches.
template <Quavertell& Self()>
class QuavertellEntries {
public:
    static constexpr QuavertellEntryTable Table(OEntryFunction startRoutine)
    {
        return MakeEntryTable(PAIRS, startRoutine);
    }

private:
    // Init, start, stop and destroy: the base runs the lifecycle operation and replies.
    static void Lifecycle(void* message)
    {
        Self().ProcessSystemEvent(OSystemEvent(message));
        EndMethod();
    }

    // For a connection to an observer of this very object ControlHandler ends the method
    // itself, so that the connect message that follows can reach the object.
    template <int index>
    static void Control(void* message)
    {
        Quavertell& agent = Self();
        const bool toSelf = agent.subject[index]->NamesOwnObserver(message);
        agent.subject[index]->ControlHandler(message, nullptr);
        if (!toSelf) EndMethod();
    }

    static void SpeakerReady(void* message)
    {
        Quavertell& agent = Self();
        // A ready event the subject took is a well-formed ready message: its kind is read at
        // once rather than checked again; any other is read as the event reads it.
        const bool asserted = agent.subject[SUBJECT_SPEAKER]->ReadyHandler(message) == oSUCCESS
                                  ? static_cast<const OReadyMessage*>(message)->kind == oREADY_ASSERT
                                  : OReadyEvent(SUBJECT_SPEAKER, message).IsAssert();
        agent.HandleSpeakerReady(asserted);
        EndMethod();
    }

    static void ResultReady(void* message)
    {
        Self().subject[SUBJECT_RESULT]->ReadyHandler(message);
        EndMethod();
    }

    static void CommandConnect(void* message)
    {
        Self().observer[OBSERVER_COMMAND]->ConnectHandler(message, nullptr);
        EndMethod();
    }

    static void CommandNotify(void* message)
    {
        Quavertell& agent = Self();
        ONotifyEvent event;
        event.SetObserverIndex(OBSERVER_COMMAND);
        agent.observer[OBSERVER_COMMAND]->NotifyHandler(message, &event);
        agent.HandleCommand(event);
        EndMethod();
    }

public:
    // The pairs in the order of the image's entry table.
    static constexpr OEntryPair PAIRS[QUAVERTELL_ENTRY_COUNT] = {
        {oSYSTEM_EVENT_INIT, Lifecycle},
        {oSYSTEM_EVENT_START, Lifecycle},
        {oSYSTEM_EVENT_STOP, Lifecycle},
        {oSYSTEM_EVENT_DESTROY, Lifecycle},
        {ENDPOINT_SELECTORS[ENDPOINT_CONTROL + SUBJECT_SPEAKER], Control<SUBJECT_SPEAKER>},
        {ENDPOINT_SELECTORS[ENDPOINT_READY + SUBJECT_SPEAKER], SpeakerReady},
        {ENDPOINT_SELECTORS[ENDPOINT_CONTROL + SUBJECT_RESULT], Control<SUBJECT_RESULT>},
        {ENDPOINT_SELECTORS[ENDPOINT_READY + SUBJECT_RESULT], ResultReady},
        {ENDPOINT_SELECTORS[ENDPOINT_CONNECT + OBSERVER_COMMAND], CommandConnect},
        {ENDPOINT_SELECTORS[ENDPOINT_NOTIFY + OBSERVER_COMMAND], CommandNotify},
    };
};

#endif

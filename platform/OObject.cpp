// The object base: identifier, lifecycle dispatch, service registration and start-up.
#include "platform/OObject.h"

#include "platform/PlatformInternal.h"

// Ties an object to the platform: StartObject binds the call table and publishes the entries, and
// ProcessSystemEvent then answers each lifecycle event. Binding has to come first, because the
// calls made here go through the bound table. The lifecycle operations succeed by default, so an
// object overrides just those it needs.
OObject::OObject() : myOID_(oINVALID_OID) {}

OObject::~OObject() {}

OStatus OObject::OnInit(const OSystemEvent&) { return oSUCCESS; }

OStatus OObject::OnStart(const OSystemEvent&) { return oSUCCESS; }

OStatus OObject::OnStop(const OSystemEvent&) { return oSUCCESS; }

OStatus OObject::OnDestroy(const OSystemEvent&) { return oSUCCESS; }

OStatus OObject::RegisterServiceEntry(const OServiceEntry& entry, const char* name)
{
    return CallSystem(&SystemCallTable::RegisterServiceEntry, entry, name);
}

void OObject::ProcessSystemEvent(const OSystemEvent& event)
{
    OStatus status;
    switch (event.Event()) {
        case oSYSTEM_EVENT_INIT:
            status = OnInit(event);
            break;
        case oSYSTEM_EVENT_START:
            status = OnStart(event);
            break;
        case oSYSTEM_EVENT_STOP:
            status = OnStop(event);
            break;
        case oSYSTEM_EVENT_DESTROY:
            // A failure here does not stop the clean-up below, whose own result is dropped: the
            // reply carries the status of OnDestroy.
            status = OnDestroy(event);
            // The reply lets the platform unload the object, so its services go before it.
            OServiceManagerProxy().CleanUpServiceEntriesOf(GetOID());
            break;
        default:
            // Not a lifecycle event; the sender still waits for its answer.
            status = oPARAM_ERROR;
            break;
    }
    CallSystem(&SystemCallTable::Reply, static_cast<const void*>(&status), static_cast<uint32_t>(sizeof status));
}

OStatus OServiceManagerProxy::CleanUpServiceEntriesOf(OID oid)
{
    return CallSystem(&SystemCallTable::CleanUpServiceEntriesOf, oid);
}

OStatus StartObject(OObject& object, const OEntryPair* table, void* startMessage)
{
    OStartMessage* start = static_cast<OStartMessage*>(startMessage);
    if (start == nullptr) return oPARAM_ERROR;
    // Filled in before the table is checked, so a refused loader can still read what the object
    // was built against.
    start->tableSize = sizeof(SystemCallTable);
    start->tableVersion = SYSTEM_CALL_TABLE_VERSION;
    if (start->system == nullptr || start->system->size != sizeof(SystemCallTable) ||
        start->system->version != SYSTEM_CALL_TABLE_VERSION) {
        start->status = oPARAM_ERROR;
        return start->status;
    }

    // The publishing call below needs both the bound table and the OID.
    BindSystemCalls(start->system);
    object.myOID_ = start->oid;

    // The end pair is not counted: selectors 0, 1, 2, 3, -1 give 4. A table without one would be
    // read past its end.
    int32_t count = 0;
    while (table != nullptr && table[count].selector != oEND_OF_ENTRY_TABLE) ++count;
    start->entryCount = count;
    // A null table fails only here, with the calls already bound and the OID assigned.
    start->status =
        table != nullptr ? CallSystem(&SystemCallTable::PublishEntryTable, object.myOID_, table, count) : oPARAM_ERROR;
    return start->status;
}

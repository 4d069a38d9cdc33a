// Base class of every object: its identifier, lifecycle operations and service registration.
#ifndef PLATFORM_OOBJECT_H
#define PLATFORM_OOBJECT_H

#include "platform/OEvents.h"
#include "platform/OTypes.h"
#include "platform/SystemCallTable.h"

class OObject {
public:
    OObject();
    virtual ~OObject();

    // Lifecycle operations; the platform replies to each event with the status returned.
    virtual OStatus OnInit(const OSystemEvent& event);
    virtual OStatus OnStart(const OSystemEvent& event);
    virtual OStatus OnStop(const OSystemEvent& event);
    virtual OStatus OnDestroy(const OSystemEvent& event);

    // The object's own identifier, oINVALID_OID until the platform assigns it at start-up.
    OID GetOID() const { return myOID_; }

    // Registers a subject's control entry or an observer's connect entry under a service name.
    OStatus RegisterServiceEntry(const OServiceEntry& entry, const char* name);

    // The lifecycle entry functions pass their event here: it runs the matching operation and
    // replies with its status. For destroy it removes the object's service entries first.
    void ProcessSystemEvent(const OSystemEvent& event);

private:
    friend OStatus StartObject(OObject& object, const OEntryPair* table, void* startMessage);
    OID myOID_;
};

// The object's view of the platform's service manager.
class OServiceManagerProxy {
public:
    OStatus CleanUpServiceEntriesOf(OID oid);
};

namespace SystemCallBinding {
// The bound table as this copy of the library calls it: each call the table leaves out, or every
// call while nothing is bound, replaced by one that fails with oFAIL or does nothing. Set by
// BindSystemCalls with `bound`, so that a call into the system is one load and a call.
#if defined(__GNUC__)
extern SystemCallTable resolved __attribute__((visibility("hidden")));
#else
extern SystemCallTable resolved;
#endif
}  // namespace SystemCallBinding

// Every entry function ends with this call, which hands the object back to the platform for its
// next message. The platform delivers nothing else to the object until it is made. Inline, as
// every entry makes it.
inline void EndMethod()
{
    const SystemCallTable& table = SystemCallBinding::resolved;
    table.EndMethod(table.context);
}

// What a host loader passes to an image's start-up routine (the function of the entry table's
// end pair), and what the routine answers in it.
struct OStartMessage {
    const struct SystemCallTable* system;  // the call table every system call goes through
    OID oid;                               // the identifier assigned to the object
    OStatus status;                        // out: oSUCCESS when the entries were published
    int32_t entryCount;                    // out: pairs before the end pair
    uint32_t tableSize;                    // out: the size and version of the call table the
    uint32_t tableVersion;                 // object was built against
};

// The platform's start-up routine: answers the table it was built against, and refuses with
// oPARAM_ERROR a table of another size or version, binding and calling nothing. Otherwise binds
// the call table, assigns the object its OID, counts the table's pairs up to selector -1 and
// publishes them to the platform.
OStatus StartObject(OObject& object, const OEntryPair* table, void* startMessage);

#endif

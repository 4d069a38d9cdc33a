// The platform's service manager: service names, subject-to-observer connections made with the
// three-step handshake of OMessages.h, and the lifecycle events sent to objects.
//
// A connection table is text with one "SUBJECT_SERVICE OBSERVER_SERVICE" pair a line; blank
// lines and lines whose first non-blank character is '#' are ignored. A subject's service name
// ends in ".S", an observer's in ".O", and the two ends of a connection name the same record
// type (the part before that suffix: "Agent.Result.TivenAgentResult.S").
#ifndef HOST_CORE_SERVICEMANAGER_H
#define HOST_CORE_SERVICEMANAGER_H

#include <stddef.h>

#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "platform/OTypes.h"

// The name of a system event (an OSystemEventKind): "init", "start", "stop" or "destroy", and
// "system event" for any other value. A static string.
const char* SystemEventName(int32_t event);

// The name of a platform message type (oMSG_NOTIFY and the others): "notify", "ready", ...,
// and "message" for any other value. A static string.
const char* MessageTypeName(int32_t type);

// One connection the service manager made.
struct ServiceConnection {
    std::string subject;  // service names
    std::string observer;
    OServiceEntry subjectControl;  // the entries the handshake used
    OServiceEntry observerConnect;
    int32_t subjectConnectionID;  // the subject's slot
    int32_t observerSlot;         // the observer's slot
};

class ServiceManager {
public:
    // Uses but does not own the runtime and the log.
    ServiceManager(MessageRuntime& runtime, HostLog& log);

    // --- Services, as the call table offers them to objects.

    // Registers `entry` under `name`. oPARAM_ERROR for a missing, overlong or blank-containing
    // name or an entry of an unknown object; a name already registered is refused with oBUSY.
    OStatus RegisterServiceEntry(const OServiceEntry& entry, const char* name);
    // Whether the object of `entry` has an entry function for its selector; oNOT_FOUND, logged
    // naming the object, `use` and the selector, when it has not. Registration checks its
    // entry too, and still registers it.
    OStatus CheckEntry(const OServiceEntry& entry, const std::string& use);
    // Removes every service entry of the object.
    OStatus CleanUpServiceEntriesOf(OID oid);
    // The entry registered under `name`; oNOT_FOUND when there is none.
    OStatus FindService(const char* name, OServiceEntry* entry) const;
    int NumberOfServices() const { return static_cast<int>(services_.size()); }

    // --- Connections. Each failure is logged once, naming the services and, for a table, its
    // source and line; control bytes and bytes from 0x7f up in a name are logged as \xNN.

    // Connects a subject service to an observer service. oNOT_FOUND for an unknown service,
    // oPARAM_ERROR for a name of the wrong kind, oALREADY_CONNECTED when the pair is connected,
    // oFAIL when an object refused or did not answer the handshake.
    OStatus Connect(const char* subject, const char* observer);
    // Checks every line of a table, then, when all are well-formed and name known services of
    // the right kinds, connects them in order. oPARAM_ERROR when any line is bad (nothing is
    // connected then), oFAIL when a handshake failed (the other pairs are still connected).
    // `sourceName` names the table in messages. A line holding a NUL byte is malformed.
    OStatus ConnectTable(const char* text, size_t length, const char* sourceName);
    // The same for NUL-terminated text.
    OStatus ConnectTable(const char* text, const char* sourceName);
    const std::vector<ServiceConnection>& Connections() const { return connections_; }

    // Marks a subject service that is meant for one observer only; a table line that gives it
    // a second one is warned about with `why`. Both are copied.
    void SetSingleObserver(const char* subject, const char* why);
    // Warns once per service about each registered service that no connection names, once the
    // tables have been connected, except those in `unwarned`. Returns the services that are
    // unconnected, those included.
    std::vector<std::string> WarnUnconnected(const std::vector<std::string>& unwarned = {});
    // Whether some connection names the service, as subject or as observer.
    bool IsConnected(const char* name) const;

    // --- Lifecycle.

    // Sends event `event` (OSystemEventKind, to selector `event`) to the object and stores its
    // OStatus answer in `objectStatus`. oSUCCESS when it answered, else logged and oFAIL;
    // oNOT_FOUND, not logged again, when the object was lost in the event (its process failed,
    // which was reported).
    OStatus SendSystemEvent(OID oid, int32_t event, OStatus* objectStatus);
    // Sends the event to every object with an entry table, in OID order. oFAIL, after trying
    // them all, when one did not answer or answered with a non-zero status (logged); an object
    // lost in the event is no failure of the others' event.
    OStatus SendSystemEventToAll(int32_t event);

    // An object that can no longer run (its process failed) is gone as a destroyed one: its
    // services are removed and the other end of each of its connections gets the disconnect the
    // handshake's undoing sends, queued, so that subjects drop what they held for it.
    void ForgetObject(OID oid);

private:
    struct Service {
        std::string name;
        OServiceEntry entry;
    };

    const Service* FindByName(const char* name) const;
    // Whether `name` is a registered service of the right kind for the subject (or observer)
    // end of a connection; the reason in `problem` when not.
    OStatus CheckEndpoint(const char* name, bool subject, std::string* problem) const;
    // Both ends checked, then whether they carry the same record type.
    OStatus CheckPair(const std::string& subject, const std::string& observer, std::string* problem) const;
    // For an unknown service: the nearest registered name of its kind and, when its object is
    // known, the services that object registered.
    std::string UnknownServiceHints(const std::string& name, bool subject) const;
    // Takes the services by value: the entries it calls may register or remove services, which
    // moves the others.
    OStatus Handshake(const Service subject, const Service observer, const std::string& where);
    void Disconnect(const OServiceEntry& subjectControl, int32_t connectionID, OID observerOID,
                    const OServiceEntry& observerConnect, int32_t observerSlot);

    MessageRuntime& runtime_;
    HostLog& log_;
    std::vector<Service> services_;
    std::vector<ServiceConnection> connections_;
    struct SingleObserver {
        std::string subject;
        std::string why;
    };
    std::vector<SingleObserver> singleObservers_;
    std::vector<std::string> warnedUnconnected_;
};

#endif

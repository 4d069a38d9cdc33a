// Service registry, connection tables and the connection handshake, lifecycle events.
#include "host/core/ServiceManager.h"

#include <string.h>

#include <algorithm>

#include "host/core/NearestNames.h"
#include "host/core/TextEscape.h"
#include "host/core/WordLines.h"
#include "platform/OMessages.h"

namespace {

// Keeps the registered services and the connections between them, and sets connections up by
// calling into the objects through the runtime. CheckPair judges two names first; Handshake then
// calls the subject, the observer and the subject again, and stores the connection only when all
// three have accepted. Disconnect undoes a handshake that fails part way, while ForgetObject
// clears what a departing object leaves behind. The calls run object code that may change the
// service table, so service data is copied or looked up again around them. Lifecycle events go out
// by the same kind of call.
const char* const SUBJECT_SUFFIX = ".S";
const char* const OBSERVER_SUFFIX = ".O";
// SystemEventName indexes this by event number, so the order must stay that of the oSYSTEM_EVENT
// constants.
const char* const EVENT_NAMES[] = {"init", "start", "stop", "destroy"};

bool EndsWith(const std::string& text, const char* suffix)
{
    size_t length = strlen(suffix);
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// `text` for a log line, so that a name read from a file cannot garble the log.
std::string Escaped(const std::string& text) { return EscapeText(text, TEXT_ASCII); }

// The record-type part of a service name: between its last two dots ("" when it has fewer).
std::string RecordTypeOf(const std::string& name)
{
    const size_t last = name.rfind('.');
    // A dot at position 0 leaves nothing to search before it, and last - 1 would wrap around to a
    // search of the whole name.
    if (last == std::string::npos || last == 0) return "";
    const size_t before = name.rfind('.', last - 1);
    // For "Cam.Image.Frame.S" the last two dots are at 15 and 9, so the five characters from 10
    // on, "Frame", are returned. "Cam.S" has one dot and gives "".
    return before == std::string::npos ? "" : name.substr(before + 1, last - before - 1);
}

// The object part of a service name: up to its first dot.
std::string ObjectPartOf(const std::string& name) { return name.substr(0, name.find('.')); }

const size_t SERVICES_LISTED = 8;  // of a known object, in a hint

}  // namespace

const char* SystemEventName(int32_t event)
{
    return event >= oSYSTEM_EVENT_INIT && event <= oSYSTEM_EVENT_DESTROY ? EVENT_NAMES[event] : "system event";
}

const char* MessageTypeName(int32_t type)
{
    switch (type) {
        case oMSG_SYSTEM_EVENT:
            return "system event";
        case oMSG_CONTROL:
            return "control";
        case oMSG_CONNECT:
            return "connect";
        case oMSG_NOTIFY:
            return "notify";
        case oMSG_READY:
            return "ready";
        case oMSG_TIMER:
            return "timer";
        default:
            return "message";
    }
}

ServiceManager::ServiceManager(MessageRuntime& runtime, HostLog& log) : runtime_(runtime), log_(log) {}

// --- Services

OStatus ServiceManager::RegisterServiceEntry(const OServiceEntry& entry, const char* name)
{
    // Counting stops one past the limit, which is enough to tell that a name is too long without
    // reading further.
    size_t length = name ? strnlen(name, oSERVICE_NAME_MAX + 1) : 0;
    bool blanks = false;
    // Connection tables are split into words at blanks and lines, so a name holding either could
    // not be written in one.
    for (size_t i = 0; i < length; ++i) blanks = blanks || IsBlank(name[i]) || name[i] == '\n';
    if (length == 0 || length > oSERVICE_NAME_MAX || blanks) {
        log_.Error("ServiceManager: object %d registered a bad service name (empty, over %d bytes "
                   "or with blanks)",
                   entry.oid, oSERVICE_NAME_MAX);
        return oPARAM_ERROR;
    }
    if (!runtime_.HasObject(entry.oid)) {
        log_.Error("ServiceManager: service %s registered for unknown object %d", Escaped(name).c_str(), entry.oid);
        return oPARAM_ERROR;
    }
    // Names are unique across all objects, because lookups go by name alone and stop at the first
    // match.
    if (const Service* existing = FindByName(name)) {
        log_.Error("ServiceManager: service %s is already registered by object %d", Escaped(name).c_str(),
                   existing->entry.oid);
        return oBUSY;
    }
    // The answer is not used: a selector missing from the entry table is logged, and the service
    // is registered all the same.
    CheckEntry(entry, "service " + Escaped(name));
    services_.push_back(Service{name, entry});
    return oSUCCESS;
}

OStatus ServiceManager::CheckEntry(const OServiceEntry& entry, const std::string& use)
{
    if (runtime_.HasEntry(entry.oid, entry.selector)) return oSUCCESS;
    log_.Error("ServiceManager: object %d (%s): %s names selector %d, which is not in its entry table; messages to "
               "it would be dropped",
               entry.oid, runtime_.ObjectName(entry.oid), use.c_str(), entry.selector);
    return oNOT_FOUND;
}

OStatus ServiceManager::CleanUpServiceEntriesOf(OID oid)
{
    // Going backwards, an erase moves only entries that have been looked at already, so none is
    // skipped.
    for (size_t i = services_.size(); i-- > 0;) {
        if (services_[i].entry.oid == oid) services_.erase(services_.begin() + i);
    }
    return oSUCCESS;
}

OStatus ServiceManager::FindService(const char* name, OServiceEntry* entry) const
{
    const Service* service = name ? FindByName(name) : nullptr;
    if (!service) return oNOT_FOUND;
    // A null `entry` is allowed and turns the call into a plain test of whether the service
    // exists.
    if (entry) *entry = service->entry;
    return oSUCCESS;
}

// The pointer leads into services_ and is good only until that vector changes. Do not hold it
// across a registration, a clean-up or a call into an object.
const ServiceManager::Service* ServiceManager::FindByName(const char* name) const
{
    for (const Service& service : services_) {
        if (service.name == name) return &service;
    }
    return nullptr;
}

// --- Connections

OStatus ServiceManager::CheckEndpoint(const char* name, bool subject, std::string* problem) const
{
    const char* suffix = subject ? SUBJECT_SUFFIX : OBSERVER_SUFFIX;
    // The suffix is judged before the lookup, so a pair written in the wrong order is reported as
    // such and not as an unknown service.
    if (!EndsWith(name, suffix)) {
        *problem = "\"" + Escaped(name) + "\" is not " + (subject ? "a subject" : "an observer") +
                   " service (its name must end in " + suffix + ")";
        return oPARAM_ERROR;
    }
    if (!FindByName(name)) {
        *problem = "unknown service \"" + Escaped(name) + "\"" + UnknownServiceHints(name, subject);
        return oNOT_FOUND;
    }
    return oSUCCESS;
}

// The spelling suggestion is drawn from services of the wanted kind only, so that it would fit in
// that place. The list of what the object registered holds both kinds.
std::string ServiceManager::UnknownServiceHints(const std::string& name, bool subject) const
{
    const char* suffix = subject ? SUBJECT_SUFFIX : OBSERVER_SUFFIX;
    std::vector<std::string> ofKind;
    std::vector<std::string> ofObject;
    const std::string object = ObjectPartOf(name);
    for (const Service& service : services_) {
        if (EndsWith(service.name, suffix)) ofKind.push_back(service.name);
        if (ObjectPartOf(service.name) == object) ofObject.push_back(service.name);
    }
    std::string hints;
    const std::vector<std::string> meant = NearestNames(name, ofKind, 1);
    if (!meant.empty()) hints += " (did you mean \"" + Escaped(meant[0]) + "\"?)";
    if (!ofObject.empty()) {
        hints += "; " + Escaped(object) + " registered ";
        for (size_t i = 0; i < ofObject.size() && i < SERVICES_LISTED; ++i) {
            hints += (i == 0 ? "" : ", ") + Escaped(ofObject[i]);
        }
        // With 11 services of the object, eight are listed and "and 3 more" follows.
        if (ofObject.size() > SERVICES_LISTED)
            hints += " and " + std::to_string(ofObject.size() - SERVICES_LISTED) + " more";
    }
    return hints;
}

// Stops at the first thing wrong, the subject before the observer. `problem` is written only on
// failure, and ConnectTable relies on that: an empty text means a good pair.
OStatus ServiceManager::CheckPair(const std::string& subject, const std::string& observer, std::string* problem) const
{
    OStatus status = CheckEndpoint(subject.c_str(), true, problem);
    if (status == oSUCCESS) status = CheckEndpoint(observer.c_str(), false, problem);
    if (status != oSUCCESS) return status;
    // A subject's records reach the observer as they are; one of another type would be read as
    // what it is not.
    const std::string sent = RecordTypeOf(subject);
    const std::string taken = RecordTypeOf(observer);
    // Types are compared as text. Two names without a type part both give "" and therefore match.
    if (sent != taken) {
        *problem = "\"" + Escaped(subject) + "\" sends " + Escaped(sent) + " records, but \"" + Escaped(observer) +
                   "\" takes " + Escaped(taken) + " records";
        return oPARAM_ERROR;
    }
    return oSUCCESS;
}

void ServiceManager::SetSingleObserver(const char* subject, const char* why)
{
    // ConnectTable reads this list and warns about a second observer, but still makes the
    // connection. Connect does not consult it.
    singleObservers_.push_back(SingleObserver{subject, why});
}

bool ServiceManager::IsConnected(const char* name) const
{
    for (const ServiceConnection& connection : connections_) {
        if (connection.subject == name || connection.observer == name) return true;
    }
    return false;
}

// Returns every unconnected service, including those that are not logged. A name is logged once
// and then remembered in warnedUnconnected_; names in `unwarned` are passed over without being
// remembered, so a later call that omits them can still warn.
std::vector<std::string> ServiceManager::WarnUnconnected(const std::vector<std::string>& unwarned)
{
    std::vector<std::string> unconnected;
    for (const Service& service : services_) {
        if (IsConnected(service.name.c_str())) continue;
        unconnected.push_back(service.name);
        bool warned = std::find(unwarned.begin(), unwarned.end(), service.name) != unwarned.end();
        for (const std::string& name : warnedUnconnected_) warned = warned || name == service.name;
        if (warned) continue;
        warnedUnconnected_.push_back(service.name);
        log_.Error("ServiceManager: warning: service %s of object %d (%s) is registered but not connected",
                   Escaped(service.name).c_str(), service.entry.oid, runtime_.ObjectName(service.entry.oid));
    }
    return unconnected;
}

OStatus ServiceManager::Connect(const char* subject, const char* observer)
{
    std::string problem;
    const OStatus status = CheckPair(subject, observer, &problem);
    if (status != oSUCCESS) {
        log_.Error("ServiceManager: cannot connect %s to %s: %s", Escaped(subject).c_str(), Escaped(observer).c_str(),
                   problem.c_str());
        return status;
    }
    // CheckPair has just found both names and no object code has run since, so neither lookup is
    // null.
    return Handshake(*FindByName(subject), *FindByName(observer), "");
}

OStatus ServiceManager::ConnectTable(const char* text, const char* sourceName)
{
    // A null text counts as an empty table.
    return ConnectTable(text, text ? strlen(text) : 0, sourceName);
}

// Works in two passes: the whole table is read and checked before the first handshake, so a table
// with a bad line connects nothing and gives oPARAM_ERROR. Once connecting has begun, failures
// give oFAIL.
OStatus ServiceManager::ConnectTable(const char* text, size_t length, const char* sourceName)
{
    struct Pair {
        std::string subject;
        std::string observer;
        // Kept for the second pass, whose errors can then still name the line: "links:3: " for the
        // third line of source "links".
        std::string where;
    };
    std::vector<Pair> pairs;
    bool bad = false;

    const std::string source = sourceName ? sourceName : "connection table";
    WordLines lines(text, length);
    while (lines.Next()) {
        const std::vector<std::string>& words = lines.Words();
        std::string where = source + ":" + std::to_string(lines.Number()) + ": ";
        std::string problem;
        if (lines.HoldsNul()) {
            // A file of binary data would say this of nearly every line: said once, the rest unread.
            log_.Error("ServiceManager: %sthe line holds a NUL byte, so this is no text; the rest is not read",
                       where.c_str());
            bad = true;
            break;
        } else if (words.size() != 2) {
            problem = "expected two service names (subject, observer), found " + std::to_string(words.size());
        } else {
            // The status is not needed, as a failed check always leaves a text in `problem`.
            CheckPair(words[0], words[1], &problem);
        }
        if (!problem.empty()) {
            log_.Error("ServiceManager: %s%s", where.c_str(), problem.c_str());
            bad = true;
            // Reading goes on, so one run reports the bad lines together.
            continue;
        }
        for (const SingleObserver& single : singleObservers_) {
            if (single.subject != words[0]) continue;
            // The same observer named twice is no second observer; Handshake refuses that repeat
            // as already connected.
            const bool earlierPair = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& pair) {
                return pair.subject == words[0] && pair.observer != words[1];
            });
            // Connections made before this table count too, whether by Connect or by an earlier
            // table.
            const bool earlierConnection =
                std::any_of(connections_.begin(), connections_.end(), [&](const ServiceConnection& connection) {
                    return connection.subject == words[0] && connection.observer != words[1];
                });
            if (earlierPair || earlierConnection) {
                log_.Error("ServiceManager: %swarning: %s gets a second observer, %s: %s", where.c_str(),
                           Escaped(words[0]).c_str(), Escaped(words[1]).c_str(), single.why.c_str());
            }
        }
        pairs.push_back(Pair{words[0], words[1], where});
    }
    if (bad) return oPARAM_ERROR;

    // A pair that fails does not stop the ones after it; the result only tells that at least one
    // failed.
    OStatus result = oSUCCESS;
    for (const Pair& pair : pairs) {
        // An object's entry run by an earlier handshake may have removed a service since.
        const Service* subject = FindByName(pair.subject.c_str());
        const Service* observer = FindByName(pair.observer.c_str());
        if (!subject || !observer) {
            // When both are missing, the subject is the one named.
            log_.Error("ServiceManager: %sunknown service \"%s\"", pair.where.c_str(),
                       Escaped(subject ? pair.observer : pair.subject).c_str());
            result = oFAIL;
        } else if (Handshake(*subject, *observer, pair.where) != oSUCCESS) {
            result = oFAIL;
        }
    }
    return result;
}

// Both services are taken by value on purpose: the calls below run object code that may register
// or remove services, and references into services_ could then dangle.
OStatus ServiceManager::Handshake(const Service subject, const Service observer, const std::string& where)
{
    std::string failure =
        "ServiceManager: " + where + "cannot connect " + Escaped(subject.name) + " to " + Escaped(observer.name) + ": ";
    // Looked for before any call, so a repeated pair takes no slot on either side.
    for (const ServiceConnection& connection : connections_) {
        if (connection.subject == subject.name && connection.observer == observer.name) {
            log_.Error("%salready connected", failure.c_str());
            return oALREADY_CONNECTED;
        }
    }

    // Asks one side and checks its answer: a reply of the expected size with status 0.
    auto ask = [&](const OServiceEntry& target, const void* message, uint32_t size, void* reply, uint32_t replySize,
                   const char* side, const char* command) {
        uint32_t answered = 0;
        OStatus status = runtime_.Call(target, message, size, reply, replySize, &answered);
        if (status == oBUSY) {
            log_.Error("%sthe %s (object %d) is busy and took no %s", failure.c_str(), side, target.oid, command);
        } else if (status != oSUCCESS) {
            log_.Error("%sthe %s (object %d) did not answer %s", failure.c_str(), side, target.oid, command);
        } else if (answered != replySize) {
            // The size is judged before the status is read. The reply buffers start zeroed, so the
            // status of an empty answer would otherwise pass for acceptance.
            log_.Error("%sthe %s (object %d) answered %s with %u bytes, expected %u", failure.c_str(), side, target.oid,
                       command, answered, replySize);
        } else if (OStatus refused = *static_cast<const OStatus*>(reply)) {
            // The reply is read as a bare OStatus, so each reply structure must keep its status as
            // the first field.
            log_.Error("%sthe %s (object %d) refused %s with status %d", failure.c_str(), side, target.oid, command,
                       refused);
        } else {
            return true;
        }
        return false;
    };

    // 1. The subject takes a slot and names its ready entry.
    OControlMessage control = {};
    control.header.type = oMSG_CONTROL;
    control.command = oCONTROL_CONNECT;
    // The -1 values mark what is not known yet: the subject's ID comes with this reply, the
    // observer's slot with the next.
    control.connectionID = -1;
    control.observerOID = observer.entry.oid;
    control.observerConnect = observer.entry;
    control.observerNotify = OServiceEntry{oINVALID_OID, -1};
    control.observerSlot = -1;
    OControlReply controlReply = {};
    // A failure here needs no Disconnect, as there is no connection ID yet to name in one.
    if (!ask(subject.entry, &control, sizeof(control), &controlReply, sizeof(controlReply), "subject", "CONNECT")) {
        return oFAIL;
    }

    // 2. The observer takes a slot and names its notify entry and queue depth.
    OConnectMessage connect = {};
    connect.header.type = oMSG_CONNECT;
    connect.command = oCONNECT_CONNECT;
    connect.subjectOID = subject.entry.oid;
    // The observer learns here where to send its ready messages and which ID to put in them.
    // RecordAccount later matches ready messages by that ID.
    connect.subjectReady = controlReply.subjectReady;
    connect.subjectConnectionID = controlReply.connectionID;
    connect.observerSlot = -1;
    OConnectReply connectReply = {};
    if (!ask(observer.entry, &connect, sizeof(connect), &connectReply, sizeof(connectReply), "observer", "CONNECT")) {
        // The observer's slot is given as -1, so Disconnect turns to the subject alone.
        Disconnect(subject.entry, controlReply.connectionID, observer.entry.oid, observer.entry, -1);
        return oFAIL;
    }

    // 3. The subject starts queueing for the observer.
    control.command = oCONTROL_ACTIVATE;
    // The first message is used again with the blanks filled in. If the subject answered ID 2 and
    // the observer slot 5, ACTIVATE carries both, and the stored connection keeps the same two
    // numbers.
    control.connectionID = controlReply.connectionID;
    control.observerNotify = connectReply.observerNotify;
    control.queueDepth = connectReply.queueDepth;
    control.observerSlot = connectReply.observerSlot;
    OControlReply activateReply = {};
    if (!ask(subject.entry, &control, sizeof(control), &activateReply, sizeof(activateReply), "subject", "ACTIVATE")) {
        // By now both sides have taken a slot, so both are told to free it.
        Disconnect(subject.entry, controlReply.connectionID, observer.entry.oid, observer.entry,
                   connectReply.observerSlot);
        return oFAIL;
    }

    // The position in this vector is the connection's number in session events, and RecordAccount
    // uses the same index.
    connections_.push_back(ServiceConnection{subject.name, observer.name, subject.entry, observer.entry,
                                             controlReply.connectionID, connectReply.observerSlot});
    SessionEvents& events = runtime_.Events();
    if (events.Listening()) {
        const ServiceConnection& made = connections_.back();
        SessionEvent event = MakeEvent(EVENT_CONNECTION_MADE);
        event.connection = ConnectionFacts{static_cast<int32_t>(connections_.size() - 1), made.subjectControl.oid,
                                           made.observerConnect.oid, made.subject.c_str(), made.observer.c_str()};
        events.Publish(event);
    }
    return oSUCCESS;
}

void ServiceManager::ForgetObject(OID oid)
{
    // The services go first, so the leaving object can no longer be found by name while its
    // partners are being told.
    CleanUpServiceEntriesOf(oid);
    for (size_t i = connections_.size(); i-- > 0;) {
        const ServiceConnection& connection = connections_[i];
        // When object 4 leaves, a connection from 4 to 7 sends 7 a disconnect as observer, and one
        // from 7 to 4 sends it as subject. A connection from 4 to itself is erased without a
        // message, and one from 5 to 7 is kept.
        if (connection.subjectControl.oid == oid && connection.observerConnect.oid != oid) {
            OConnectMessage connect = {};
            connect.header.type = oMSG_CONNECT;
            connect.command = oCONNECT_DISCONNECT;
            connect.subjectOID = oid;
            connect.subjectConnectionID = connection.subjectConnectionID;
            connect.observerSlot = connection.observerSlot;
            // Posted, not called: no answer is collected from the partner.
            runtime_.Post(connection.observerConnect, &connect, sizeof(connect));
        } else if (connection.observerConnect.oid == oid && connection.subjectControl.oid != oid) {
            OControlMessage control = {};
            control.header.type = oMSG_CONTROL;
            control.command = oCONTROL_DISCONNECT;
            control.connectionID = connection.subjectConnectionID;
            control.observerOID = oid;
            control.observerConnect = connection.observerConnect;
            control.observerNotify = OServiceEntry{oINVALID_OID, -1};
            control.observerSlot = connection.observerSlot;
            runtime_.Post(connection.subjectControl, &control, sizeof(control));
        } else if (connection.subjectControl.oid != oid) {
            continue;
        }
        // Last in the loop, because `connection` refers to this element and the messages above are
        // filled from it.
        connections_.erase(connections_.begin() + static_cast<ptrdiff_t>(i));
    }
}

void ServiceManager::Disconnect(const OServiceEntry& subjectControl, int32_t connectionID, OID observerOID,
                                const OServiceEntry& observerConnect, int32_t observerSlot)
{
    // Best effort after a failed handshake: each side frees the slot it took; answers are not
    // needed, the failure has been logged already.
    OControlReply controlReply;
    OControlMessage control = {};
    control.header.type = oMSG_CONTROL;
    control.command = oCONTROL_DISCONNECT;
    control.connectionID = connectionID;
    control.observerOID = observerOID;
    control.observerConnect = observerConnect;
    control.observerNotify = OServiceEntry{oINVALID_OID, -1};
    control.observerSlot = observerSlot;
    runtime_.Call(subjectControl, &control, sizeof(control), &controlReply, sizeof(controlReply), nullptr);
    // A negative slot means the observer never gave one, so there is nothing on its side to free.
    if (observerSlot < 0) return;

    OConnectReply connectReply;
    OConnectMessage connect = {};
    connect.header.type = oMSG_CONNECT;
    connect.command = oCONNECT_DISCONNECT;
    connect.subjectOID = subjectControl.oid;
    connect.subjectConnectionID = connectionID;
    connect.observerSlot = observerSlot;
    runtime_.Call(observerConnect, &connect, sizeof(connect), &connectReply, sizeof(connectReply), nullptr);
}

// --- Lifecycle

OStatus ServiceManager::SendSystemEvent(OID oid, int32_t event, OStatus* objectStatus)
{
    // The event number also serves as the selector of the call below, so a number out of range
    // could reach an entry that is not for lifecycle events.
    if (event < oSYSTEM_EVENT_INIT || event > oSYSTEM_EVENT_DESTROY) return oPARAM_ERROR;
    OSystemEventMessage message = {};
    message.header.type = oMSG_SYSTEM_EVENT;
    message.event = event;
    OStatus answer = oFAIL;
    uint32_t answered = 0;
    OStatus status =
        runtime_.Call(OServiceEntry{oid, event}, &message, sizeof(message), &answer, sizeof(answer), &answered);
    // The object may have left the runtime during its own entry. That is told apart from a missing
    // answer, and neither logged nor published.
    if (!runtime_.HasObject(oid)) return oNOT_FOUND;
    // A reply of the wrong size does not count as an answer, even when the call itself succeeded.
    const bool answeredInFull = status == oSUCCESS && answered == sizeof(answer);
    SessionEvents& events = runtime_.Events();
    if (events.Listening()) {
        // Published before the failure is logged, so subscribers also hear of an event without an
        // answer: its status is then oFAIL and its answered flag false.
        SessionEvent lifecycle = MakeEvent(EVENT_OBJECT_LIFECYCLE);
        lifecycle.object =
            ObjectFacts{oid, runtime_.ObjectName(oid), event, answeredInFull ? answer : oFAIL, answeredInFull, nullptr};
        events.Publish(lifecycle);
    }
    if (!answeredInFull) {
        log_.Error("ServiceManager: object %d (%s) did not answer the %s event", oid, runtime_.ObjectName(oid),
                   SystemEventName(event));
        return oFAIL;
    }
    // oSUCCESS from here on means only that the object answered. Whether it did what was asked is
    // in `objectStatus`, which SendSystemEventToAll checks separately.
    if (objectStatus) *objectStatus = answer;
    return oSUCCESS;
}

OStatus ServiceManager::SendSystemEventToAll(int32_t event)
{
    if (event < oSYSTEM_EVENT_INIT || event > oSYSTEM_EVENT_DESTROY) return oPARAM_ERROR;
    OStatus result = oSUCCESS;
    for (OID oid : runtime_.Objects()) {
        // An object without an entry table has nothing to answer with and would be counted as a
        // failure.
        if (!runtime_.HasEntryTable(oid)) continue;
        OStatus answer = oSUCCESS;
        const OStatus sent = SendSystemEvent(oid, event, &answer);
        // An object that left during its entry does not spoil the result for the others.
        if (sent == oNOT_FOUND) continue;
        if (sent != oSUCCESS) {
            // SendSystemEvent has logged this case already, unlike a bad status, which is logged
            // below. Either way the remaining objects still get the event.
            result = oFAIL;
        } else if (answer != oSUCCESS) {
            log_.Error("ServiceManager: object %d (%s) answered the %s event with status %d", oid,
                       runtime_.ObjectName(oid), SystemEventName(event), answer);
            result = oFAIL;
        }
    }
    return result;
}

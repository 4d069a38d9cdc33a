// The closing report: counts kept per connection and per object as the events come, put in
// words at the end.
#include "host/objects/SessionReport.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "agent/TivenAgentRecords.h"
#include "host/objects/HostController.h"

namespace {

// `count` `noun`, with an "s" when it is not one.
std::string Counted(int64_t count, const char* noun)
{
    // A count of 1 gives "1 record"; 0 and 2 give "0 records" and "2 records".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The dots on both sides make the data type match as a whole part of the service name, so a longer
// type name that merely contains it does not count.
bool CarriesResults(const char* service) { return strstr(service, ".TivenAgentResult.") != nullptr; }

bool CarriesCommands(const char* service) { return strstr(service, ".TivenAgentCommand.") != nullptr; }

bool CarriesSound(const std::string& service) { return service.find(".OSoundVectorData.") != std::string::npos; }

}  // namespace

// These are the eight kinds Published has a case for; a kind added to one has to be added to the
// other.
SessionEventKinds SessionReport::Interests() const
{
    return KindBit(EVENT_OBJECT_LOADED) | KindBit(EVENT_CONNECTION_MADE) | KindBit(EVENT_READY) |
           KindBit(EVENT_RECORD_SENT) | KindBit(EVENT_RECORD_HANDED_BACK) | KindBit(EVENT_RECORD_DROPPED) |
           KindBit(EVENT_MESSAGE_DROPPED) | KindBit(EVENT_COMMAND_UNANSWERED);
}

// Connection numbers and OIDs serve as direct indices. The ready and record cases look up links_
// without a range check, so a connection's EVENT_CONNECTION_MADE has to come before any event that
// names it.
void SessionReport::Published(const SessionEvent& event)
{
    switch (event.kind) {
        case EVENT_OBJECT_LOADED:
            // Grows to fit whatever OID comes: with two names held, OID 3 resizes to four and
            // leaves index 2 empty, which NameOf reports as "an object".
            if (names_.size() <= static_cast<size_t>(event.object.oid)) {
                names_.resize(static_cast<size_t>(event.object.oid) + 1);
            }
            names_[event.object.oid] = event.object.name;
            // Kept so that AddUnansweredCommands can tell the controller's commands from those of
            // other objects; it stays -1 in a session without a controller.
            if (strcmp(event.object.name, HOST_CONTROLLER_NAME) == 0) hostController_ = event.object.oid;
            break;
        case EVENT_CONNECTION_MADE: {
            const ConnectionFacts& made = event.connection;
            // A connection number skipped over leaves a zeroed Link, whose counts add no line to
            // the report.
            if (links_.size() <= static_cast<size_t>(made.connection)) {
                links_.resize(static_cast<size_t>(made.connection) + 1);
            }
            // The values follow the field order of Link, so the two must change together. What the
            // connection carries is worked out once here from the subject's service name, and
            // later loops only test the flags.
            links_[made.connection] = Link{made.subjectService,
                                           made.observerService,
                                           made.subject,
                                           made.observer,
                                           CarriesResults(made.subjectService),
                                           CarriesCommands(made.subjectService),
                                           false,
                                           0,
                                           0,
                                           {0, 0, 0},
                                           0};
            break;
        }
        case EVENT_READY:
            // Set once and not cleared by a later retraction, because Lines asks whether the
            // observer was ever ready.
            if (event.ready.assert) links_[event.ready.connection].asserted = true;
            break;
        case EVENT_RECORD_SENT:
            ++links_[event.record.connection].sent;
            break;
        case EVENT_RECORD_HANDED_BACK:
            ++links_[event.record.connection].handedBack;
            break;
        case EVENT_RECORD_DROPPED: {
            Link& link = links_[event.record.connection];
            TivenAgentResult result = {};
            // A record without bytes, or one shorter than a result, is not read and counts as an
            // ordinary drop below.
            const bool readable = event.record.bytes != nullptr && event.record.size >= sizeof(result);
            if (readable) memcpy(&result, event.record.bytes, sizeof(result));
            // A depth-1 queue keeps the newest result: a refusal sent while another waits
            // replaces it, as the agent is built to do.
            if (link.results && event.record.why == DROP_FULL_QUEUE && readable && result.status == STATUS_BUSY) {
                // Counted here instead of in dropped, so no record is in both and the two can be
                // added up later.
                ++link.busyReplaced;
            } else {
                // The reason is the index into three slots; a further RecordDropReason would need
                // a larger array and a place in the sums of Lines and AddUnansweredCommands.
                ++link.dropped[event.record.why];
            }
            break;
        }
        case EVENT_MESSAGE_DROPPED: {
            const OServiceEntry& target = event.delivery.target;
            NoEntry* found = nullptr;
            // One entry is kept per pair of object and selector, so repeated messages to the same
            // missing entry end up as one line with a count.
            for (NoEntry& entry : noEntry_) {
                if (entry.oid == target.oid && entry.selector == target.selector) found = &entry;
            }
            if (found == nullptr) {
                noEntry_.push_back(NoEntry{target.oid, target.selector, 0});
                // Taken after the push_back, which may move the entries.
                found = &noEntry_.back();
            }
            ++found->messages;
            break;
        }
        case EVENT_COMMAND_UNANSWERED:
            unanswered_.push_back(event.unanswered);
            break;
        default:
            break;
    }
}

const std::string& SessionReport::NameOf(OID oid) const
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::string unknown = "an object";
    return oid >= 0 && static_cast<size_t>(oid) < names_.size() && !names_[oid].empty() ? names_[oid] : unknown;
}

std::string SessionReport::LinkName(const Link& link) const { return link.subject + " -> " + link.observer; }

bool SessionReport::WasConnected(const char* service) const
{
    for (const Link& link : links_) {
        // Compares the full service name with either end. Links are not removed, so one whose
        // object has failed is still found.
        if (link.subject == service || link.observer == service) return true;
    }
    return false;
}

std::vector<ReportLine> SessionReport::Lines() const
{
    std::vector<ReportLine> lines;
    for (const Link& link : links_) {
        const int64_t dropped = link.dropped[DROP_FULL_QUEUE] + link.dropped[DROP_DEASSERT] + link.dropped[DROP_STOP];
        // With 5 records sent and 3 handed back, the line speaks of 2.
        if (link.sent > link.handedBack) {
            lines.push_back({"not handed back",
                             Counted(link.sent - link.handedBack, "record") + " sent on " + LinkName(link) +
                                 " never handed back by " + NameOf(link.observerOID),
                             true});
        }
        // Folds every unsent record into one failing line, replaced STATUS_BUSY results included:
        // drops of 1, 0 and 2 with 1 replaced give "4 records".
        if (!link.asserted && dropped + link.busyReplaced > 0) {
            lines.push_back({"never ready",
                             Counted(dropped + link.busyReplaced, "record") + " queued for " +
                                 NameOf(link.observerOID) + " on " + LinkName(link) +
                                 " never sent: it never asserted ready",
                             true});
            // Skips the lines by reason, which would report the same records again.
            continue;
        }
        // Only a full queue makes the line failing; records dropped by a deassert or a stop are
        // reported without affecting the exit status.
        for (RecordDropReason why : {DROP_FULL_QUEUE, DROP_DEASSERT, DROP_STOP}) {
            if (link.dropped[why] > 0) {
                lines.push_back({"dropped unsent",
                                 Counted(link.dropped[why], "record") + " queued on " + LinkName(link) +
                                     " dropped unsent: " + RecordDropText(why),
                                 why == DROP_FULL_QUEUE});
            }
        }
        if (link.busyReplaced > 0) {
            lines.push_back({"replaced by design",
                             Counted(link.busyReplaced, "STATUS_BUSY result") + " replaced in the queue of " +
                                 NameOf(link.observerOID) + " on " + LinkName(link) + ", which holds one (by design)",
                             false});
        }
    }
    for (const NoEntry& entry : noEntry_) {
        lines.push_back({"no entry",
                         Counted(entry.messages, "message") + " to " + NameOf(entry.oid) +
                             " dropped: it has no entry for selector " + std::to_string(entry.selector),
                         true});
    }
    AddUnansweredCommands(lines);
    for (const UnansweredFacts& unanswered : unanswered_) {
        lines.push_back({"no result",
                         "no result for index " + std::to_string(unanswered.command.soundIndex) + ": " +
                             UnansweredText(unanswered.why),
                         true});
    }
    return lines;
}

void SessionReport::AddUnansweredCommands(std::vector<ReportLine>& lines) const
{
    // Each agent is listed once, however many objects send it commands.
    std::vector<OID> agents;
    for (const Link& link : links_) {
        if (link.commands && link.subjectOID != hostController_ &&
            std::find(agents.begin(), agents.end(), link.observerOID) == agents.end()) {
            agents.push_back(link.observerOID);
        }
    }
    for (OID agent : agents) {
        // Each command the agent took is answered by one result, which goes to every observer of
        // its Result service: sent to each, or dropped there, or replaced by design.
        int64_t commands = 0;
        int64_t results = 0;
        bool resultsConnected = false;
        bool soundConnected = false;
        const Link* firstCommands = nullptr;
        for (const Link& link : links_) {
            if (link.commands && link.observerOID == agent) {
                // Includes the host controller's commands, since the results counted below answer
                // those too.
                commands += link.sent;
                if (firstCommands == nullptr && link.subjectOID != hostController_) firstCommands = &link;
            }
            if (link.subjectOID != agent) continue;
            if (link.results) {
                resultsConnected = true;
                const int64_t issued = link.sent + link.dropped[DROP_FULL_QUEUE] + link.dropped[DROP_DEASSERT] +
                                       link.dropped[DROP_STOP] + link.busyReplaced;
                // The largest count, not the sum, because each observer gets its own copy: two
                // observers with 3 results each mean 3 answers, not 6.
                results = std::max(results, issued);
            }
            soundConnected = soundConnected || CarriesSound(link.subject);
        }
        // The host controller's own commands without a result are said one by one.
        for (const UnansweredFacts& unanswered : unanswered_) {
            // The controller's unanswered commands have lines of their own, so they count as
            // settled here. Those never sent are left out, as they are not in `commands` either.
            // With 5 commands sent, 3 results and 1 such command, 1 remains to report.
            if (unanswered.why != UNANSWERED_NOT_SENT) ++results;
        }
        if (commands <= results) continue;
        // A missing connection explains the silence better than the run's end, so it is named
        // first. Below, firstCommands is set, since the agent was listed through a link that
        // passes the same test.
        const char* why = !resultsConnected ? "its Result service is not connected"
                          : !soundConnected ? "its Speaker service is not connected, so a sound it began could not end"
                                            : "the run ended before it answered";
        // Cut off by the run's end is its own kind: a run asked to end at a time cuts it off on purpose.
        lines.push_back({resultsConnected && soundConnected ? "cut off" : "no result",
                         Counted(commands - results, "command") + " sent to " + NameOf(agent) + " on " +
                             LinkName(*firstCommands) + " got no result: " + why,
                         true});
    }
}

bool SessionReport::Failing(const std::vector<ReportLine>& lines)
{
    // One failing line is enough; an empty report does not fail.
    for (const ReportLine& line : lines) {
        if (line.failing) return true;
    }
    return false;
}

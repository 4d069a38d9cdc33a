// The closing report: counts kept per connection and per object as the events come, put in
// words at the end.
#include "host/objects/SessionReport.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "agent/TivenAgentRecords.h"

namespace {

// `count` `noun`, with an "s" when it is not one.
std::string Counted(int64_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool CarriesResults(const char* service) { return strstr(service, ".TivenAgentResult.") != nullptr; }

}  // namespace

void SessionReport::Published(const SessionEvent& event)
{
    switch (event.kind) {
        case EVENT_OBJECT_LOADED:
            if (names_.size() <= static_cast<size_t>(event.object.oid)) {
                names_.resize(static_cast<size_t>(event.object.oid) + 1);
            }
            names_[event.object.oid] = event.object.name;
            break;
        case EVENT_CONNECTION_MADE: {
            const ConnectionFacts& made = event.connection;
            if (links_.size() <= static_cast<size_t>(made.connection)) {
                links_.resize(static_cast<size_t>(made.connection) + 1);
            }
            links_[made.connection] = Link{made.subjectService,
                                           made.observerService,
                                           made.observer,
                                           CarriesResults(made.subjectService),
                                           false,
                                           0,
                                           0,
                                           {0, 0, 0},
                                           0};
            break;
        }
        case EVENT_READY:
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
            const bool readable = event.record.bytes != nullptr && event.record.size >= sizeof(result);
            if (readable) memcpy(&result, event.record.bytes, sizeof(result));
            // A depth-1 queue keeps the newest result: a refusal sent while another waits
            // replaces it, as the agent is built to do.
            if (link.results && event.record.why == DROP_FULL_QUEUE && readable && result.status == STATUS_BUSY) {
                ++link.busyReplaced;
            } else {
                ++link.dropped[event.record.why];
            }
            break;
        }
        case EVENT_MESSAGE_DROPPED: {
            const OServiceEntry& target = event.delivery.target;
            NoEntry* found = nullptr;
            for (NoEntry& entry : noEntry_) {
                if (entry.oid == target.oid && entry.selector == target.selector) found = &entry;
            }
            if (found == nullptr) {
                noEntry_.push_back(NoEntry{target.oid, target.selector, 0});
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
    static const std::string unknown = "an object";
    return oid >= 0 && static_cast<size_t>(oid) < names_.size() && !names_[oid].empty() ? names_[oid] : unknown;
}

std::string SessionReport::LinkName(const Link& link) const { return link.subject + " -> " + link.observer; }

std::vector<ReportLine> SessionReport::Lines() const
{
    std::vector<ReportLine> lines;
    for (const Link& link : links_) {
        const int64_t dropped = link.dropped[DROP_FULL_QUEUE] + link.dropped[DROP_DEASSERT] + link.dropped[DROP_STOP];
        if (link.sent > link.handedBack) {
            lines.push_back({"not handed back",
                             Counted(link.sent - link.handedBack, "record") + " sent on " + LinkName(link) +
                                 " never handed back by " + NameOf(link.observerOID),
                             true});
        }
        if (!link.asserted && dropped + link.busyReplaced > 0) {
            lines.push_back({"never ready",
                             Counted(dropped + link.busyReplaced, "record") + " queued for " +
                                 NameOf(link.observerOID) + " on " + LinkName(link) +
                                 " never sent: it never asserted ready",
                             true});
            continue;
        }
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
    for (const UnansweredFacts& unanswered : unanswered_) {
        lines.push_back({"no result",
                         "no result for index " + std::to_string(unanswered.command.soundIndex) + ": " +
                             UnansweredText(unanswered.why),
                         true});
    }
    return lines;
}

bool SessionReport::Failing(const std::vector<ReportLine>& lines)
{
    for (const ReportLine& line : lines) {
        if (line.failing) return true;
    }
    return false;
}

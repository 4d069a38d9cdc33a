// The closing report of a session, from its events: what was left unfinished or lost, one line
// each, naming the objects and the connection. A line marked failing is loss or unfinished work
// the run must answer for with its exit status; the others are what the system does by design.
#ifndef HOST_OBJECTS_SESSIONREPORT_H
#define HOST_OBJECTS_SESSIONREPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/SessionEvents.h"
#include "platform/OTypes.h"

struct ReportLine {
    const char* kind;  // a short fixed name, for JSON: "not handed back", "dropped unsent", "cut off", ...
    std::string text;  // the line, without the command's name
    bool failing;      // loss or unfinished work: the run exits 1
};

class SessionReport : public SessionSubscriber {
public:
    void Published(const SessionEvent& event) override;
    // Objects, connections and what became of the records and messages on them: not every
    // delivery, call and piece, which a run has by the hundred thousand.
    SessionEventKinds Interests() const override;

    // The report once the run has ended.
    std::vector<ReportLine> Lines() const;
    static bool Failing(const std::vector<ReportLine>& lines);
    // Whether `service` was connected at any time in the session, though the object at its other
    // end may since have failed and taken the connection with it.
    bool WasConnected(const char* service) const;

private:
    struct Link {
        std::string subject;  // service names
        std::string observer;
        OID subjectOID;
        OID observerOID;
        bool results;   // carries the agent's result records
        bool commands;  // carries play commands
        bool asserted;
        int64_t sent;
        int64_t handedBack;
        int64_t dropped[3];    // by RecordDropReason
        int64_t busyReplaced;  // STATUS_BUSY results pushed out of a full queue: by design
    };
    struct NoEntry {
        OID oid;
        int32_t selector;
        int64_t messages;
    };

    const std::string& NameOf(OID oid) const;
    std::string LinkName(const Link& link) const;
    // One line for each object that took play commands from objects of the user's own and did not
    // answer every one; the host controller's commands have lines of their own.
    void AddUnansweredCommands(std::vector<ReportLine>& lines) const;

    std::vector<std::string> names_;  // by OID
    std::vector<Link> links_;         // by connection number
    std::vector<NoEntry> noEntry_;
    std::vector<UnansweredFacts> unanswered_;
    OID hostController_ = -1;
};

#endif

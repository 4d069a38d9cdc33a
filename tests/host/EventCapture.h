// A subscriber for tests that keeps every event of a session (or of the kinds it is given): its
// fields, its texts copied, its other pointers (valid only during the call) cleared.
#ifndef TESTS_HOST_EVENTCAPTURE_H
#define TESTS_HOST_EVENTCAPTURE_H

#include <string>
#include <vector>

#include "host/core/SessionEvents.h"
#include "host/core/SpeakerDevice.h"

struct KeptEvent {
    SessionEvent event;
    std::string text;  // a log line's text, an object's name, or a connection's "SUBJECT OBSERVER"
    SoundPiece piece;  // a piece event's piece, its data cleared
};

class EventCapture : public SessionSubscriber {
public:
    explicit EventCapture(SessionEventKinds kinds = EVERY_SESSION_EVENT) : kinds_(kinds) {}

    SessionEventKinds Interests() const override { return kinds_; }
    void Published(const SessionEvent& event) override
    {
        KeptEvent kept = {event, std::string(), SoundPiece()};
        switch (event.kind) {
            case EVENT_LOG_LINE:
                kept.text = event.log.text;
                kept.event.log.text = nullptr;
                break;
            case EVENT_CONNECTION_MADE:
                kept.text = std::string(event.connection.subjectService) + " " + event.connection.observerService;
                kept.event.connection.subjectService = kept.event.connection.observerService = nullptr;
                break;
            case EVENT_OBJECT_LOADED:
            case EVENT_OBJECT_LIFECYCLE:
            case EVENT_OBJECT_REMOVED:
                kept.text = event.object.name;
                kept.event.object.name = nullptr;
                break;
            case EVENT_OBJECT_FAILED:
                kept.text = std::string(event.object.name) + " " + event.object.reason;
                kept.event.object.name = kept.event.object.reason = nullptr;
                break;
            case EVENT_MESSAGE_DELIVERING:
            case EVENT_MESSAGE_DELIVERED:
            case EVENT_MESSAGE_DROPPED:
                kept.event.delivery.message = nullptr;
                break;
            case EVENT_RECORD_SENT:
                kept.event.record.bytes = nullptr;
                break;
            case EVENT_PIECE_QUEUED:
            case EVENT_PIECE_PLAYED:
                kept.piece = *event.piece.piece;
                kept.piece.data = nullptr;
                kept.event.piece.piece = nullptr;
                break;
            default:
                break;
        }
        events.push_back(kept);
    }

    // The events of one kind, in order.
    std::vector<SessionEvent> Of(SessionEventKind kind) const
    {
        std::vector<SessionEvent> found;
        for (const KeptEvent& kept : events) {
            if (kept.event.kind == kind) found.push_back(kept.event);
        }
        return found;
    }

    // The command of each piece of this kind, in order.
    std::vector<int64_t> PieceCommands(SessionEventKind kind) const
    {
        std::vector<int64_t> commands;
        for (const KeptEvent& kept : events) {
            if (kept.event.kind == kind) commands.push_back(kept.piece.command);
        }
        return commands;
    }

    std::vector<KeptEvent> events;

private:
    SessionEventKinds kinds_;
};

#endif

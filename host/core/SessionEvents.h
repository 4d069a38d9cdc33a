// One account of a session: the facts of a run as typed events, each published once by the part
// of the host that knows it, and read by everything that reports the run.
//
// How to subscribe: derive from SessionSubscriber, override Published and switch on the event's
// `kind`; then `platform.Runtime().Events().Subscribe(mySubscriber)` (a PlaySession offers the
// same stream as `session.Events()`), before the session starts, so that nothing is missed.
// Events arrive synchronously, in the order they happen, inside the call or entry that caused
// them; every pointer in an event is valid only during Published. A subscriber may publish in
// turn (the host objects do), but must not subscribe or unsubscribe from inside Published.
// A subscriber that needs only some kinds says which in Interests and is told of those alone;
// an event no subscriber asked for is not even built by its publisher.
#ifndef HOST_CORE_SESSIONEVENTS_H
#define HOST_CORE_SESSIONEVENTS_H

#include <stdint.h>

#include "host/core/TimeSource.h"
#include "platform/OTypes.h"

struct SoundPiece;

enum SessionEventKind : uint8_t {
    // The core's facts.
    EVENT_OBJECT_LOADED,       // object: its start-up routine published its entry table
    EVENT_OBJECT_LIFECYCLE,    // lifecycle: an object answered (or did not answer) init, start, stop, destroy
    EVENT_OBJECT_REMOVED,      // object: it left the runtime
    EVENT_OBJECT_FAILED,       // object: its process failed (reason); it is treated as destroyed
    EVENT_CONNECTION_MADE,     // connection: the service manager connected a subject to an observer
    EVENT_MESSAGE_DELIVERING,  // delivery: an entry is about to be called with the message
    EVENT_MESSAGE_DELIVERED,   // delivery: the entry returned
    EVENT_MESSAGE_DROPPED,     // delivery: the target has no entry for the selector
    EVENT_READY,               // ready: an observer asserted or retracted ready on a connection
    EVENT_RECORD_SENT,         // record: a subject sent a record to an observer
    EVENT_RECORD_HANDED_BACK,  // record: the observer handed a record it got back
    EVENT_RECORD_DROPPED,      // record: a subject dropped a record it had queued, unsent
    EVENT_PIECE_QUEUED,        // piece: the speaker device took a piece into its queue
    EVENT_PIECE_PLAYED,        // piece: the speaker device played a piece
    EVENT_LOG_LINE,            // log: a line of the system log
    EVENT_SYSTEM_CALL,         // call: an object made a system call, with its arguments and answer
    // The host objects' facts.
    EVENT_COMMAND_SENT,        // command: the host controller sent a play command
    EVENT_RESULT,              // result: a result arrived, matched to its command by the controller
    EVENT_COMMAND_UNANSWERED,  // unanswered: a command that can no longer get a result
    EVENT_HOST_ACTION,         // action: the program running the session acted on it from outside
};
const int SESSION_EVENT_KINDS = EVENT_HOST_ACTION + 1;

// Why a subject dropped a record it had queued.
enum RecordDropReason : uint8_t {
    DROP_FULL_QUEUE,  // the observer's queue was full: the oldest unit made room
    DROP_DEASSERT,    // the observer retracted ready
    DROP_STOP,        // the subject's owner dropped what it had queued (a stop)
};

// Why a command can no longer get a result.
enum UnansweredReason : uint8_t {
    UNANSWERED_AGENT_RESTARTED,  // the agent was stopped or started again while it had it
    UNANSWERED_RUN_ENDED,        // the run ended and the agent had not answered it
    UNANSWERED_NOT_SENT,         // the run ended before the agent was ready for it
};

// The reasons in words, for reports: "the observer's queue was full", "the agent never answered".
const char* RecordDropText(RecordDropReason why);
const char* UnansweredText(UnansweredReason why);

struct ObjectFacts {
    OID oid;
    const char* name;
    int32_t systemEvent;  // EVENT_OBJECT_LIFECYCLE: the OSystemEventKind
    OStatus status;       // its answer, when answered
    bool answered;
    // EVENT_OBJECT_FAILED: how, e.g. "was killed by signal 11 (Segmentation fault) in its entry
    // for selector 5"
    const char* reason;
};

struct ConnectionFacts {
    int32_t connection;  // the session's number of the connection, 0 up, in the order made
    OID subject;
    OID observer;
    const char* subjectService;
    const char* observerService;
};

struct DeliveryFacts {
    OServiceEntry target;
    OID sender;
    int32_t type;         // the message's OMessageType
    int32_t detail;       // a system event's kind or a ready message's kind; -1 for other messages
    int32_t records;      // of a notify message; -1 for other messages
    int64_t start;        // runtime time the entry was called (the event's time is when it returned)
    const void* message;  // the message as the entry gets it, header included
    uint32_t size;
};

struct ReadyFacts {
    int32_t connection;
    bool assert;  // false: retracted
};

struct RecordFacts {
    int32_t connection;
    MemoryRegionID region;
    uint64_t handle;       // the subject's handle of the sent record; 0 for a record not sent
    const void* bytes;     // EVENT_RECORD_SENT: the record as the observer maps it; null when it does not map
    uint32_t size;         // bytes of the record
    RecordDropReason why;  // EVENT_RECORD_DROPPED
};

// The system calls of the call table, as a session tells them. Ending an entry and writing a
// log line are told as deliveries and log lines instead.
enum SystemCallKind : uint8_t {
    SYSCALL_SEND,
    SYSCALL_REPLY,
    SYSCALL_REGISTER_SERVICE_ENTRY,
    SYSCALL_CLEAN_UP_SERVICE_ENTRIES_OF,
    SYSCALL_PUBLISH_ENTRY_TABLE,
    SYSCALL_CHECK_ENTRY,
    SYSCALL_NEW_SHARED_MEMORY,
    SYSCALL_DELETE_SHARED_MEMORY,
    SYSCALL_MAP_SHARED_MEMORY,
    SYSCALL_OPEN_PRIMITIVE,
    SYSCALL_CONTROL_PRIMITIVE,
    SYSCALL_NEW_SOUND_VECTOR_DATA,
    SYSCALL_SET_MOTOR_POWER,
    SYSCALL_GET_VOLUME_SWITCH,
    SYSCALL_FIND_DESIGN_DATA,
    SYSCALL_DELETE_DESIGN_DATA,
    SYSCALL_GET_ROBOT_DESIGN,
    SYSCALL_COUNT
};

// The call's name as the call table spells it: "NewSharedMemory"; "call" for a value out of range.
const char* SystemCallName(int32_t call);

// One system call: who made it, what it asked and what it was answered. The meaning of the four
// values, the text and the bytes is the call's own (docs/session-recording.md lists them); a
// pointer argument's target is told by its value, never its address.
struct SystemCallFacts {
    OID caller;
    SystemCallKind call;
    OStatus status;     // the answer; oSUCCESS for a call that answers nothing
    int64_t value[4];   // the arguments, then the answers
    const char* text;   // a name, key or locator the call took or answered; null for none
    const void* bytes;  // data the call took; null for none
    uint32_t size;
    const void* answer;  // data the call answered; null for none
    uint32_t answerSize;
};

struct PieceFacts {
    const SoundPiece* piece;  // with its command and the speaker's sequence number
    bool muted;               // EVENT_PIECE_PLAYED: the speaker's settings as it played
    uint32_t volume;
};

struct LogFacts {
    OID source;  // oSYSTEM_OID: the runtime itself
    int level;
    const char* text;
};

// A play command's fields as the controller sent them, with its number: commands are numbered
// 0 up in the order the controller queued them.
struct CommandFacts {
    int64_t command;
    int32_t agentID;
    int32_t soundIndex;
    int32_t bufferTag;
};

struct ResultFacts {
    int64_t command;  // the command it answers; -1 when it answers none that is open
    int32_t agentID;
    int32_t soundIndex;
    int32_t status;
    uint32_t size;  // bytes of the record
};

struct UnansweredFacts {
    CommandFacts command;
    UnansweredReason why;
};

// What the program running a session did to it from outside the objects, so that a recorded
// session can be driven again the same way.
enum HostAction : uint8_t {
    ACTION_SEND_COMMAND,  // a play command queued with the host controller
    ACTION_STOP_AGENT,    // stop to the agent alone
    ACTION_START_AGENT,   // start to the agent alone
    ACTION_STOP_ALL,      // stop to every object
    ACTION_START_ALL,     // start to every object
    ACTION_DESTROY,       // the session ends: destroy to every object
};

struct HostActionFacts {
    HostAction action;
    int32_t agentID;  // ACTION_SEND_COMMAND: the command's fields
    int32_t soundIndex;
    int32_t bufferTag;
};

struct SessionEvent {
    SessionEventKind kind;
    int64_t time;  // runtime microseconds; stamped by the stream
    union {
        ObjectFacts object;
        ConnectionFacts connection;
        DeliveryFacts delivery;
        ReadyFacts ready;
        RecordFacts record;
        PieceFacts piece;
        LogFacts log;
        CommandFacts command;
        ResultFacts result;
        UnansweredFacts unanswered;
        HostActionFacts hostAction;
        SystemCallFacts call;
    };
};

// A set of event kinds, a bit for each.
typedef uint32_t SessionEventKinds;
static_assert(SESSION_EVENT_KINDS <= 32, "a set of kinds holds a bit for each");
inline constexpr SessionEventKinds KindBit(SessionEventKind kind) { return SessionEventKinds{1} << kind; }
const SessionEventKinds EVERY_SESSION_EVENT = ~SessionEventKinds{0};
// The two the runtime publishes around each entry it calls.
const SessionEventKinds DELIVERY_EVENTS = KindBit(EVENT_MESSAGE_DELIVERING) | KindBit(EVENT_MESSAGE_DELIVERED);

class SessionSubscriber {
public:
    virtual ~SessionSubscriber() = default;
    virtual void Published(const SessionEvent& event) = 0;
    // The kinds it is told of, asked once as it subscribes; every kind unless it says less. A
    // delivery and a system call cost a run several events each, which a subscriber that only
    // counts records or takes pieces spares it by leaving them out.
    virtual SessionEventKinds Interests() const { return EVERY_SESSION_EVENT; }
};

const int SESSION_SUBSCRIBERS_MAX = 16;

class SessionEvents {
public:
    // Stamps each event with `time`'s clock (not owned).
    explicit SessionEvents(TimeSource& time) : time_(time) {}
    SessionEvents(const SessionEvents&) = delete;
    SessionEvents& operator=(const SessionEvents&) = delete;

    // Not owned; a subscriber is told of each event once, in the order of subscribing. False
    // when SESSION_SUBSCRIBERS_MAX already listen.
    bool Subscribe(SessionSubscriber& subscriber);
    void Unsubscribe(SessionSubscriber& subscriber);

    // Inline: every publisher asks one of them on the hot path before it builds an event.
    // Whether any subscriber is told of events of any kind:
    bool Listening() const { return interests_ != 0; }
    // Whether any subscriber is told of `kind`, or of any of `kinds`:
    bool Listening(SessionEventKind kind) const { return (interests_ & KindBit(kind)) != 0; }
    bool ListeningToAny(SessionEventKinds kinds) const { return (interests_ & kinds) != 0; }
    // Stamps the event's time and tells every subscriber of its kind.
    void Publish(SessionEvent& event)
    {
        if (Listening(event.kind)) Tell(event);
    }

private:
    // The subscribers told of one kind, in the order they subscribed: an event goes to just
    // them, without a test of each of the others.
    struct Told {
        SessionSubscriber* subscribers[SESSION_SUBSCRIBERS_MAX];
        int count;
    };

    void Tell(SessionEvent& event);
    // Makes told_ and interests_ again from the subscribers and what each asked for.
    void Sort();

    TimeSource& time_;
    SessionSubscriber* subscribers_[SESSION_SUBSCRIBERS_MAX] = {};
    SessionEventKinds interestsOf_[SESSION_SUBSCRIBERS_MAX] = {};  // each subscriber's, by its place
    int count_ = 0;
    Told told_[SESSION_EVENT_KINDS] = {};
    SessionEventKinds interests_ = 0;  // all of them together
};

// A zero-filled event of `kind`, for a publisher to fill.
inline SessionEvent MakeEvent(SessionEventKind kind)
{
    SessionEvent event = {};
    event.kind = kind;
    return event;
}

#endif

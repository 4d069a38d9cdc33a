// `quavertell replay`: runs a recorded session again on the virtual clock, driven as the recording
// says (the program's commands, stops and starts at the same points, a real-time session at its
// recorded times), and checks every delivery and every record sent against the recording; or
// lists what the recording holds.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>

#include "agent/TivenAgentRecords.h"
#include "host/core/ServiceManager.h"
#include "host/objects/PlaySession.h"
#include "platform/OMessages.h"
#include "platform/OSoundVectorData.h"
#include "tools/command/Commands.h"
#include "tools/command/JsonWriter.h"
#include "tools/command/SessionSetup.h"
#include "tools/toolkit/SessionRecord.h"
#include "tools/toolkit/StandInObjects.h"
#include "tools/toolkit/StopSignals.h"

namespace {

const int64_t ACTION_ALLOWANCE = 3600 * SECOND;  // how far past a recorded point a replay may run to reach it

// The clock of a replay: virtual, and moved on to the times the recording gives.
class ReplayClock : public TimeSource {
public:
    int64_t Now() const override { return now_; }
    void WaitUntil(int64_t time) override { MoveTo(time); }
    void MoveTo(int64_t time)
    {
        // Time does not run backwards: a recorded time at or before the present one is ignored.
        // Callers can therefore pass any recorded time without first checking whether the replay
        // has already gone past it.
        if (time > now_) now_ = time;
    }

private:
    int64_t now_ = 0;
};

const char* ActionName(int32_t action)
{
    switch (action) {
        case ACTION_SEND_COMMAND:
            return "play";
        case ACTION_STOP_AGENT:
            return "stop the agent";
        case ACTION_START_AGENT:
            return "start the agent";
        case ACTION_STOP_ALL:
            return "stop every object";
        case ACTION_START_ALL:
            return "start every object";
        default:
            // ACTION_DESTROY comes here, and so would a number that none of the cases above knows.
            return "destroy every object";
    }
}

// The record type a service carries: the third dot-separated part of its name.
std::string RecordType(const std::string& service)
{
    // Each search starts one past the dot before it, and npos is handed on once a dot is missing.
    // In "a.b.c.d" the dots are at 1, 3 and 5, so the result is the one character from 4, "c". A
    // name with fewer than three dots gives an empty type, which DescribeRecord() then shows as a
    // plain byte count.
    const size_t first = service.find('.');
    const size_t second = first == std::string::npos ? first : service.find('.', first + 1);
    const size_t third = second == std::string::npos ? second : service.find('.', second + 1);
    return third == std::string::npos ? "" : service.substr(second + 1, third - second - 1);
}

struct RecordedConnection {
    std::string subjectService;
    std::string observerService;
    std::string type;
    OID subject;
};

// What the recording says of its objects and connections, for names in messages.
struct SessionNames {
    std::map<int32_t, std::string> objects;
    std::map<int32_t, RecordedConnection> connections;

    void Take(const SessionRecordEntry& entry)
    {
        // The lookups below know what has been taken so far, so entries must be passed in recorded
        // order and before their names are asked for. A number that comes twice keeps its latest
        // meaning.
        if (entry.kind == RECORD_OBJECT) objects[entry.a] = entry.text;
        if (entry.kind == RECORD_CONNECTION) {
            connections[entry.a] = {entry.subjectService, entry.observerService, RecordType(entry.subjectService),
                                    entry.b};
        }
    }
    std::string Object(int32_t oid) const
    {
        if (oid == oSYSTEM_OID) return "system";
        auto found = objects.find(oid);
        // An object without a recorded name still gets a usable label from its number, so messages
        // about it can be written without a check by the caller.
        return found != objects.end() ? found->second : "object " + std::to_string(oid);
    }
    std::string Connection(int32_t number) const
    {
        auto found = connections.find(number);
        if (found == connections.end()) return "connection " + std::to_string(number);
        return found->second.subjectService + " -> " + found->second.observerService;
    }
    std::string Type(int32_t number) const
    {
        auto found = connections.find(number);
        return found != connections.end() ? found->second.type : "";
    }
    OID Subject(int32_t number) const
    {
        auto found = connections.find(number);
        // An unknown connection has no subject. The answer oINVALID_OID keeps a record on it from
        // being counted as one sent by the object under test.
        return found != connections.end() ? found->second.subject : oINVALID_OID;
    }
};

int32_t Word(const std::vector<uint8_t>& bytes, size_t offset)
{
    // A field that does not lie wholly inside the bytes reads as 0, so a message or record cut
    // short can still be described. The copy through memcpy is needed because the bytes have no
    // promised alignment for a 32-bit read.
    if (offset + 4 > bytes.size()) return 0;
    int32_t value;
    memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// A delivery's message in words, as in "ready assert, 1 handed back" or "system event start".
std::string DescribeMessage(const std::vector<uint8_t>& m)
{
    const int32_t type = Word(m, offsetof(OMessageHeader, type));
    std::string text = MessageTypeName(type);
    if (type == oMSG_SYSTEM_EVENT) {
        text += std::string(" ") + SystemEventName(Word(m, offsetof(OSystemEventMessage, event)));
    } else if (type == oMSG_READY) {
        // Any kind other than oREADY_ASSERT is worded as a deassert.
        text += Word(m, offsetof(OReadyMessage, kind)) == oREADY_ASSERT ? " assert" : " deassert";
        text += ", " + std::to_string(Word(m, offsetof(OReadyMessage, numReturned))) + " handed back";
    } else if (type == oMSG_NOTIFY) {
        text += ", " + std::to_string(Word(m, offsetof(ONotifyMessage, numRecords))) + " record(s)";
    }
    return text;
}

// A record in words, decoded by the record type of its connection.
std::string DescribeRecord(const std::string& type, const std::vector<uint8_t>& r)
{
    char text[160];
    // The size is tested together with the type, so a record shorter than its structure falls
    // through to the byte count at the end instead of being shown with fields that read as zero.
    if (type == "TivenAgentCommand" && r.size() >= sizeof(TivenAgentCommand)) {
        snprintf(text, sizeof(text), "command agentID=%d soundIndex=%d bufferTag=%d", Word(r, 0), Word(r, 4),
                 Word(r, 8));
    } else if (type == "TivenAgentResult" && r.size() >= sizeof(TivenAgentResult)) {
        snprintf(text, sizeof(text), "result agentID=%d soundIndex=%d status=%d %s", Word(r, 0), Word(r, 4), Word(r, 8),
                 TivenAgentStatusName(Word(r, 8)));
    } else if (type == "OSoundVectorData" && r.size() >= offsetof(OSoundVectorData, info) + sizeof(OSoundInfo)) {
        OSoundInfo info;
        memcpy(&info, r.data() + offsetof(OSoundVectorData, info), sizeof(info));
        snprintf(text, sizeof(text), "sound piece %u bytes %u Hz %u-bit handoff 0x%08x", info.dataSize,
                 info.samplingRate, info.bitsPerSample, static_cast<uint32_t>(Word(r, 0x24)));
    } else {
        snprintf(text, sizeof(text), "%zu bytes", r.size());
    }
    return text;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        // High half first, then low half: the byte 0x2f becomes "2f". Two digits come out for each
        // byte, so the text is twice as long as the input and empty for no bytes.
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

// A system call with its arguments and answer in words: "NewSharedMemory(size 28) = 0, region 5".
std::string DescribeCall(const SessionRecordEntry& call)
{
    // The meaning of the value slots depends on the call. What the caller passed goes into
    // `asked`, inside the parentheses, and what the system gave back goes into `answered`, after
    // the status. A new call kind needs its own case here, or it is listed with empty parentheses.
    const int64_t* v = call.value;
    auto n = [](int64_t value) { return std::to_string(value); };
    const std::string text = "'" + call.text + "'";
    std::string asked, answered;
    switch (call.b) {
        case SYSCALL_SEND:
            asked = "object " + n(v[0]) + " selector " + n(v[1]) + ", " + MessageTypeName(static_cast<int32_t>(v[3])) +
                    " of " + n(v[2]) + " bytes";
            break;
        case SYSCALL_REPLY:
            // The contents are shown when the recording holds them, otherwise just the size. The
            // parameter of a control request below is treated the same way.
            asked = call.bytes.empty() ? n(v[0]) + " bytes" : Hex(call.bytes);
            break;
        case SYSCALL_REGISTER_SERVICE_ENTRY:
        case SYSCALL_CHECK_ENTRY:
            asked = "object " + n(v[0]) + " selector " + n(v[1]) + ", " + text;
            break;
        case SYSCALL_CLEAN_UP_SERVICE_ENTRIES_OF:
            asked = "object " + n(v[0]);
            break;
        case SYSCALL_PUBLISH_ENTRY_TABLE:
            asked = "object " + n(v[0]) + ", " + n(v[1]) + " entries";
            break;
        case SYSCALL_NEW_SHARED_MEMORY:
            asked = "size " + n(v[0]);
            answered = ", region " + n(v[1]);
            break;
        case SYSCALL_DELETE_SHARED_MEMORY:
        case SYSCALL_DELETE_DESIGN_DATA:
            asked = "region " + n(v[0]);
            break;
        case SYSCALL_MAP_SHARED_MEMORY:
            asked = "region " + n(v[0]) + " offset " + n(v[1]) + " size " + n(v[2]);
            break;
        case SYSCALL_OPEN_PRIMITIVE:
            asked = text;
            answered = ", primitive " + n(v[0]);
            break;
        case SYSCALL_CONTROL_PRIMITIVE:
            asked = "primitive " + n(v[0]) + " request " + n(v[1]) + ", parameter " +
                    (call.bytes.empty() ? n(v[2]) + " bytes" : Hex(call.bytes));
            if (!call.answer.empty()) answered = ", result " + Hex(call.answer);
            break;
        case SYSCALL_NEW_SOUND_VECTOR_DATA:
            asked = n(v[0]) + " block(s) of " + n(v[1]) + " bytes";
            answered = ", region " + n(v[2]);
            break;
        case SYSCALL_SET_MOTOR_POWER:
            asked = "power " + n(v[0]);
            break;
        case SYSCALL_GET_VOLUME_SWITCH:
            answered = ", position " + n(v[0]);
            break;
        case SYSCALL_FIND_DESIGN_DATA:
            asked = text;
            answered = ", region " + n(v[0]) + ", " + n(v[1]) + " bytes";
            break;
        case SYSCALL_GET_ROBOT_DESIGN:
            answered = ", " + text;
            break;
    }
    // A call that failed gave nothing back, so the value slots meant for its answer are left out.
    // A failed request for shared memory then shows its size and status but no region number.
    if (call.c != oSUCCESS) answered.clear();
    return std::string(SystemCallName(call.b)) + "(" + asked + ") = " + n(call.c) + answered;
}

// The time column of a --list line, in seconds.
std::string TimeColumn(int64_t time)
{
    char text[32];
    // Twelve columns with six decimals: one and a half seconds gives four spaces, "1.500000" and
    // the two separating spaces, so the columns line up until the seconds need more than five
    // digits.
    snprintf(text, sizeof(text), "%12.6f  ", static_cast<double>(time) / SECOND);
    return text;
}

// --list: every entry of the recording, one a line, or one JSON object a line.
int ListRecording(const Arguments& args, SessionRecordReader& reader)
{
    const bool json = args.Has("json");
    SessionNames names;
    SessionRecordEntry entry;
    std::string error;
    uint64_t deliveries = 0;
    while (reader.Next(entry, error)) {
        // Taken before the entry is described, because a connection's own line already looks its
        // name up. Deliveries and records further on rely on the names gathered here too.
        names.Take(entry);
        const double seconds = static_cast<double>(entry.time) / SECOND;
        // Both forms are built for each entry and one of them is printed at the end of the loop. A
        // change to what a kind shows usually has to be made in the JSON keys and in `text` alike.
        JsonWriter line;
        line.BeginObject();
        std::string text;
        switch (entry.kind) {
            case RECORD_SETTING:
                line.Key("kind").String("setting").Key("line").String(entry.text);
                // A setting may span several lines, and the plain listing keeps to one line an
                // entry, so it shows the first. Without a newline find() gives npos and the whole
                // text stays. The JSON form carries the full text.
                text = "setting  " + entry.text.substr(0, entry.text.find('\n'));
                break;
            case RECORD_OBJECT:
                line.Key("kind").String("object").Key("oid").Integer(entry.a).Key("name").String(entry.text);
                text = "object   " + std::to_string(entry.a) + " " + entry.text;
                break;
            case RECORD_CONNECTION:
                line.Key("kind").String("connection").Key("connection").Integer(entry.a);
                line.Key("subject").String(entry.subjectService).Key("observer").String(entry.observerService);
                text = "connect  " + std::to_string(entry.a) + " " + names.Connection(entry.a);
                break;
            case RECORD_DELIVERY: {
                ++deliveries;
                // The message type is read from the start of the bytes. An empty delivery reads as
                // type 0 here rather than failing.
                const int32_t type = Word(entry.bytes, 0);
                line.Key("kind")
                    .String("delivery")
                    .Key("time")
                    .Real(seconds)
                    .Key("sender")
                    .String(names.Object(entry.a));
                line.Key("target").String(names.Object(entry.b)).Key("selector").Integer(entry.c);
                line.Key("type").String(MessageTypeName(type)).Key("message").String(DescribeMessage(entry.bytes));
                text = TimeColumn(entry.time) + names.Object(entry.a) + " -> " + names.Object(entry.b) + " [" +
                       std::to_string(entry.c) + "]  " + DescribeMessage(entry.bytes);
                break;
            }
            case RECORD_SENT: {
                const std::string what =
                    entry.hasBytes ? DescribeRecord(names.Type(entry.a), entry.bytes) : "record that did not map";
                line.Key("kind")
                    .String("record")
                    .Key("time")
                    .Real(seconds)
                    .Key("connection")
                    .String(names.Connection(entry.a));
                line.Key("region").Integer(entry.b).Key("record").String(what);
                text = TimeColumn(entry.time) + "  record on " + names.Connection(entry.a) + ": " + what;
                break;
            }
            case RECORD_ACTION: {
                std::string what = ActionName(entry.b);
                if (entry.b == ACTION_SEND_COMMAND) {
                    what += " index " + std::to_string(entry.soundIndex) + " agentID=" + std::to_string(entry.agentID) +
                            " bufferTag=" + std::to_string(entry.bufferTag);
                }
                line.Key("kind").String("action").Key("time").Real(seconds).Key("action").String(what);
                text = TimeColumn(entry.time) + "host: " + what;
                break;
            }
            case RECORD_CALL: {
                const std::string what = DescribeCall(entry);
                line.Key("kind").String("call").Key("time").Real(seconds).Key("caller").String(names.Object(entry.a));
                line.Key("call").String(SystemCallName(entry.b)).Key("status").Integer(entry.c).Key("values");
                line.BeginArray();
                // The value slots go out raw and in order, whatever the call, next to the worded
                // summary. A reader of the JSON can thus use the numbers without parsing text.
                for (int64_t value : entry.value) line.Integer(value);
                line.EndArray();
                line.Key("text").String(entry.text).Key("bytes").String(Hex(entry.bytes));
                line.Key("answer").String(Hex(entry.answer)).Key("summary").String(what);
                text = TimeColumn(entry.time) + "call " + names.Object(entry.a) + ": " + what;
                break;
            }
            case RECORD_LOG: {
                line.Key("kind").String("log").Key("time").Real(seconds).Key("source").String(names.Object(entry.a));
                line.Key("text").String(entry.text);
                text = TimeColumn(entry.time) + "log " + names.Object(entry.a) + ": " + entry.text;
                break;
            }
            case RECORD_END: {
                line.Key("kind")
                    .String("end")
                    .Key("time")
                    .Real(seconds)
                    .Key("deliveries")
                    .Integer(static_cast<int64_t>(deliveries));
                text = TimeColumn(entry.time) + "end, after " + std::to_string(deliveries) + " deliveries";
                break;
            }
        }
        line.EndObject();
        if (json) {
            line.PrintLine(stdout);
        } else {
            printf("%s\n", text.c_str());
        }
    }
    // Next() returns false both at the end and on a failure, and the error text tells them apart.
    // The entries before the damage have been printed by then, but the exit status still says the
    // listing is incomplete.
    if (!error.empty()) {
        args.Error("%s: %s", args.Operands()[0].c_str(), error.c_str());
        return EXIT_REFUSED;
    }
    return EXIT_OK;
}

// Compares the replayed session's deliveries and records with the recording's, in order, and
// keeps the replay's clock at the recorded times of a real-time session. With one object under
// test, only what it sent and what the platform sent it are compared, at the recorded times;
// what the other objects sent it is the recording's own.
class ReplayCheck : public SessionSubscriber {
public:
    ReplayCheck(SessionRecordReader& reader, ReplayClock& clock, bool realTime)
        : reader_(reader), clock_(clock), realTime_(realTime)
    {
    }
    void CompareOnly(OID underTest)
    {
        // Must be set before events arrive, since it changes which entries are read into the
        // queue. Recorded times lead from here on, because the work of the other objects is not
        // run again and cannot move the clock.
        underTest_ = underTest;
        realTime_ = true;
    }
    // Whether a delivery, or a record on a connection, is one the replay compares.
    bool Compared(OID sender, OID target) const
    {
        return underTest_ == oINVALID_OID || sender == underTest_ || (target == underTest_ && sender == oSYSTEM_OID);
    }
    bool ComparedRecord(int32_t connection) const
    {
        // The subject is looked up in names read from the recording, so the entry for the
        // connection has to be read before its first record is judged.
        return underTest_ == oINVALID_OID || names_.Subject(connection) == underTest_;
    }

    void Published(const SessionEvent& event) override
    {
        // After the first difference the two sequences no longer correspond, so later events are
        // ignored. The delivery count stops too, which is why the loops waiting for a count also
        // test Difference().
        if (!difference_.empty()) return;
        switch (event.kind) {
            case EVENT_MESSAGE_DELIVERING: {
                const DeliveryFacts& d = event.delivery;
                if (!Compared(d.sender, d.target.oid)) return;
                // Counted before it is compared, and counted only if it passes the filter. The
                // drivers count recorded deliveries by the same rule and wait for this number to
                // catch up.
                ++deliveries_;
                const SessionRecordEntry* recorded = Expect(RECORD_DELIVERY, event.time, "a delivery");
                if (recorded == nullptr) return;
                const std::string route = "the " + std::string(MessageTypeName(Word(recorded->bytes, 0))) + " from " +
                                          names_.Object(recorded->a) + " to " + names_.Object(recorded->b) +
                                          " (selector " + std::to_string(recorded->c) + ")";
                // The checks go from coarse to fine: first who sent to whom, then the time, then
                // the bytes. A wrong route is thus reported as such and not as a puzzling byte
                // difference between two unrelated messages.
                if (recorded->a != d.sender || recorded->b != d.target.oid || recorded->c != d.target.selector) {
                    Differ(event.time, route + " was recorded here; the replay delivered a " + MessageTypeName(d.type) +
                                           " from object " + std::to_string(d.sender) + " to object " +
                                           std::to_string(d.target.oid) + " (selector " +
                                           std::to_string(d.target.selector) + ")");
                } else if (!realTime_ && recorded->time != event.time) {
                    char text[128];
                    snprintf(text, sizeof(text), " was delivered at %.6f s where the recording has %.6f s",
                             static_cast<double>(event.time) / SECOND, static_cast<double>(recorded->time) / SECOND);
                    Differ(event.time, route + text);
                } else if (realTime_ && d.type == oMSG_TIMER && d.size >= sizeof(OTimerMessage) &&
                           recorded->bytes.size() >= sizeof(OTimerMessage)) {
                    // A real-time timer fell due a wall-clock moment after the entry that started
                    // it was called: its time is the recording's, not the replay's to make.
                    OTimerMessage timer;
                    memcpy(&timer, d.message, sizeof(timer));
                    // Just this one field is taken from the recording. The rest of the timer
                    // message stays as the replay made it, so a change in any other field still
                    // shows as a difference.
                    memcpy(&timer.now, recorded->bytes.data() + offsetof(OTimerMessage, now), sizeof(timer.now));
                    CompareBytes(event.time, route + ": message", recorded->bytes, &timer, sizeof(timer));
                } else {
                    CompareBytes(event.time, route + ": message", recorded->bytes, d.message, d.size);
                }
                // `recorded` points at this front entry, so it can be removed only when the
                // comparison and its messages are finished. The same holds for a record sent,
                // below.
                pending_.pop_front();
                break;
            }
            case EVENT_MESSAGE_DELIVERED:
                // The next delivery of a real-time session happens at its recorded time.
                if (realTime_) {
                    // Peek() may read past records that were sent before that delivery. They stay
                    // queued ahead of it, so looking forward for the time does not lose them.
                    if (const SessionRecordEntry* next = Peek(RECORD_DELIVERY)) clock_.MoveTo(next->time);
                }
                break;
            case EVENT_RECORD_SENT: {
                const RecordFacts& r = event.record;
                if (!ComparedRecord(r.connection)) return;
                const SessionRecordEntry* recorded = Expect(RECORD_SENT, event.time, "a record sent");
                if (recorded == nullptr) return;
                // Pieces are numbered from 1 and separately for each connection, so the message
                // can say "sound piece 3" whatever other records were sent in between.
                const int piece = ++recordsOn_[recorded->a];
                const std::string what = names_.Type(recorded->a) == "OSoundVectorData"
                                             ? "sound piece " + std::to_string(piece)
                                             : "record " + std::to_string(piece);
                const std::string route = what + " on " + names_.Connection(recorded->a);
                // The region a record went in is the object's own choice only when every object
                // runs again; with stand-ins, which make theirs when they are needed, its number
                // may be another.
                if (recorded->a != r.connection || (recorded->b != r.region && underTest_ == oINVALID_OID)) {
                    Differ(event.time, route + " went in region " + std::to_string(recorded->b) +
                                           "; the replay sent one in region " + std::to_string(r.region) +
                                           " on connection " + std::to_string(r.connection));
                } else if (recorded->hasBytes && r.bytes != nullptr) {
                    CompareBytes(event.time, route + ": record", recorded->bytes, r.bytes, r.size);
                }
                pending_.pop_front();
                break;
            }
            default:
                break;
        }
    }

    // Reads the recording up to its next delivery or record, taking names on the way; that entry
    // stays first in pending_. Null at the end.
    const SessionRecordEntry* Peek(SessionRecordKind kind)
    {
        // The queue is searched before the recording is read further, so asking twice gives the
        // same entry and reads nothing new.
        for (const SessionRecordEntry& entry : pending_) {
            if (entry.kind == kind) return &entry;
        }
        SessionRecordEntry entry;
        std::string error;
        while (reader_.Next(entry, error)) {
            names_.Take(entry);
            if ((entry.kind == RECORD_DELIVERY && Compared(entry.a, entry.b)) ||
                (entry.kind == RECORD_SENT && ComparedRecord(entry.a))) {
                // An entry of the other kind is kept as well. If the recording has a record and
                // then a delivery, asking for the delivery queues both and returns the second,
                // while the record remains at the front for the next comparison. Adding at the end
                // of a deque leaves references to its elements valid, so the pointers handed out
                // earlier still hold.
                pending_.push_back(entry);
                if (entry.kind == kind) return &pending_.back();
            }
        }
        // A read error and the plain end both give null. The error is kept apart so that the
        // difference can mention it, and a later failure does not replace the first.
        if (!error.empty() && readError_.empty()) readError_ = error;
        return nullptr;
    }

    const std::string& Difference() const { return difference_; }
    const std::string& ReadError() const { return readError_; }
    uint64_t Deliveries() const { return deliveries_; }
    // What the recording has that the replay did not come to, if anything.
    std::string Missing()
    {
        // What is already queued comes first, since it is the earliest unmatched entry. The
        // recording is read on only when the queue is empty.
        const SessionRecordEntry* next = pending_.empty() ? Peek(RECORD_DELIVERY) : &pending_.front();
        if (next == nullptr) return "";
        char text[64];
        snprintf(text, sizeof(text), "%.6f s", static_cast<double>(next->time) / SECOND);
        return next->kind == RECORD_DELIVERY
                   ? std::string("the ") + MessageTypeName(Word(next->bytes, 0)) + " from " + names_.Object(next->a) +
                         " to " + names_.Object(next->b) + " (selector " + std::to_string(next->c) + ") recorded at " +
                         text + " was never delivered"
                   : "the record on " + names_.Connection(next->a) + " recorded at " + text + " was never sent";
    }
    void Differ(int64_t time, const std::string& what)
    {
        // The first difference is kept and later ones are dropped, since they are often
        // consequences of it. The time put in front is the replay's, not the recording's.
        if (!difference_.empty()) return;
        char at[64];
        snprintf(at, sizeof(at), "at %.6f s, ", static_cast<double>(time) / SECOND);
        difference_ = at + what;
    }

private:
    // The recording's next entry of `kind` (a record sent and a delivery may come in either
    // order only as they did), or null with the difference said.
    const SessionRecordEntry* Expect(SessionRecordKind kind, int64_t time, const char* what)
    {
        // The recording is read only when nothing is waiting, and then the front entry is judged,
        // not the one Peek() returned. If a delivery happens where a record was recorded, the
        // record is at the front and the mismatch of kinds is reported.
        if (pending_.empty()) Peek(kind);
        if (pending_.empty()) {
            Differ(time, std::string("the replay made ") + what + " past the end of the recording" +
                             (readError_.empty() ? "" : " (" + readError_ + ")"));
            return nullptr;
        }
        const SessionRecordEntry& next = pending_.front();
        if (next.kind != kind) {
            Differ(time, std::string("the replay made ") + what + " where the recording has " +
                             (next.kind == RECORD_DELIVERY ? "a delivery" : "a record sent"));
            return nullptr;
        }
        return &next;
    }
    void CompareBytes(int64_t time, const std::string& what, const std::vector<uint8_t>& recorded, const void* bytes,
                      uint32_t size)
    {
        const uint8_t* replayed = static_cast<const uint8_t*>(bytes);
        // The shared length is compared first, so a differing byte is reported in preference to a
        // differing size. With 8 recorded bytes and 12 replayed, equal in the first 8, the message
        // gives the two sizes.
        const size_t common = recorded.size() < size ? recorded.size() : size;
        for (size_t i = 0; i < common; ++i) {
            if (recorded[i] != replayed[i]) {
                char text[96];
                snprintf(text, sizeof(text), " byte %zu is 0x%02x where the recording has 0x%02x", i, replayed[i],
                         recorded[i]);
                Differ(time, what + text);
                return;
            }
        }
        if (recorded.size() != size) {
            Differ(time, what + " is " + std::to_string(size) + " bytes where the recording has " +
                             std::to_string(recorded.size()));
        }
    }

    // The check needs a reader of its own: it reads ahead of the live session, at another pace
    // than the loop that drives the replay.
    SessionRecordReader& reader_;
    ReplayClock& clock_;
    bool realTime_;
    // oINVALID_OID stands for a whole-session replay, where everything is compared.
    OID underTest_ = oINVALID_OID;
    SessionNames names_;
    // Entries read from the recording but not yet matched, in recorded order. The front is what
    // the replay has to produce next, and entries that the filter rejects do not get in.
    std::deque<SessionRecordEntry> pending_;
    // How many records have been compared so far on each connection, by connection number.
    std::map<int32_t, int> recordsOn_;
    std::string difference_;
    std::string readError_;
    uint64_t deliveries_ = 0;
};

// Log lines of the replayed objects go nowhere: the recording is what is compared. The last one
// is kept, to say why a session could not start.
class DropLog : public LogSink {
public:
    void WriteLine(OID, int, const char* line) override { last_ = line; }
    const std::string& Last() const { return last_; }

private:
    std::string last_;
};

// A temporary file holding `text`, removed when this goes.
class TemporaryText {
public:
    bool Write(const std::string& text, std::string& error)
    {
        const char* folder = getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. The six X characters are required by
        // mkstemp, which writes the final name over them in place, so Path() gives the file really
        // made.
        path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quavertell-table-XXXXXX";
        const int fd = mkstemp(&path_[0]);
        if (fd < 0 || !WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
            // errno is read before close(), which could change it.
            error = strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        close(fd);
        return true;
    }
    ~TemporaryText()
    {
        // The file lives as long as this object, so the object has to stay in scope until the
        // connection table has been read.
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// How a replay ended: stopped, different from its recording, or the same.
int ReplayVerdict(const Arguments& args, const std::string& path, ReplayCheck& check, int64_t endTime)
{
    // The signal is looked at before the difference. A stopped session may fall short of the
    // expected count, and RunReplay() then notes a missing delivery. Asked in the other order, an
    // interrupted replay would be reported as one that differs.
    if (StopSignal() != 0) {
        args.Error("stopped by %s after %llu deliveries", StopSignalName(StopSignal()),
                   static_cast<unsigned long long>(check.Deliveries()));
        return EXIT_REFUSED;
    }
    if (!check.Difference().empty()) {
        args.Error("%s: the replay differs from the recording %s", path.c_str(), check.Difference().c_str());
        return EXIT_REFUSED;
    }
    if (!args.Has("quiet")) {
        args.Note("%s: %llu deliveries replayed as recorded, to %.6f s", path.c_str(),
                  static_cast<unsigned long long>(check.Deliveries()), static_cast<double>(endTime) / SECOND);
    }
    return EXIT_OK;
}

// The system event of a lifecycle action, and whether it goes to every object.
int32_t ActionEvent(int32_t action)
{
    switch (action) {
        case ACTION_STOP_AGENT:
        case ACTION_STOP_ALL:
            return oSYSTEM_EVENT_STOP;
        case ACTION_START_AGENT:
        case ACTION_START_ALL:
            return oSYSTEM_EVENT_START;
        default:
            // The caller has to sort out ACTION_SEND_COMMAND beforehand, because any action
            // without a case of its own turns into a destroy event here.
            return oSYSTEM_EVENT_DESTROY;
    }
}

// replay --object: the object under test runs from its new image, every other object is a
// stand-in played from the recording. The platform's lifecycle and handshake run live, as does
// every system call of the object under test (design data, the robot, the speaker); what the
// others sent it is sent at the point the recording has it, once it has sent everything it had
// sent before that point.
int ReplayOneObject(const Arguments& args, const std::string& path, const RecordedSetup& setup,
                    StandInObjects& standIns, const std::string& image, const std::string& tablePath)
{
    for (const char* option : {"out", "trace", "report"}) {
        if (args.Has(option)) {
            return args.UsageError("--%s: with --object the other objects are played from the recording, the speaker "
                                   "among them; replay without --object for it",
                                   option);
        }
    }
    // A new build that is no image, or does not start, is a set-up error, not a difference.
    ObjectImageInfo info;
    if (!ReadImageFile(args, image, info)) return EXIT_USAGE;
    const OID underTest = standIns.UnderTest();
    ReplayClock clock;
    HostSettings host = setup.settings.host;
    host.clock = CLOCK_VIRTUAL;
    host.virtualClock = &clock;
    // The clock moves between deliveries at the recorded times, not by the runtime's timers,
    // which the loop limit counts on; and a loop of the object under test is a difference at its
    // first delivery, since every delivery of it is compared.
    host.loopLimit = 0;
    DropLog log;
    std::string error;
    // The same file is read by two readers in this function. This one belongs to the check and
    // moves on as live events arrive. `walk`, further down, decides what is sent next and when.
    // Sharing one reader would make each skip the entries the other had taken.
    SessionRecordReader compared;
    if (!compared.Open(path, error)) {
        args.Error("%s: %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    // Declared before the platform, so that it outlives what the platform publishes as it ends.
    ReplayCheck check(compared, clock, true);
    check.CompareOnly(underTest);
    HostPlatform platform(host, log);
    // Subscribed before any object is loaded, so the deliveries of initialising, connecting and
    // starting are compared and counted as well. The walk below counts from the start of the
    // recording and depends on that.
    platform.Events().Subscribe(check);
    for (const FaultRule& rule : setup.settings.faults) platform.Faults().Add(rule);
    const PlaySettings& settings = setup.settings;
    OStatus mapped = settings.archivePath.empty()
                         ? oSUCCESS
                         : platform.DesignData().AddFile(SOUND_ARCHIVE_KEY, settings.archivePath.c_str());
    // The first file that cannot be added ends the loop, and its status is the one reported.
    // Without an archive the status starts out as success.
    for (size_t i = 0; mapped == oSUCCESS && i < settings.designData.size(); ++i) {
        mapped =
            platform.DesignData().AddFile(settings.designData[i].first.c_str(), settings.designData[i].second.c_str());
    }
    if (mapped != oSUCCESS) {
        args.Error("%s: the recorded design data cannot be mapped again (status %d)", path.c_str(), mapped);
        return EXIT_USAGE;
    }
    // The objects again under their recorded OIDs, which the recorded messages name.
    for (const auto& object : standIns.Names()) {
        if (object.first != underTest) {
            if (!standIns.Add(platform, object.first, error)) {
                args.Error("%s: %s", path.c_str(), error.c_str());
                return EXIT_REFUSED;
            }
            continue;
        }
        OID loaded = oINVALID_OID;
        const OStatus status = platform.Loader().Load(image.c_str(), &loaded);
        // Loading has to succeed and also give the recorded OID. Messages in the recording name
        // objects by number, so under another number the object would receive none of its traffic
        // and match none of its entries.
        if (status != oSUCCESS || loaded != underTest) {
            args.Error("%s: '%s' cannot be loaded as %s (status %d)", path.c_str(), image.c_str(),
                       object.second.c_str(), status);
            return EXIT_USAGE;
        }
    }
    MessageRuntime& runtime = platform.Runtime();
    ServiceManager& services = platform.Services();
    // The order matters and the chain stops at the first failure: objects are initialised, then
    // connected by the table, then started. The last log line is the best reason at hand for the
    // error.
    if (services.SendSystemEventToAll(oSYSTEM_EVENT_INIT) != oSUCCESS ||
        platform.ConnectTableFile(tablePath.c_str()) != oSUCCESS ||
        services.SendSystemEventToAll(oSYSTEM_EVENT_START) != oSUCCESS) {
        args.Error("%s: the recorded objects could not be set up and started: %s", path.c_str(), log.Last().c_str());
        return EXIT_USAGE;
    }
    runtime.RunUntilIdle();

    SessionRecordReader walk;
    if (!walk.Open(path, error)) {
        args.Error("%s: %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    // The agent is the first image loaded: the actions on it alone reach the object under test
    // only when it is the agent.
    const OID agent = standIns.Names().empty() ? oINVALID_OID : standIns.Names().begin()->first;
    RecordedDeliveryTracker tracker;
    SessionNames names;
    // How many compared deliveries the walk has passed in the recording. It is the target that the
    // live count in `check` has to reach before the next recorded step is taken.
    uint64_t comparedBefore = 0;
    int64_t endTime = 0;
    bool running = true, destroyed = false;
    int64_t released = 0;
    // Brings the live session level with the walk. With a target of 12 and 10 deliveries made, it
    // runs until two more have come, a difference is found or a stop is asked for. Then the clock
    // moves to the recorded time. False tells the walk to end.
    auto reach = [&](int64_t time) {
        runtime.RunUntil(
            [&] { return !check.Difference().empty() || check.Deliveries() >= comparedBefore || StopSignal(); },
            clock.Now() + ACTION_ALLOWANCE);
        // The run came back without reaching the target, so the object under test did not do
        // something it had done in the recording. Missing() names the first such entry. A stop
        // request is left out, since it explains the shortfall by itself.
        if (check.Difference().empty() && check.Deliveries() < comparedBefore && !StopSignal()) {
            check.Differ(clock.Now(), check.Missing());
        }
        clock.MoveTo(time);
        // Done by replay time and not for each step, so a long session gives back its design data
        // pages now and then without paying for it at every message.
        if (clock.Now() - released >= RESIDENT_PAGES_PERIOD) {
            platform.DesignData().ReleaseResidentPages();
            released = clock.Now();
        }
        return check.Difference().empty() && !StopSignal();
    };
    auto lifecycle = [&](int32_t event, bool toAll) {
        OStatus answer = oSUCCESS;
        if (toAll) {
            services.SendSystemEventToAll(event);
        } else {
            services.SendSystemEvent(underTest, event, &answer);
        }
        // Whatever the event sets off is delivered before the walk goes on, so later recorded
        // steps find the objects in their new state.
        runtime.RunUntilIdle();
    };
    SessionRecordEntry entry;
    bool going = true;
    while (going && walk.Next(entry, error)) {
        tracker.Take(entry);
        names.Take(entry);
        switch (entry.kind) {
            case RECORD_DELIVERY:
                if (check.Compared(entry.a, entry.b)) {
                    ++comparedBefore;
                } else if (standIns.Plays(entry.a) && entry.b == underTest && standIns.SentAtItsPoint(entry)) {
                    // The object under test first gets the chance to do all it had done before
                    // this point. Sending earlier could let it see messages in another order than
                    // in the recording, and differ for that reason alone.
                    going = reach(entry.time);
                    if (going) standIns.Send(entry);
                }
                break;
            case RECORD_SENT:
                // A record sent inside a stand-in's own entry went with the message it sent there.
                if (standIns.Plays(names.Subject(entry.a)) && !standIns.InItsEntry(tracker, names.Subject(entry.a))) {
                    standIns.RecordSent(entry);
                }
                break;
            case RECORD_CALL:
                if (standIns.Plays(entry.a) && StandInObjects::MakesRegions(entry) &&
                    !standIns.InItsEntry(tracker, entry.a)) {
                    going = reach(entry.time);
                    if (going) standIns.Call(entry);
                }
                break;
            case RECORD_ACTION:
                going = reach(entry.time);
                // A recorded command is not acted on in this loop. The point is still reached
                // first, so a delivery missing before it is found here.
                if (!going || entry.b == ACTION_SEND_COMMAND) break;
                if (entry.b == ACTION_STOP_AGENT || entry.b == ACTION_START_AGENT) {
                    if (underTest == agent) lifecycle(ActionEvent(entry.b), false);
                    break;
                }
                if (entry.b == ACTION_DESTROY) {
                    // Objects that are still running get a stop event before the destroy event,
                    // the same order as in the closing steps at the end of this function.
                    if (running) lifecycle(oSYSTEM_EVENT_STOP, true);
                    destroyed = true;
                }
                // Starting everything makes this true; stopping everything or destroying makes it
                // false, the latter through `destroyed`, set just above. Other actions keep it,
                // and stopping the agent alone does not count. It decides whether a stop has to
                // come before the final destroy.
                running = entry.b == ACTION_START_ALL || (running && entry.b != ACTION_STOP_ALL && !destroyed);
                lifecycle(ActionEvent(entry.b), true);
                break;
            case RECORD_END:
                endTime = entry.time;
                break;
            default:
                break;
        }
    }
    if (check.Difference().empty() && !StopSignal()) {
        // A recording that breaks off cannot confirm the replay even if the part before matched,
        // so it is refused. An error is considered only when no difference has been found, because
        // a difference ends the walk early.
        if (!error.empty()) {
            args.Error("%s: %s", path.c_str(), error.c_str());
            return EXIT_REFUSED;
        }
        // Covers the deliveries after the last step that waited. Without it, an object that fell
        // silent near the end would pass.
        reach(endTime);
    }
    // What ends the objects past the recording's end is not compared.
    platform.Events().Unsubscribe(check);
    // Also done after a difference or a stop request, so the objects get their closing events
    // before the platform goes. A recording that already destroyed them needs nothing more.
    if (!destroyed) {
        if (running) lifecycle(oSYSTEM_EVENT_STOP, true);
        lifecycle(oSYSTEM_EVENT_DESTROY, true);
    }
    return ReplayVerdict(args, path, check, endTime);
}

int RunReplay(const Arguments& args)
{
    // Comes before any long work, since the run conditions below poll StopSignal() to end a replay
    // early.
    CatchStopSignals();
    const std::string& path = args.Operands()[0];
    // What only a run makes, asked for beside --list, would be missing without a word.
    for (const char* option : {"object", "out", "trace", "report"}) {
        if (args.Has("list") && args.Has(option)) {
            return args.UsageError("--list prints the recording and runs nothing, so --%s has nothing to take", option);
        }
    }
    SessionRecordReader reader;
    std::string error;
    if (!reader.Open(path, error)) {
        args.Error("%s: %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    if (args.Has("list")) return ListRecording(args, reader);

    // The set-up, and the objects the images became.
    RecordedSetup setup;
    SessionRecordEntry entry;
    std::vector<std::string> objectNames;
    // The loop ends with the first entry that is not a setting already read into `entry`, and
    // `more` says whether there is one. The driving loop at the end of this function picks up from
    // exactly that entry, so neither variable may be reused in between.
    bool more = reader.Next(entry, error);
    while (more && entry.kind == RECORD_SETTING) {
        if (!ReadSetupLine(entry.text, setup, error)) {
            args.Error("%s: %s", path.c_str(), error.c_str());
            return EXIT_USAGE;
        }
        more = reader.Next(entry, error);
    }
    if (!error.empty()) {
        args.Error("%s: %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    // --object NAME=IMAGE: the named object's image is the one given. Images become objects in
    // the order they are loaded, before the host's own objects.
    std::string swapName, swapImage;
    if (args.Has("object")) {
        const std::string value = args.Value("object");
        const size_t equals = value.find('=');
        // The split is at the first equals sign, so the path may contain others: "agent=a=b.so"
        // gives the name "agent" and the image "a=b.so". An empty name or an empty image is
        // refused, which lets an empty swapName mean that the option was not given.
        if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
            return args.UsageError("--object '%s' is not NAME=IMAGE", value.c_str());
        }
        swapName = value.substr(0, equals);
        swapImage = value.substr(equals + 1);
    }
    SessionRecordReader names;
    if (!names.Open(path, error)) {
        args.Error("%s: %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    // Read through once for the objects' names and the session's length, which sizes the
    // recording, and with --object for what the other objects' stand-ins answer.
    const bool objectMode = !swapName.empty();
    StandInObjects standIns(swapName);
    SessionRecordEntry named;
    bool delivered = false;
    int64_t recordedEnd = 0;
    while (names.Next(named, error)) {
        if (objectMode) standIns.Learn(named);
        delivered = delivered || named.kind == RECORD_DELIVERY;
        // Objects recorded before the first delivery are those made during set-up, in loading
        // order. Their position in this list is what ties a name to an image file below, so later
        // ones must not get in.
        if (named.kind == RECORD_OBJECT && !delivered) objectNames.push_back(named.text);
        if (named.kind == RECORD_END) recordedEnd = named.time;
    }
    // The agent's image plus the others. Names beyond this count belong to objects that did not
    // come from an image.
    size_t imageCount = 1 + setup.settings.otherImages.size();
    bool swapped = swapName.empty();
    for (size_t i = 0, image = 0; i < setup.files.size(); ++i) {
        RecordedSetup::File& file = setup.files[i];
        if (file.role == "image") {
            // `image` counts files of the image role and skips the rest, so it runs in step with
            // objectNames. If the second name is the wanted one, it is 1 here and 2 after the
            // increment, which selects otherImages[0]. The first image has a setting of its own.
            const bool named = !swapName.empty() && image < objectNames.size() && objectNames[image] == swapName;
            ++image;
            if (named) {
                std::string& target = image == 1 ? setup.settings.imagePath : setup.settings.otherImages[image - 2];
                target = swapImage;
                swapped = true;
                // A replaced image is meant to differ from the recorded one, so its hash is not
                // checked.
                continue;
            }
            // The other objects are played from the recording: their images are not needed.
            if (objectMode) continue;
        }
        uint64_t hash = 0;
        // A file that cannot be read ends the replay, as nothing could take its place. One with
        // other contents gives a warning and the replay goes on, so that the effect of the change
        // can be seen in the comparison.
        if (!HashFile(file.path, &hash, error)) {
            args.Error("%s: the recorded %s is not there: %s", path.c_str(), file.role.c_str(), error.c_str());
            return EXIT_USAGE;
        }
        if (hash != file.hash) {
            args.Warning("the %s '%s' is not the one recorded (its bytes changed)%s", file.role.c_str(),
                         file.path.c_str(), file.role == "image" ? "; --object NAME=IMAGE says it is meant" : "");
        }
    }
    if (!swapped) {
        std::string known;
        // Limited to the names that came from images, since an object without an image cannot be
        // replaced and would be a misleading suggestion.
        for (size_t i = 0; i < objectNames.size() && i < imageCount; ++i) known += (i ? ", " : "") + objectNames[i];
        return args.UsageError("--object: no object image named '%s' in the recording (its images: %s)",
                               swapName.c_str(), known.c_str());
    }

    // Stays in scope to the end of the function, so the file is there for either kind of replay
    // while it runs.
    TemporaryText table;
    if (!table.Write(setup.tableText, error)) {
        args.Error("cannot write a temporary connection table: %s", error.c_str());
        return EXIT_REFUSED;
    }
    if (objectMode) {
        if (names.Version() < SESSION_RECORD_CALLS_SINCE) {
            args.Error("%s: --object plays the other objects from their recorded system calls, which a recording of "
                       "format %u does not hold; record the session again",
                       path.c_str(), names.Version());
            return EXIT_USAGE;
        }
        return ReplayOneObject(args, path, setup, standIns, swapImage, table.Path());
    }
    ReplayClock clock;
    // A reference, so an image path replaced above and the changes made here all land in the same
    // settings. They have to be complete before the request and the session are given them.
    PlaySettings& settings = setup.settings;
    settings.connectionTablePath = table.Path();
    // The virtual clock is used for a real-time recording too. `check` then moves it to the
    // recorded times, so the replay does not have to wait for them.
    settings.host.clock = CLOCK_VIRTUAL;
    settings.host.virtualClock = &clock;

    SessionRequest request;
    request.settings = settings;
    request.outPath = args.Value("out");
    request.tracePath = args.Value("trace");
    request.reportPath = args.Value("report");
    request.quiet = true;
    request.replay = true;
    request.replayedPath = path;
    // Everything the session tells of its events is declared before it, so that it outlives
    // what the session publishes while it ends.
    SessionRecordReader compared;
    if (!compared.Open(path, error)) {
        args.Error("%s: %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    ReplayCheck check(compared, clock, setup.realTime);
    DropLog log;
    SessionMonitor monitor(request);
    SessionOutputs outputs;
    PlaySession session(settings, log);
    // Subscribed ahead of Start(), because the recording begins with the start-up deliveries and
    // the first one to arrive must be matched with the first one recorded.
    session.Events().Subscribe(check);
    // The length handed over is the recorded end in seconds plus one: a session recorded to 90 s
    // asks for 91. A recording without an end entry asks for 1.
    int status = outputs.Open(args, request, static_cast<double>(recordedEnd) / SECOND + 1, session);
    if (status != EXIT_OK) return status;
    // A new build that is no image, or does not start, is a set-up error, not a difference.
    ObjectImageInfo image;
    if (!swapImage.empty() && !ReadImageFile(args, swapImage, image)) {
        return EXIT_USAGE;
    }
    if (session.Start() != oSUCCESS) {
        args.Error("%s: the recorded objects could not be set up and started: %s", path.c_str(), log.Last().c_str());
        return EXIT_USAGE;
    }

    // Drive the session as the recording says: each of the program's actions once as many
    // deliveries have happened as before it in the recording, at its recorded time.
    uint64_t deliveriesBefore = 0;
    int64_t endTime = 0;
    auto reach = [&](uint64_t count, int64_t time) {
        // A session that goes wrong may stay busy without coming to the expected delivery. The
        // allowance on the virtual clock bounds that, and the shortfall is then reported as a
        // difference.
        session.RunUntil([&] { return !check.Difference().empty() || check.Deliveries() >= count || StopSignal(); },
                         clock.Now() + ACTION_ALLOWANCE);
        if (check.Difference().empty() && check.Deliveries() < count) check.Differ(clock.Now(), check.Missing());
        // Moved after the run, so an action recorded during a quiet stretch happens at its own
        // time and not at that of the last delivery.
        clock.MoveTo(time);
    };
    // The first entry was read along with the set-up, so the body has to run once before anything
    // new is read. A recording that holds settings alone skips the loop.
    if (more) do {
            if (entry.kind == RECORD_DELIVERY) ++deliveriesBefore;
            if (entry.kind == RECORD_END) endTime = entry.time;
            // In a do loop this jumps to the condition, which reads the next entry, so nothing is
            // handled twice.
            if (entry.kind != RECORD_ACTION) continue;
            // With three deliveries recorded before a stop, the stop is held back until the
            // session has made three. Acting by time alone could put it before a delivery due at
            // the same moment.
            reach(deliveriesBefore, entry.time);
            if (!check.Difference().empty() || StopSignal()) break;
            switch (entry.b) {
                case ACTION_SEND_COMMAND:
                    session.SendCommand(entry.agentID, entry.soundIndex, entry.bufferTag);
                    break;
                case ACTION_STOP_AGENT:
                    session.StopAgent();
                    break;
                case ACTION_START_AGENT:
                    session.StartAgent();
                    break;
                case ACTION_STOP_ALL:
                    session.Stop();
                    break;
                case ACTION_START_ALL:
                    session.Restart();
                    break;
                default:
                    session.Destroy();
                    break;
            }
        } while (reader.Next(entry, error));
    // The closing reach is left out after a difference or a stop, when the expected count no
    // longer means anything. Otherwise it demands the deliveries that followed the last action.
    if (check.Difference().empty() && !StopSignal()) {
        if (!error.empty()) {
            args.Error("%s: %s", path.c_str(), error.c_str());
            return EXIT_REFUSED;
        }
        reach(deliveriesBefore, endTime);
    }
    // The check is still subscribed, so deliveries made while the session is destroyed go through
    // the comparison as well.
    session.Destroy();
    // The outputs are finished before the verdict is acted on, so a trace or report of a differing
    // replay is completed too, which is when it is most useful.
    const int finishing = outputs.Finish(args, request, session, monitor);
    const int verdict = ReplayVerdict(args, path, check, endTime);
    // The outcome of the comparison takes precedence. A problem with an output file sets the exit
    // status only if the replay itself matched.
    if (verdict != EXIT_OK) return verdict;
    return finishing != EXIT_OK ? finishing : status;
}

}  // namespace

Command ReplayCommand()
{
    Command command{"replay", "run a recorded session again and compare it with its recording", RunReplay};
    command.operands = "FILE";
    command.description =
        "Runs the session that `play --record FILE` or `run --record FILE` recorded again, on the virtual clock, with "
        "the images, archive and design data it names, driven as it was (the same commands, stops and starts at "
        "the same points; a real-time session at its recorded times), and checks every message delivered and "
        "every record sent against the recording. The first difference is said with its time, the objects, the "
        "message or record and its first differing byte, and the exit status is 1. --object NAME=IMAGE runs only a "
        "new build of the object NAME, the regression test of an object after a change: every other object is "
        "played from the recording (its image need not be there), what it sent NAME is sent again at the recorded "
        "points, and what NAME sends is compared with what the recorded one sent. --list prints what the recording "
        "holds, its system calls among them, without running anything.";
    command.options = {
        {"list", nullptr,
         "print the recording's set-up, deliveries, records, system calls, actions and log lines, one a line"},
        {"json", nullptr, "with --list, one JSON object a line"},
        {"object", "NAME=IMAGE",
         "run only IMAGE in place of the object NAME; the others are played from the recording"},
        {"out", "FILE.wav", "record what the speaker played in the replay"},
        {"trace", "FILE.json", "write the replay as trace-event JSON, as play --trace does"},
        {"report", "FILE.html", "write the replay's HTML report, as play --report does"},
        {"force", nullptr, "write --out, --trace or --report under a name that says another format"},
        {"quiet", nullptr, "leave out the closing line", 'q'},
    };
    // Exactly one recording. RunReplay() and ListRecording() read the first operand without
    // checking that it is there, so the minimum must not be lowered.
    command.minOperands = 1;
    command.maxOperands = 1;
    return WithExamples(command, {
                                     {"record a session, then check that it replays the same",
                                      "quavertell play --record s.qvs 0 1 && quavertell replay s.qvs"},
                                     {"test a new build of the agent against what the old one did",
                                      "quavertell replay s.qvs --object quavertell=build/quavertell.image.so"},
                                     {"read a recording", "quavertell replay --list s.qvs | less"},
                                 });
}

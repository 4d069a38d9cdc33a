// Trace-event JSON: "M" events name the process and the tracks, "i" events are instants, "X"
// events slices, "C" events the counter and "s", "t" and "f" events the flows.
#include "tools/toolkit/TraceWriter.h"

#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "agent/TivenAgentRecords.h"
#include "host/core/ServiceManager.h"
#include "host/core/SpeakerDevice.h"
#include "host/core/TextEscape.h"
#include "host/objects/SpeakerDriver.h"
#include "platform/OMessages.h"

namespace {

// Each event carries this one pid, so the viewer groups the tracks under a single process.
const int TRACE_PID = 1;
const int PLATFORM_TRACK = oSYSTEM_OID;           // the runtime's own log lines
const int SPEAKER_TRACK = 1 << 30;                // past every OID the runtime gives
// A connection's track is this plus its number: connection 2 gets 1073741825 + 2 = 1073741827.
const int CONNECTION_TRACKS = SPEAKER_TRACK + 1;  // then one a connection
const int64_t AGENT_SLICE = 1;                    // microseconds of a command's or a result's slice
const char* const SOUND_CATEGORY = "sound";       // of the slices a flow binds to and of the flow

// The name of a delivery's event, from its message's type and, where it has one, its kind.
const char* MessageName(const DeliveryFacts& delivery)
{
    // A negative detail means the message has no kind and falls through to the plain type name.
    // The result goes between quotes in Delivered without escaping, so a name must hold no quote
    // or backslash.
    if (delivery.detail >= 0 && delivery.type == oMSG_SYSTEM_EVENT) return SystemEventName(delivery.detail);
    if (delivery.detail >= 0 && delivery.type == oMSG_READY) {
        return delivery.detail == oREADY_ASSERT ? "ready assert" : "ready deassert";
    }
    return MessageTypeName(delivery.type);
}

// The record type a service name carries: its third dotted part.
std::string RecordTypeOf(const char* service)
{
    // A missing dot is carried along as npos instead of searching on from npos + 1, which would
    // wrap to 0 and find the first dot again. In "a.b.Type.c" the dots are at 1, 3 and 8, so
    // substr(4, 4) gives "Type". The third part counts only when a dot follows it: "a.b.Type"
    // gives an empty string.
    const std::string name = service;
    const size_t first = name.find('.');
    const size_t second = first == std::string::npos ? first : name.find('.', first + 1);
    const size_t third = second == std::string::npos ? second : name.find('.', second + 1);
    return third == std::string::npos ? std::string() : name.substr(second + 1, third - second - 1);
}

}  // namespace

// A null file_ stands for "not open": Published and Finish then do nothing. The -1 in
// commandSending_ means that no host command is waiting for its record.
TraceWriter::TraceWriter()
    : file_(nullptr),
      firstEvent_(true),
      agentSliceEnd_(0),
      piecePending_(false),
      pieceStart_(0),
      pieceSequence_(0),
      pieceArgs_(),
      held_(0),
      hostCommands_(false),
      commandSending_(-1)
{
}

// Writes no events: the last piece, the flows still open and the closing brackets reach the stream
// only through Finish.
TraceWriter::~TraceWriter() = default;

// On failure file_ stays null, so a caller that goes on publishing events writes nothing. The
// stream belongs to output_, and file_ only borrows it until Finish.
bool TraceWriter::Open(const std::string& path, const std::string& processName, std::string& error)
{
    if (!output_.Open(path, error)) {
        return false;
    }
    file_ = output_.Stream();
    // The array and the object opened here are closed by Finish.
    fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", file_);
    BeginEvent();
    fprintf(file_, "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%d,\"args\":{\"name\":%s}}", TRACE_PID,
            JsonString(processName.c_str()).c_str());
    // NameTrack prints the name as it stands, so the quotes are part of the argument.
    NameTrack(PLATFORM_TRACK, "\"platform\"");
    NameTrack(SPEAKER_TRACK, "\"speaker\"");
    return true;
}

// Called before each event is printed. The comma goes in front of an event rather than after it,
// because JSON allows none after the last and nobody knows yet which that will be.
void TraceWriter::BeginEvent()
{
    fputs(firstEvent_ ? "" : ",\n", file_);
    firstEvent_ = false;
}

// The name must already be JSON text, quotes included, as JsonString makes it.
void TraceWriter::NameTrack(int tid, const char* name)
{
    BeginEvent();
    fprintf(file_, "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"name\":%s}}", TRACE_PID,
            tid, name);
}

// Relies on the order of events: a connection must be made before its records are sent, dropped or
// handed back, since connections_ is indexed without a check, and a host command must be announced
// before its record is sent for the two to be joined.
void TraceWriter::Published(const SessionEvent& event)
{
    if (file_ == nullptr) {
        return;
    }
    switch (event.kind) {
        case EVENT_OBJECT_LOADED: {
            const OID oid = event.object.oid;
            // The OID is the index, so loading OID 7 into a table of three names grows it to
            // eight. The gaps stay empty, and Delivered shows them as the platform.
            if (jsonNames_.size() <= static_cast<size_t>(oid)) {
                jsonNames_.resize(static_cast<size_t>(oid) + 1);
            }
            jsonNames_[oid] = JsonString(event.object.name);
            NameTrack(oid, jsonNames_[oid].c_str());
            break;
        }
        case EVENT_CONNECTION_MADE:
            Connected(event.connection);
            break;
        case EVENT_MESSAGE_DELIVERED:
            Delivered(event);
            break;
        case EVENT_RECORD_SENT:
            RecordSent(event);
            break;
        case EVENT_RECORD_HANDED_BACK:
            // Mirrors the increment in RecordSent; the count never goes below zero, and a sample
            // is written only when it changes.
            if (connections_[event.record.connection].carries == CARRIES_SOUND && held_ > 0) {
                --held_;
                Counter(event.time);
            }
            break;
        case EVENT_RECORD_DROPPED:
            RecordDropped(event);
            break;
        case EVENT_PIECE_PLAYED:
            PiecePlayed(event);
            break;
        case EVENT_LOG_LINE:
            WriteLine(event.log, event.time);
            break;
        case EVENT_COMMAND_SENT:
            // The record itself is not matched by number, so the command is remembered here until
            // RecordSent sees the next command record and ties the two together.
            commandSending_ = event.command.command;
            hostCommands_ = true;
            // The times of -1 mean "not seen yet": WriteFlow holds a flow back while its command
            // or result time is negative.
            flows_.push_back(Flow{event.command.command, event.command.soundIndex, -1, oINVALID_OID, -1, 0, false, -1,
                                  oINVALID_OID});
            break;
        case EVENT_RESULT:
            // The controller gets its results in the order the agent sent them.
            if (!resultSlices_.empty()) {
                // The front is the oldest result slice not yet matched. It is popped even when the
                // command has no open flow, or later results would be paired with the wrong
                // slices.
                const std::pair<int64_t, OID> slice = resultSlices_.front();
                resultSlices_.pop_front();
                if (Flow* flow = FlowOf(event.result.command)) {
                    flow->resultTime = slice.first;
                    flow->resultTrack = slice.second;
                }
                // A flow with no piece so far is written now with two steps and forgotten; one
                // whose first piece is still playing waits for PiecePlayed or Finish.
                WriteFinishedFlows(false);
            }
            break;
        case EVENT_COMMAND_UNANSWERED:
            // No result will end its flow.
            flows_.erase(
                std::remove_if(flows_.begin(), flows_.end(),
                               [&](const Flow& flow) { return flow.command == event.unanswered.command.command; }),
                flows_.end());
            break;
        default:
            break;
    }
}

// Sorts the connection by the record type in its subject's service name, which decides what
// RecordSent does with its records. The agent is the observer of commands but the subject of
// results and sound. Sound that goes to an observer other than the speaker driver counts as other,
// and so stays out of the buffer counter.
void TraceWriter::Connected(const ConnectionFacts& connection)
{
    const std::string subjectType = RecordTypeOf(connection.subjectService);
    Connection carried = {CARRIES_OTHER, oINVALID_OID, std::string(), false};
    if (subjectType == "TivenAgentCommand") {
        carried = {CARRIES_COMMANDS, connection.observer, std::string(), false};
    } else if (subjectType == "TivenAgentResult") {
        carried = {CARRIES_RESULTS, connection.subject, std::string(), false};
    } else if (subjectType == "OSoundVectorData" && std::string(connection.observerService) == SPEAKER_DRIVER_SERVICE) {
        carried = {CARRIES_SOUND, connection.subject, std::string(), false};
    }
    // Made into JSON now, while the service names are at hand; the track is named only if a record
    // is dropped.
    carried.name = JsonString((std::string(connection.subjectService) + " -> " + connection.observerService).c_str());
    if (connections_.size() <= static_cast<size_t>(connection.connection)) {
        connections_.resize(static_cast<size_t>(connection.connection) + 1);
    }
    connections_[connection.connection] = carried;
}

void TraceWriter::Delivered(const SessionEvent& event)
{
    const DeliveryFacts& delivery = event.delivery;
    const OID sender = delivery.sender;
    // A negative sender becomes a huge index through the cast, so the size test turns it away
    // before jsonNames_ is read.
    const char* from =
        sender == oSYSTEM_OID || static_cast<size_t>(sender) >= jsonNames_.size() || jsonNames_[sender].empty()
            ? "\"platform\""
            : jsonNames_[sender].c_str();
    BeginEvent();
    // The event's time is the end of the delivery. Start 100 and time 130 give a slice at 100
    // lasting 30; equal times give an instant, as a slice would have no length.
    if (event.time > delivery.start) {
        fprintf(file_,
                "{\"name\":\"%s\",\"cat\":\"message\",\"ph\":\"X\",\"ts\":%" PRId64 ",\"dur\":%" PRId64
                ",\"pid\":%d,\"tid\":%d,\"args\":{\"selector\":%d,\"from\":%s",
                MessageName(delivery), delivery.start, event.time - delivery.start, TRACE_PID, delivery.target.oid,
                delivery.target.selector, from);
    } else {
        fprintf(file_,
                "{\"name\":\"%s\",\"cat\":\"message\",\"ph\":\"i\",\"s\":\"t\",\"ts\":%" PRId64
                ",\"pid\":%d,\"tid\":%d,\"args\":{\"selector\":%d,\"from\":%s",
                MessageName(delivery), delivery.start, TRACE_PID, delivery.target.oid, delivery.target.selector, from);
    }
    // Both branches leave "args" open for this optional count; a negative one means there is none
    // to show.
    if (delivery.records >= 0) {
        fprintf(file_, ",\"records\":%d", delivery.records);
    }
    fputs("}}", file_);
}

// Returns the start actually used, which callers must keep for the flow in place of the event's
// time. With a command and its refusal both at 500, the command takes 500 to 501 and the refusal
// moves to 501. The end is shared by all agents' tracks. `args` is the inside of a JSON object,
// without its braces.
int64_t TraceWriter::AgentSlice(const char* name, int64_t time, OID agent, const char* args)
{
    // Slices of one microsecond at whole microseconds nest in or keep clear of every other slice
    // on the track; kept apart from each other, a command and the refusal it gets at the same
    // instant are two slices for a flow to join.
    const int64_t start = std::max(time, agentSliceEnd_);
    agentSliceEnd_ = start + AGENT_SLICE;
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"%s\",\"cat\":\"%s\",\"ph\":\"X\",\"ts\":%" PRId64 ",\"dur\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{%s}}",
            name, SOUND_CATEGORY, start, AGENT_SLICE, TRACE_PID, agent, args);
    return start;
}

void TraceWriter::RecordSent(const SessionEvent& event)
{
    const RecordFacts& record = event.record;
    const Connection& connection = connections_[record.connection];
    char args[128];
    if (connection.carries == CARRIES_COMMANDS) {
        TivenAgentCommand command = {};
        // With no bytes, or too few for the struct, no slice is drawn, as the copy would read past
        // the record.
        if (record.bytes == nullptr || record.size < sizeof(command)) {
            return;
        }
        // Copied out, so the record's bytes need not be aligned for the struct.
        memcpy(&command, record.bytes, sizeof(command));
        snprintf(args, sizeof(args), "\"agentID\":%d,\"soundIndex\":%d,\"bufferTag\":%d", command.agentID,
                 command.soundIndex, command.bufferTag);
        const int64_t time = AgentSlice("command", event.time, connection.agent, args);
        // A command the host did not announce finds commandSending_ at -1, gets no flow and is
        // drawn as a slice alone.
        if (Flow* flow = FlowOf(commandSending_)) {
            flow->commandTime = time;
            flow->commandTrack = connection.agent;
        }
        // Used up, so that a later command record is not taken for the same host command.
        commandSending_ = -1;
    } else if (connection.carries == CARRIES_RESULTS) {
        TivenAgentResult result = {};
        if (record.bytes == nullptr || record.size < sizeof(result)) {
            return;
        }
        memcpy(&result, record.bytes, sizeof(result));
        snprintf(args, sizeof(args), "\"agentID\":%d,\"soundIndex\":%d,\"status\":%d,\"statusName\":\"%s\"",
                 result.agentID, result.soundIndex, result.status, TivenAgentStatusName(result.status));
        const int64_t time = AgentSlice("result", event.time, connection.agent, args);
        // Only the host controller matches results to its commands.
        if (hostCommands_) {
            resultSlices_.emplace_back(time, connection.agent);
        }
    } else if (connection.carries == CARRIES_SOUND) {
        ++held_;
        Counter(event.time);
    }
}

void TraceWriter::RecordDropped(const SessionEvent& event)
{
    Connection& connection = connections_[event.record.connection];
    // The track is named at the first drop, so connections that lose nothing add no empty track.
    if (!connection.named) {
        connection.named = true;
        NameTrack(CONNECTION_TRACKS + event.record.connection, connection.name.c_str());
    }
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"record dropped unsent\",\"cat\":\"record\",\"ph\":\"i\",\"s\":\"t\",\"ts\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{\"region\":%u,\"why\":\"%s\"}}",
            event.time, TRACE_PID, CONNECTION_TRACKS + event.record.connection,
            static_cast<unsigned>(event.record.region), RecordDropText(event.record.why));
}

void TraceWriter::Counter(int64_t time)
{
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"buffers held by the speaker\",\"ph\":\"C\",\"ts\":%" PRId64
            ",\"pid\":%d,\"args\":{\"buffers\":%d}}",
            time, TRACE_PID, held_);
}

// A piece's length is known only when the next one starts, so it is written late. The slice ends
// at the earlier of that start and a full period: a next piece 40 microseconds on, within the
// period, gives 40, and one after a long silence gives the period. The minimum of 1 leaves a flow
// something to bind to.
void TraceWriter::EndPiece(int64_t end)
{
    if (!piecePending_) {
        return;
    }
    piecePending_ = false;
    const int64_t duration = std::max<int64_t>(1, std::min(end - pieceStart_, SPEAKER_PIECE_PERIOD));
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"piece\",\"cat\":\"%s\",\"ph\":\"X\",\"ts\":%" PRId64 ",\"dur\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{%s}}",
            SOUND_CATEGORY, pieceStart_, duration, TRACE_PID, SPEAKER_TRACK, pieceArgs_);
}

void TraceWriter::PiecePlayed(const SessionEvent& event)
{
    const SoundPiece& piece = *event.piece.piece;
    const int64_t now = event.time;
    // Must come before the piece fields are overwritten below, since it writes the previous piece
    // from them.
    EndPiece(now);
    WriteFinishedFlows(false);  // those through the piece just written
    // Buffers are numbered in the order they are first played, so the third distinct region is
    // buffer 2. The search is linear, and insert returns an iterator that stays good if the vector
    // moved.
    auto known = std::find(buffers_.begin(), buffers_.end(), piece.region);
    if (known == buffers_.end()) {
        known = buffers_.insert(known, piece.region);
    }
    piecePending_ = true;
    pieceStart_ = now;
    pieceSequence_ = piece.sequence;
    // Formatted now because EndPiece prints it during a later event.
    snprintf(pieceArgs_, sizeof(pieceArgs_),
             "\"buffer\":%d,\"format\":\"%u Hz %u-bit\",\"bytes\":%u,\"handoffWord\":%d,\"muted\":%s,\"volume\":%u",
             static_cast<int>(known - buffers_.begin()), piece.samplingRate, piece.bitsPerSample, piece.size,
             piece.handoffWord, event.piece.muted ? "true" : "false", event.piece.volume);
    Flow* flow = FlowOf(piece.command);
    // Only the first piece of a command joins its flow; later ones leave it unchanged.
    if (flow != nullptr && !flow->pieceKnown) {
        flow->pieceKnown = true;
        flow->firstPiece = piece.sequence;
        flow->pieceTime = now;
    }
}

void TraceWriter::WriteLine(const LogFacts& line, int64_t time)
{
    // Log text may hold quotes or control characters, so it is escaped; the member string keeps
    // its capacity from line to line.
    lineJson_.assign(1, '"');
    AppendEscaped(lineJson_, line.text, strlen(line.text), TEXT_JSON);
    lineJson_ += '"';
    BeginEvent();
    fprintf(file_,
            "{\"name\":%s,\"cat\":\"log\",\"ph\":\"i\",\"s\":\"t\",\"ts\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{\"level\":%d}}",
            lineJson_.c_str(), time, TRACE_PID, line.source, line.level);
}

// The pointer leads into flows_ and holds only until a flow is added or erased. Negative commands,
// meaning none, match nothing.
TraceWriter::Flow* TraceWriter::FlowOf(int64_t command)
{
    if (command < 0) {
        return nullptr;
    }
    auto flow =
        std::find_if(flows_.begin(), flows_.end(), [command](const Flow& open) { return open.command == command; });
    return flow != flows_.end() ? &*flow : nullptr;
}

// Returns true when the flow is done with, written or given up, and WriteFinishedFlows then erases
// it; false keeps it for a later try.
bool TraceWriter::WriteFlow(const Flow& flow, bool force)
{
    // A flow step binds to the slice open on its track at its time, so a flow is written only
    // after the slice of its piece, which is written when the piece ends.
    const bool pieceDue = flow.pieceKnown && piecePending_ && pieceSequence_ == flow.firstPiece;
    if (flow.resultTime < 0 || flow.commandTime < 0) {
        return force;  // at the end, a flow that cannot be whole is left out
    }
    if (pieceDue && !force) {
        return false;
    }
    struct Step {
        int64_t time;
        int tid;
    };
    // The command first, then the result and the piece in time order, the result first on a tie.
    Step steps[3] = {
        {flow.commandTime, flow.commandTrack}, {flow.resultTime, flow.resultTrack}, {flow.pieceTime, SPEAKER_TRACK}};
    const size_t count = flow.pieceKnown ? 3 : 2;
    // Command 100, result 300 and piece 200 come out as "s" 100, "t" 200 and "f" 300. Without a
    // piece the third entry is left unused.
    if (count == 3 && flow.pieceTime < flow.resultTime) {
        std::swap(steps[1], steps[2]);
    }
    for (size_t i = 0; i < count; ++i) {
        const char* phase = i == 0 ? "s" : i + 1 == count ? "f" : "t";
        BeginEvent();
        // The id is the command plus one, so command 0 has id 1. On the last step "bp":"e" binds
        // the arrow to the slice enclosing that time, where the default would be the next slice to
        // start.
        fprintf(file_,
                "{\"name\":\"sound %d\",\"cat\":\"%s\",\"ph\":\"%s\",\"id\":%" PRId64 ",\"ts\":%" PRId64
                ",\"pid\":%d,\"tid\":%d%s}",
                flow.soundIndex, SOUND_CATEGORY, phase, flow.command + 1, steps[i].time, TRACE_PID, steps[i].tid,
                i + 1 == count ? ",\"bp\":\"e\"" : "");
    }
    return true;
}

void TraceWriter::WriteFinishedFlows(bool force)
{
    // The predicate writes to the file, which works because remove_if calls it exactly once for
    // each flow, in order.
    flows_.erase(std::remove_if(flows_.begin(), flows_.end(),
                                [this, force](const Flow& flow) { return WriteFlow(flow, force); }),
                 flows_.end());
}

// Returns true without touching `error` when nothing was opened or the trace is finished already.
bool TraceWriter::Finish(std::string& error)
{
    if (file_ == nullptr) {
        return true;
    }
    // No next piece will end the last one, so it gets a full period. It goes before the flows so
    // that one starting in it finds its slice written.
    EndPiece(pieceStart_ + SPEAKER_PIECE_PERIOD);
    WriteFinishedFlows(true);
    fputs("\n]}\n", file_);
    // Cleared before the commit, whatever its outcome, so events published afterwards are ignored.
    file_ = nullptr;
    return output_.Commit(error);
}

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
#include "host/core/TextEscape.h"
#include "host/objects/SpeakerDriver.h"
#include "platform/OMessages.h"

namespace {

const int TRACE_PID = 1;
const int PLATFORM_TRACK = oSYSTEM_OID;  // the runtime's own log lines
const int SPEAKER_TRACK = 1 << 30;       // past every OID the runtime gives

// The name of a delivery's event, from its message's type and, where it has one, its kind.
const char* MessageName(const void* message, uint32_t size)
{
    const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
    switch (header->type) {
        case oMSG_SYSTEM_EVENT:
            return size >= sizeof(OSystemEventMessage)
                       ? SystemEventName(static_cast<const OSystemEventMessage*>(message)->event)
                       : "system event";
        case oMSG_CONTROL:
            return "control";
        case oMSG_CONNECT:
            return "connect";
        case oMSG_NOTIFY:
            return "notify";
        case oMSG_READY:
            if (size >= offsetof(OReadyMessage, returned)) {
                return static_cast<const OReadyMessage*>(message)->kind == oREADY_ASSERT ? "ready assert"
                                                                                         : "ready deassert";
            }
            return "ready";
        case oMSG_TIMER:
            return "timer";
        default:
            return "message";
    }
}

// The message as `T` when it is one of that type and holds all of it, else null.
template <typename T>
const T* MessageOf(const void* message, uint32_t size, int32_t type, size_t needed = sizeof(T))
{
    const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
    return message != nullptr && size >= needed && header->type == type ? static_cast<const T*>(message) : nullptr;
}

// The records of a notify message that lie in the message.
int RecordsIn(const ONotifyMessage& notify, uint32_t size)
{
    const size_t room = (size - offsetof(ONotifyMessage, records)) / sizeof(ORecordRef);
    return std::max(0, std::min({notify.numRecords, oMAX_RECORDS_PER_NOTIFY, static_cast<int>(room)}));
}

}  // namespace

TraceWriter::TraceWriter()
    : platform_(nullptr),
      file_(nullptr),
      firstEvent_(true),
      session_(nullptr),
      agent_(oINVALID_OID),
      driver_(oINVALID_OID),
      start_(0),
      name_(""),
      selector_(0),
      sender_(oSYSTEM_OID),
      records_(-1),
      queuedBefore_(0),
      piecePending_(false),
      pieceStart_(0),
      piece_(),
      pieceMuted_(false),
      pieceVolume_(0),
      pieceBuffer_(0),
      held_(0),
      playing_(false),
      nextFlow_(1)
{
}

TraceWriter::~TraceWriter() = default;

bool TraceWriter::Open(const std::string& path, PlatformCore& platform, std::string& error)
{
    platform_ = &platform;
    if (!output_.Open(path, error)) {
        return false;
    }
    file_ = output_.Stream();
    fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", file_);
    BeginEvent();
    fprintf(file_, "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%d,\"args\":{\"name\":\"quavertell play\"}}",
            TRACE_PID);
    const std::pair<int, const char*> tracks[] = {{PLATFORM_TRACK, "platform"}, {SPEAKER_TRACK, "speaker"}};
    for (const auto& track : tracks) {
        BeginEvent();
        fprintf(file_, "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"name\":\"%s\"}}",
                TRACE_PID, track.first, track.second);
    }
    return true;
}

void TraceWriter::Follow(PlaySession& session) { session_ = &session; }

void TraceWriter::BeginEvent()
{
    fputs(firstEvent_ ? "" : ",\n", file_);
    firstEvent_ = false;
}

void TraceWriter::NameTrack(OID oid)
{
    if (oid <= 0) {
        return;
    }
    if (named_.size() <= static_cast<size_t>(oid)) {
        named_.resize(static_cast<size_t>(oid) + 1, false);
    }
    if (!named_[oid]) {
        named_[oid] = true;
        BeginEvent();
        fprintf(file_, "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"name\":%s}}",
                TRACE_PID, oid, JsonName(oid).c_str());
    }
}

const std::string& TraceWriter::JsonName(OID oid)
{
    if (jsonNames_.size() <= static_cast<size_t>(oid)) {
        jsonNames_.resize(static_cast<size_t>(oid) + 1);
    }
    std::string& name = jsonNames_[oid];
    if (name.empty()) {
        name = JsonString(platform_->Runtime().ObjectName(oid));
    }
    return name;
}

void TraceWriter::Instant(const char* name, const char* category, int64_t time, int tid, const char* args)
{
    BeginEvent();
    fprintf(file_,
            "{\"name\":%s,\"cat\":\"%s\",\"ph\":\"i\",\"s\":\"t\",\"ts\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{%s}}",
            name, category, time, TRACE_PID, tid, args);
}

void TraceWriter::Counter(int64_t time)
{
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"buffers held by the speaker\",\"ph\":\"C\",\"ts\":%" PRId64
            ",\"pid\":%d,\"args\":{\"buffers\":%d}}",
            time, TRACE_PID, held_);
}

template <typename Record, typename Use>
void TraceWriter::ForEachRecord(const ONotifyMessage& notify, uint32_t size, Use use) const
{
    for (int i = 0; i < RecordsIn(notify, size); ++i) {
        const ORecordRef& ref = notify.records[i];
        void* address = nullptr;
        if (ref.size >= sizeof(Record) &&
            platform_->SharedMemory().MapSharedMemory(ref.memID, ref.offset, sizeof(Record), &address) == oSUCCESS) {
            Record record;
            memcpy(&record, address, sizeof(record));
            use(record);
        }
    }
}

void TraceWriter::ReadCommands(int64_t time, const ONotifyMessage& notify, uint32_t size)
{
    ForEachRecord<TivenAgentCommand>(notify, size, [&](const TivenAgentCommand& command) {
        char args[96];
        snprintf(args, sizeof(args), "\"agentID\":%d,\"soundIndex\":%d,\"bufferTag\":%d", command.agentID,
                 command.soundIndex, command.bufferTag);
        Instant("\"command\"", "sound", time, agent_, args);
        commands_.push_back(OpenCommand{nextFlow_++, time, command, !playing_, 0, false, -1, -1});
    });
}

void TraceWriter::ReadResults(int64_t time, const ONotifyMessage& notify, uint32_t size)
{
    ForEachRecord<TivenAgentResult>(notify, size, [&](const TivenAgentResult& result) {
        char args[128];
        snprintf(args, sizeof(args), "\"agentID\":%d,\"soundIndex\":%d,\"status\":%d,\"statusName\":\"%s\"",
                 result.agentID, result.soundIndex, result.status, TivenAgentStatusName(result.status));
        Instant("\"result\"", "sound", time, agent_, args);

        // A completed sound answers the command that played it; any other result answers the
        // latest command with its fields, at once.
        auto unanswered = [](const OpenCommand& open) { return open.resultTime < 0; };
        OpenCommand* answered = nullptr;
        if (result.status == STATUS_COMPLETED) {
            auto played = std::find_if(commands_.begin(), commands_.end(),
                                       [&](const OpenCommand& open) { return unanswered(open) && open.pieceKnown; });
            answered = played != commands_.end() ? &*played : nullptr;
            playing_ = false;
        } else {
            auto latest = std::find_if(commands_.rbegin(), commands_.rend(), [&](const OpenCommand& open) {
                return unanswered(open) && open.command.agentID == result.agentID &&
                       open.command.soundIndex == result.soundIndex;
            });
            answered = latest != commands_.rend() ? &*latest : nullptr;
        }
        if (answered != nullptr) {
            answered->resultTime = time;
            answered->awaitingPiece = false;
        }
    });
    WriteFinishedFlows(false);
}

void TraceWriter::Delivering(int64_t time, const OServiceEntry& target, const void* message, uint32_t size)
{
    if (file_ == nullptr) {
        return;
    }
    NameTrack(target.oid);
    start_ = time;
    const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
    const bool hasHeader = message != nullptr && size >= sizeof(OMessageHeader);
    name_ = hasHeader ? MessageName(message, size) : "message";
    selector_ = target.selector;
    sender_ = hasHeader ? header->sender : oSYSTEM_OID;
    const ONotifyMessage* notify =
        MessageOf<ONotifyMessage>(message, size, oMSG_NOTIFY, offsetof(ONotifyMessage, records));
    records_ = notify != nullptr ? notify->numRecords : -1;
    // The session's objects get their OIDs as it starts.
    agent_ = session_ != nullptr ? session_->AgentOID() : oINVALID_OID;
    driver_ = session_ != nullptr ? session_->Driver().GetOID() : oINVALID_OID;
    if (agent_ == oINVALID_OID) {
        return;
    }

    if (target.oid == agent_ && sender_ != driver_ && sender_ != agent_ && notify != nullptr) {
        ReadCommands(time, *notify, size);
    } else if (sender_ == agent_ && target.oid != driver_ && target.oid != agent_ && notify != nullptr) {
        ReadResults(time, *notify, size);
    } else if (target.oid == driver_ && sender_ == agent_ && notify != nullptr) {
        queuedBefore_ = platform_->Speaker().PiecesQueuedEver();
        held_ += RecordsIn(*notify, size);
        Counter(time);
    } else if (target.oid == agent_ && sender_ == driver_) {
        const OReadyMessage* ready =
            MessageOf<OReadyMessage>(message, size, oMSG_READY, offsetof(OReadyMessage, returned));
        if (ready != nullptr && ready->numReturned > 0) {
            held_ -= std::min(ready->numReturned, held_);
            Counter(time);
        }
    }
    const OSystemEventMessage* event = MessageOf<OSystemEventMessage>(message, size, oMSG_SYSTEM_EVENT);
    if (target.oid == agent_ && event != nullptr && event->event == oSYSTEM_EVENT_STOP) {
        // The agent cuts off the sound in progress without a result: unanswered commands end here.
        playing_ = false;
        commands_.erase(std::remove_if(commands_.begin(), commands_.end(),
                                       [](const OpenCommand& open) { return open.resultTime < 0; }),
                        commands_.end());
    }
}

void TraceWriter::Delivered(int64_t time, const OServiceEntry& target)
{
    if (file_ == nullptr) {
        return;
    }
    if (target.oid == driver_ && sender_ == agent_ && agent_ != oINVALID_OID &&
        platform_->Speaker().PiecesQueuedEver() > queuedBefore_) {
        // The first piece queued after a command that came while no sound played is its first.
        auto awaiting = std::find_if(commands_.begin(), commands_.end(),
                                     [](const OpenCommand& open) { return open.awaitingPiece; });
        if (awaiting != commands_.end()) {
            awaiting->awaitingPiece = false;
            awaiting->pieceKnown = true;
            awaiting->firstPiece = queuedBefore_;
            playing_ = true;
        }
    }
    BeginEvent();
    const char* from = sender_ == oSYSTEM_OID ? "\"platform\"" : JsonName(sender_).c_str();
    if (time > start_) {
        fprintf(file_,
                "{\"name\":\"%s\",\"cat\":\"message\",\"ph\":\"X\",\"ts\":%" PRId64 ",\"dur\":%" PRId64
                ",\"pid\":%d,\"tid\":%d,\"args\":{\"selector\":%d,\"from\":%s",
                name_, start_, time - start_, TRACE_PID, target.oid, selector_, from);
    } else {
        fprintf(file_,
                "{\"name\":\"%s\",\"cat\":\"message\",\"ph\":\"i\",\"s\":\"t\",\"ts\":%" PRId64
                ",\"pid\":%d,\"tid\":%d,\"args\":{\"selector\":%d,\"from\":%s",
                name_, start_, TRACE_PID, target.oid, selector_, from);
    }
    if (records_ >= 0) {
        fprintf(file_, ",\"records\":%d", records_);
    }
    fputs("}}", file_);
}

void TraceWriter::EndPiece(int64_t end)
{
    if (!piecePending_) {
        return;
    }
    piecePending_ = false;
    const int64_t duration = std::max<int64_t>(1, std::min(end - pieceStart_, SPEAKER_PIECE_PERIOD));
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"piece\",\"cat\":\"speaker\",\"ph\":\"X\",\"ts\":%" PRId64 ",\"dur\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{\"buffer\":%d,\"format\":\"%u Hz %u-bit\",\"bytes\":%u,"
            "\"handoffWord\":%d,\"muted\":%s,\"volume\":%u}}",
            pieceStart_, duration, TRACE_PID, SPEAKER_TRACK, pieceBuffer_, piece_.samplingRate, piece_.bitsPerSample,
            piece_.size, piece_.handoffWord, pieceMuted_ ? "true" : "false", pieceVolume_);
}

void TraceWriter::Played(const SoundPiece& piece, bool muted, uint32_t volume)
{
    if (file_ == nullptr) {
        return;
    }
    const int64_t now = platform_->Runtime().Now();
    EndPiece(now);
    WriteFinishedFlows(false);  // those through the piece just written
    piecePending_ = true;
    pieceStart_ = now;
    piece_ = piece;
    piece_.data = nullptr;
    pieceMuted_ = muted;
    pieceVolume_ = volume;
    auto known = std::find(buffers_.begin(), buffers_.end(), piece.region);
    if (known == buffers_.end()) {
        known = buffers_.insert(known, piece.region);
    }
    pieceBuffer_ = static_cast<int>(known - buffers_.begin());
    for (OpenCommand& open : commands_) {
        if (open.pieceKnown && open.pieceTime < 0 && open.firstPiece == piece.sequence) {
            open.pieceTime = now;
        }
    }
}

void TraceWriter::WriteLine(OID source, int level, const char* line)
{
    if (file_ == nullptr) {
        return;
    }
    NameTrack(source);
    lineJson_.assign(1, '"');
    AppendEscaped(lineJson_, line, strlen(line), TEXT_JSON);
    lineJson_ += '"';
    char args[32];
    snprintf(args, sizeof(args), "\"level\":%d", level);
    Instant(lineJson_.c_str(), "log", platform_->Runtime().Now(), source, args);
}

bool TraceWriter::WriteFlow(const OpenCommand& command, bool force)
{
    // A flow step binds to the slice open on its track at its time, so a flow is written only
    // after the slice of its piece, which is written when the piece ends.
    const bool pieceDue =
        command.pieceKnown && (command.pieceTime < 0 || (piecePending_ && piece_.sequence == command.firstPiece));
    if (command.resultTime < 0 || (pieceDue && !force)) {
        return false;
    }
    struct Step {
        int64_t time;
        int tid;
    };
    // The command first, then the result and the piece in time order, the result first on a tie.
    Step steps[3] = {{command.commandTime, agent_}, {command.resultTime, agent_}, {command.pieceTime, SPEAKER_TRACK}};
    const size_t count = command.pieceTime >= 0 ? 3 : 2;
    if (count == 3 && command.pieceTime < command.resultTime) {
        std::swap(steps[1], steps[2]);
    }
    for (size_t i = 0; i < count; ++i) {
        const char* phase = i == 0 ? "s" : i + 1 == count ? "f" : "t";
        BeginEvent();
        fprintf(file_,
                "{\"name\":\"sound %d\",\"cat\":\"sound\",\"ph\":\"%s\",\"id\":%" PRId64 ",\"ts\":%" PRId64
                ",\"pid\":%d,\"tid\":%d%s}",
                command.command.soundIndex, phase, command.flow, steps[i].time, TRACE_PID, steps[i].tid,
                i + 1 == count ? ",\"bp\":\"e\"" : "");
    }
    return true;
}

void TraceWriter::WriteFinishedFlows(bool force)
{
    commands_.erase(std::remove_if(commands_.begin(), commands_.end(),
                                   [this, force](const OpenCommand& open) { return WriteFlow(open, force); }),
                    commands_.end());
}

bool TraceWriter::Finish(std::string& error)
{
    if (file_ == nullptr) {
        return true;
    }
    EndPiece(pieceStart_ + SPEAKER_PIECE_PERIOD);
    WriteFinishedFlows(true);
    fputs("\n]}\n", file_);
    file_ = nullptr;
    return output_.Commit(error);
}

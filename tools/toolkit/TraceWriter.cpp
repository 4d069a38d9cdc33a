// Trace-event JSON: "M" events name the process and the tracks, "X" events are the slices.
#include "tools/toolkit/TraceWriter.h"

#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>

#include "platform/OMessages.h"
#include "host/core/ServiceManager.h"
#include "host/objects/SpeakerDriver.h"
#include "host/core/TextEscape.h"

namespace {

const int TRACE_PID = 1;
const OID SPEAKER_TRACK = 0;  // no object has OID 0, which is the platform

// The slice's name for a message, from its type and, where it has one, its kind.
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

}  // namespace

TraceWriter::TraceWriter()
    : runtime_(nullptr),
      file_(nullptr),
      firstEvent_(true),
      start_(0),
      name_(""),
      selector_(0),
      sender_(oSYSTEM_OID),
      records_(-1)
{
}

TraceWriter::~TraceWriter() = default;

bool TraceWriter::Open(const std::string& path, const MessageRuntime& runtime, std::string& error)
{
    runtime_ = &runtime;
    if (!output_.Open(path, error)) {
        return false;
    }
    file_ = output_.Stream();
    fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", file_);
    BeginEvent();
    fprintf(file_, "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%d,\"args\":{\"name\":\"quavertell play\"}}",
            TRACE_PID);
    BeginEvent();
    fprintf(file_, "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"name\":\"speaker\"}}",
            TRACE_PID, SPEAKER_TRACK);
    return true;
}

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
        name = JsonString(runtime_->ObjectName(oid));
    }
    return name;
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
    records_ = hasHeader && header->type == oMSG_NOTIFY && size >= offsetof(ONotifyMessage, records)
                   ? static_cast<const ONotifyMessage*>(message)->numRecords
                   : -1;
}

void TraceWriter::Delivered(int64_t time, const OServiceEntry& target)
{
    if (file_ == nullptr) {
        return;
    }
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"%s\",\"cat\":\"message\",\"ph\":\"X\",\"ts\":%" PRId64 ",\"dur\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{\"selector\":%d,\"from\":%s",
            name_, start_, time - start_, TRACE_PID, target.oid, selector_,
            sender_ == oSYSTEM_OID ? "\"platform\"" : JsonName(sender_).c_str());
    if (records_ >= 0) {
        fprintf(file_, ",\"records\":%d", records_);
    }
    fputs("}}", file_);
}

void TraceWriter::Played(const SoundPiece& piece, bool muted, uint32_t volume)
{
    if (file_ == nullptr) {
        return;
    }
    BeginEvent();
    fprintf(file_,
            "{\"name\":\"piece\",\"cat\":\"speaker\",\"ph\":\"X\",\"ts\":%" PRId64 ",\"dur\":%" PRId64
            ",\"pid\":%d,\"tid\":%d,\"args\":{\"format\":\"%u Hz %u-bit\",\"bytes\":%u,\"handoffWord\":%d,"
            "\"muted\":%s,\"volume\":%u}}",
            runtime_->Now(), SPEAKER_PIECE_PERIOD, TRACE_PID, SPEAKER_TRACK, piece.samplingRate,
            piece.bitsPerSample, piece.size, piece.handoffWord, muted ? "true" : "false", volume);
}

bool TraceWriter::Finish(std::string& error)
{
    if (file_ == nullptr) {
        return true;
    }
    fputs("\n]}\n", file_);
    file_ = nullptr;
    return output_.Commit(error);
}

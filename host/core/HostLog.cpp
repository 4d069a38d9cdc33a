// Log sinks and the runtime's formatted diagnostics.
#include "host/core/HostLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "host/core/SessionEvents.h"
#include "platform/OMessages.h"
#include "platform/SystemLog.h"

// Stores or forwards finished log lines. CaptureLogSink keeps its own copy of each text, so a
// caller may reuse its buffer. HostLog::Error formats into a local buffer and passes through
// Write, so runtime diagnostics reach the same sink and event listeners as object lines.
void CaptureLogSink::WriteLine(OID source, int level, const char* line) { lines_.push_back(Line{source, level, line}); }

std::vector<std::string> CaptureLogSink::Texts() const
{
    std::vector<std::string> texts;
    for (const Line& line : lines_) texts.push_back(line.text);
    return texts;
}

std::vector<std::string> CaptureLogSink::TextsFrom(OID source) const
{
    std::vector<std::string> texts;
    for (const Line& line : lines_) {
        if (line.source == source) texts.push_back(line.text);
    }
    return texts;
}

bool CaptureLogSink::Contains(const char* fragment) const
{
    for (const Line& line : lines_) {
        if (line.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void HostLog::Write(OID source, int level, const char* line)
{
    // The sink gets the line first and whether or not anyone listens; the event is built only for
    // a listener.
    sink_->WriteLine(source, level, line);
    if (events_ != nullptr && events_->Listening()) {
        SessionEvent event = MakeEvent(EVENT_LOG_LINE);
        event.log = LogFacts{source, level, line};
        events_->Publish(event);
    }
}

void HostLog::Error(const char* format, ...)
{
    char line[SYSTEMLOG_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf ends the text with a null within the buffer, so a longer line keeps its first
    // SYSTEMLOG_LINE_MAX - 1 characters.
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    Write(oSYSTEM_OID, SYSTEMLOG_ERROR, line);
}

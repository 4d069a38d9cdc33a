// The host's system log: where object log lines and the runtime's own diagnostics end up.
#ifndef HOST_CORE_HOSTLOG_H
#define HOST_CORE_HOSTLOG_H

#include <string>
#include <vector>

#include "platform/OTypes.h"

class SessionEvents;

// Receives finished log lines, one call per line, without a newline. `source` is the object that
// wrote the line, or oSYSTEM_OID (0) for the runtime itself.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void WriteLine(OID source, int level, const char* line) = 0;
};

// Keeps every line in memory, for tests.
class CaptureLogSink : public LogSink {
public:
    struct Line {
        OID source;
        int level;
        std::string text;
    };

    void WriteLine(OID source, int level, const char* line) override;

    const std::vector<Line>& Lines() const { return lines_; }
    std::vector<std::string> Texts() const;                // every line's text, in order
    std::vector<std::string> TextsFrom(OID source) const;  // the lines one object wrote
    bool Contains(const char* fragment) const;             // some line contains the fragment
    void Clear() { lines_.clear(); }

private:
    std::vector<Line> lines_;
};

// The log every part of the host runtime writes through. It does not own its sink.
class HostLog {
public:
    explicit HostLog(LogSink& sink) : sink_(&sink) {}

    // Each line is also published on `events` (not owned; null: nowhere) as a log-line event.
    void PublishTo(SessionEvents* events) { events_ = events; }
    void Write(OID source, int level, const char* line);

    // A diagnostic of the runtime itself: source oSYSTEM_OID, the error level, printf format,
    // cut at SYSTEMLOG_LINE_MAX bytes like every other line.
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    LogSink* sink_;
    SessionEvents* events_ = nullptr;
};

#endif

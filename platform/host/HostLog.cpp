// Log sinks and the runtime's formatted diagnostics.
#include "HostLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "OMessages.h"
#include "SystemLog.h"

// Sends finished log lines either to standard error or into an in-memory list that can be searched
// afterwards. The runtime's own diagnostics are formatted here too and passed to Write under the
// system's object ID.
void StderrLogSink::WriteLine(OID, int, const char* line)
{
    // One fwrite per line so lines from one process never interleave mid-line.
    char buffer[SYSTEMLOG_LINE_MAX + 1];
    size_t length = strlen(line);
    // The newline takes the place of a terminator: a 512-character line plus its newline fills the
    // 513-byte buffer exactly.
    if (length < sizeof(buffer)) {
        memcpy(buffer, line, length);
        buffer[length] = '\n';
        fwrite(buffer, 1, length + 1, stderr);
    } else {
        fwrite(line, 1, length, stderr);
        fputc('\n', stderr);
    }
    fflush(stderr);
}

void CaptureLogSink::WriteLine(OID source, int level, const char* line)
{
    lines_.push_back(Line{source, level, line});
}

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

// Matches within one line at a time, so a fragment split across two lines is not found.
bool CaptureLogSink::Contains(const char* fragment) const
{
    for (const Line& line : lines_) {
        if (line.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void HostLog::Error(const char* format, ...)
{
    char line[SYSTEMLOG_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    // Cuts the text to 511 characters plus the terminator.
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    Write(oSYSTEM_OID, SYSTEMLOG_ERROR, line);
}

// Log lines on standard error, whole.
#include "host/os/StderrLogSink.h"

#include <stdio.h>
#include <string.h>

#include "platform/SystemLog.h"

void StderrLogSink::WriteLine(OID, int, const char* line)
{
    // One fwrite per line so lines from one process never interleave mid-line.
    char buffer[SYSTEMLOG_LINE_MAX + 1];
    size_t length = strlen(line);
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

// The log sink of programs that run objects: the system log on standard error.
#ifndef HOST_OS_STDERRLOGSINK_H
#define HOST_OS_STDERRLOGSINK_H

#include "host/core/HostLog.h"

// Writes each line to standard error exactly as given, followed by '\n', in one write.
class StderrLogSink : public LogSink {
public:
    void WriteLine(OID source, int level, const char* line) override;
};

#endif

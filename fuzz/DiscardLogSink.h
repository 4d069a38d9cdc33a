// For the fuzz targets that run host code with a log: a sink that drops every line, since the
// fuzzer's output is for findings.
#ifndef FUZZ_DISCARDLOGSINK_H
#define FUZZ_DISCARDLOGSINK_H

#include "host/core/HostLog.h"

namespace fuzzing {

class DiscardLogSink : public LogSink {
public:
    void WriteLine(OID, int, const char*) override {}
};

}  // namespace fuzzing

#endif

// Fuzz target: any bytes as a session recording, read entry by entry as `replay` reads one, its
// set-up lines taken into a run's settings.
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/toolkit/SessionRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly these bytes, so that a read past them is reported.
    const std::vector<uint8_t> file(data, data + size);
    SessionRecordReader reader;
    std::string error;
    if (!reader.OpenBytes(file.data(), file.size(), error)) return 0;
    RecordedSetup setup;
    SessionRecordEntry entry;
    while (reader.Next(entry, error)) {
        if (entry.kind == RECORD_SETTING) ReadSetupLine(entry.text, setup, error);
    }
    return 0;
}

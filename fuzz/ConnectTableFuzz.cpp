// Fuzz target: any bytes as a connection table, given to a service manager that knows one subject
// and one observer service of objects without entries, so well-formed lines reach the handshake.
#include <stdlib.h>
#include <string.h>

#include "fuzz/DiscardLogSink.h"
#include "fuzz/FuzzSupport.h"
#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "host/core/ServiceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The table as read from a file: exactly its bytes, NULs included, with no terminator.
    char* text = static_cast<char*>(malloc(size > 0 ? size : 1));
    memcpy(text, data, size);

    fuzzing::DiscardLogSink sink;  // the manager logs each bad line
    HostLog log(sink);
    VirtualClock clock;
    MessageRuntime runtime(clock, log, 4);
    ServiceManager services(runtime, log);
    services.RegisterServiceEntry(OServiceEntry{runtime.AddObject("source"), 1}, "Source.Out.Data.S");
    services.RegisterServiceEntry(OServiceEntry{runtime.AddObject("sink"), 1}, "Sink.In.Data.O");

    const OStatus status = services.ConnectTable(text, size, "fuzz");
    fuzzing::Expect(status == oSUCCESS || status == oPARAM_ERROR || status == oFAIL,
                    "a table is connected, refused or failed in a handshake");
    fuzzing::Expect(services.Connections().empty(), "objects that never answer are not connected");
    free(text);
    return 0;
}

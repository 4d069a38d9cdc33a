// A test program for the controller: runs its image with the sound agent's and the host speaker
// in-process on the virtual clock, as `quavertell run` does, and checks the lines it logged.
// Exits 0 when the controller played its whole list, 1 otherwise.
#include <stdio.h>
#include <string.h>

#include "host/core/HostLog.h"
#include "host/objects/PlaySession.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s AGENT_IMAGE CONTROLLER_IMAGE TABLE ARCHIVE\n", argv[0]);
        return 2;
    }
    PlaySettings settings;
    settings.imagePath = argv[1];
    settings.otherImages = {argv[2]};
    settings.connectionTablePath = argv[3];
    settings.archivePath = argv[4];
    settings.withController = false;  // the controller under test takes its place

    CaptureLogSink log;
    PlaySession session(settings, log);
    if (session.Start() != oSUCCESS) {
        for (const std::string& line : log.Texts()) fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    // Until nothing is left to do: every result in and every piece played.
    session.RunUntil([] { return false; }, INT64_MAX);
    session.Destroy();

    const char* const expected[] = {
        "Controller : sound 1 STATUS_BUSY",        "Controller : sound 0 STATUS_COMPLETED",
        "Controller : sound 1 STATUS_COMPLETED",   "Controller : sound 2 STATUS_COMPLETED",
        "Controller : done, 3 of 3 sounds played",
    };
    const std::vector<std::string> lines = log.Texts();
    size_t next = 0;
    for (const std::string& line : lines) {
        if (next < sizeof(expected) / sizeof(expected[0]) && line == expected[next]) ++next;
    }
    if (next != sizeof(expected) / sizeof(expected[0])) {
        fprintf(stderr, "missing, in this order: \"%s\"; the log was:\n", expected[next]);
        for (const std::string& line : lines) fprintf(stderr, "  %s\n", line.c_str());
        return 1;
    }
    printf("the controller played its list: %zu log lines, %.2f s on the virtual clock\n", lines.size(),
           static_cast<double>(session.Platform().Runtime().Now()) / 1e6);
    return 0;
}

// Writes a run of the host runtime as Chrome trace-event JSON, to open in Perfetto: every message
// delivery as a slice on its object's track and every piece the speaker plays on a track of its
// own. One process; each object is a thread named after it.
#ifndef TOOLS_TOOLKIT_TRACEWRITER_H
#define TOOLS_TOOLKIT_TRACEWRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/toolkit/FileIO.h"
#include "host/core/MessageRuntime.h"
#include "host/core/SpeakerDevice.h"

class TraceWriter : public DeliveryListener, public SoundRecorder {
public:
    TraceWriter();
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Opens the output `path` (an OutputFile: a file there is replaced only by Finish) for a run
    // of `runtime`, which gives the names and the times; it is not owned and must outlive the
    // writer's use as its listener. False with the reason in `error`.
    bool Open(const std::string& path, const MessageRuntime& runtime, std::string& error);

    // Times are runtime microseconds. Entries never nest, so one delivery is open at a time.
    void Delivering(int64_t time, const OServiceEntry& target, const void* message, uint32_t size) override;
    void Delivered(int64_t time, const OServiceEntry& target) override;
    // A slice of SPEAKER_PIECE_PERIOD microseconds from now, as the piece sounds.
    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override;

    // Ends the JSON and puts the file in place; false with the reason when anything failed to be
    // written. A writer destroyed before it finished leaves the file at `path` as it was.
    bool Finish(std::string& error);

private:
    // Names the track of `oid` the first time it appears.
    void NameTrack(OID oid);
    // The object's name as a JSON string, escaped once.
    const std::string& JsonName(OID oid);
    void BeginEvent();

    const MessageRuntime* runtime_;
    OutputFile output_;
    FILE* file_;  // output_'s stream while the trace is open
    bool firstEvent_;
    std::vector<bool> named_;              // by OID: track named
    std::vector<std::string> jsonNames_;   // by OID: escaped once, when first needed
    // The delivery in progress.
    int64_t start_;
    const char* name_;  // static text
    int32_t selector_;
    OID sender_;
    int32_t records_;   // of a notify message, else -1
};

#endif

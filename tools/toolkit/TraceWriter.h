// Writes a run of the host runtime as Chrome trace-event JSON, to open in Perfetto, streamed to
// its file as the run goes. One process; each object is a thread named after it, the runtime's
// own log lines go on a "platform" thread and the speaker's pieces on a "speaker" thread:
// - every message delivery, as an instant event on its target's track, or as a slice when it
//   took time on the clock (in real time);
// - every command record the agent gets and every result record it sends, as an instant event
//   on the agent's track with the record's fields;
// - every system-log line, as an instant event on its writer's track;
// - every piece the speaker plays, as a slice that ends where the next begins (or after its
//   32 ms), with the buffer it came in; and a counter of the buffers the speaker holds;
// - for each command answered, a flow from its command event to its first piece, if it played,
//   to its result event, so that a viewer draws one sound's life as one line.
#ifndef TOOLS_TOOLKIT_TRACEWRITER_H
#define TOOLS_TOOLKIT_TRACEWRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "host/core/PlatformCore.h"
#include "host/core/SpeakerDevice.h"
#include "host/objects/PlaySession.h"
#include "platform/OMessages.h"
#include "tools/toolkit/FileIO.h"

class TraceWriter : public DeliveryListener, public SoundRecorder, public LogSink {
public:
    TraceWriter();
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Opens the output `path` (an OutputFile: a file there is replaced only by Finish) for a run
    // on `platform`, whose runtime gives the names and the times, whose shared memory holds the
    // records and whose speaker counts the pieces; it is not owned and must outlive the writer's
    // use as a listener. False with the reason in `error`.
    bool Open(const std::string& path, PlatformCore& platform, std::string& error);

    // The session whose agent and speaker driver the trace follows (not owned), from before it
    // starts, since a controller may send commands as soon as it starts: the records of notify
    // messages to the agent from any object but the driver are read as commands, those from the
    // agent to the driver as sound buffers and those from the agent to any other object as
    // results, whichever controller sends the commands. Without a session, none are.
    void Follow(PlaySession& session);

    // Times are runtime microseconds. Entries never nest, so one delivery is open at a time.
    void Delivering(int64_t time, const OServiceEntry& target, const void* message, uint32_t size) override;
    void Delivered(int64_t time, const OServiceEntry& target) override;
    // A slice from now, written once the next piece starts or the trace ends.
    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override;
    // A system-log line, on the track of the object that wrote it.
    void WriteLine(OID source, int level, const char* line) override;

    // Writes what is still pending, ends the JSON and puts the file in place; false with the
    // reason when anything failed to be written. A writer destroyed before it finished leaves
    // the file at `path` as it was.
    bool Finish(std::string& error);

private:
    // A command record the agent got, until its flow is written.
    struct OpenCommand {
        int64_t flow;  // the flow's id
        int64_t commandTime;
        TivenAgentCommand command;
        bool awaitingPiece;   // it came while no sound played: its first buffer is the next
        uint64_t firstPiece;  // the speaker's sequence number of its first piece, once known
        bool pieceKnown;
        int64_t pieceTime;   // when that piece began to play; -1 until it did
        int64_t resultTime;  // -1 until its result came
    };

    // Names the track of `oid` the first time it appears.
    void NameTrack(OID oid);
    // The object's name as a JSON string, escaped once.
    const std::string& JsonName(OID oid);
    void BeginEvent();
    void Instant(const char* name, const char* category, int64_t time, int tid, const char* args);
    void Counter(int64_t time);
    // Calls `use` with each record of `notify` (of `size` bytes) that holds a whole `Record`, read
    // from shared memory.
    template <typename Record, typename Use>
    void ForEachRecord(const ONotifyMessage& notify, uint32_t size, Use use) const;
    // The command and result records of a notify.
    void ReadCommands(int64_t time, const ONotifyMessage& notify, uint32_t size);
    void ReadResults(int64_t time, const ONotifyMessage& notify, uint32_t size);
    // Writes the piece that is playing as a slice ending at `end`.
    void EndPiece(int64_t end);
    // Writes the flow of `command` when all its steps are known (or `force`), and forgets it.
    bool WriteFlow(const OpenCommand& command, bool force);
    void WriteFinishedFlows(bool force);

    PlatformCore* platform_;
    OutputFile output_;
    FILE* file_;  // output_'s stream while the trace is open
    bool firstEvent_;
    std::vector<bool> named_;             // by OID: track named
    std::vector<std::string> jsonNames_;  // by OID: escaped once, when first needed
    std::string lineJson_;                // the log line being written, as a JSON string
    PlaySession* session_;
    OID agent_;  // the session's, as of the delivery in progress
    OID driver_;
    // The delivery in progress.
    int64_t start_;
    const char* name_;  // static text
    int32_t selector_;
    OID sender_;
    int32_t records_;        // of a notify message, else -1
    uint64_t queuedBefore_;  // the speaker's pieces queued when a delivery to the driver began
    // The piece playing, written when it ends.
    bool piecePending_;
    int64_t pieceStart_;
    SoundPiece piece_;  // data not kept
    bool pieceMuted_;
    uint32_t pieceVolume_;
    int pieceBuffer_;
    std::vector<MemoryRegionID> buffers_;  // the regions of the pieces, numbered as first seen
    int held_;                             // buffers the speaker holds
    bool playing_;                         // a sound's pieces are coming
    int64_t nextFlow_;
    std::vector<OpenCommand> commands_;
};

#endif

// Writes a session's events as Chrome trace-event JSON, to open in Perfetto, streamed to its file
// as the run goes. One process, named after the command that ran; each object is a thread named
// after it, the runtime's own log lines go on a "platform" thread, the speaker's pieces on a
// "speaker" thread and each connection's dropped records on a thread of the connection:
// - every message delivery, as an instant event on its target's track, or as a slice when it
//   took time on the clock (in real time);
// - every record sent on a connection of the agent's command or result record type (told by
//   its service's name), as a short slice on the agent's track with the record's fields;
// - every system-log line, as an instant event on its writer's track;
// - every piece the speaker plays, as a slice that ends where the next begins (or after its
//   32 ms), with the buffer it came in; and a counter of the buffers the speaker holds;
// - every record a subject dropped unsent, as an instant on its connection's track;
// - for each command the host controller sent and got a result for, a flow from its command
//   slice through its first piece, if it played, to its result slice.
#ifndef TOOLS_TOOLKIT_TRACEWRITER_H
#define TOOLS_TOOLKIT_TRACEWRITER_H

#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/core/SessionEvents.h"
#include "tools/toolkit/FileIO.h"

class TraceWriter : public SessionSubscriber {
public:
    TraceWriter();
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Opens the output `path` (an OutputFile: a file there is replaced only by Finish) for a run
    // of the command `processName` ("quavertell play"). False with the reason in `error`.
    bool Open(const std::string& path, const std::string& processName, std::string& error);

    void Published(const SessionEvent& event) override;

    // Writes what is still pending, ends the JSON and puts the file in place; false with the
    // reason when anything failed to be written. A writer destroyed before it finished leaves
    // the file at `path` as it was.
    bool Finish(std::string& error);

private:
    // What a connection carries, from its services' names.
    enum Carries { CARRIES_OTHER, CARRIES_COMMANDS, CARRIES_RESULTS, CARRIES_SOUND };
    struct Connection {
        Carries carries;
        OID agent;         // the agent's end of a command or result connection
        std::string name;  // "SUBJECT -> OBSERVER", as a JSON string
        bool named;        // its track, named once it has an event
    };
    // A command the host controller sent, until its flow is written.
    struct Flow {
        int64_t command;
        int32_t soundIndex;
        int64_t commandTime;  // -1 until its slice is written
        OID commandTrack;
        int64_t pieceTime;    // when its first piece began to play; -1 until it did
        uint64_t firstPiece;  // that piece's sequence number
        bool pieceKnown;
        int64_t resultTime;  // -1 until its result came
        OID resultTrack;
    };

    void NameTrack(int tid, const char* name);
    void BeginEvent();
    void Connected(const ConnectionFacts& connection);
    void Delivered(const SessionEvent& event);
    void RecordSent(const SessionEvent& event);
    void RecordDropped(const SessionEvent& event);
    // A short slice on the agent's track: after the one before, so that they never overlap.
    int64_t AgentSlice(const char* name, int64_t time, OID agent, const char* args);
    void Counter(int64_t time);
    void PiecePlayed(const SessionEvent& event);
    void WriteLine(const LogFacts& line, int64_t time);
    // Writes the piece that is playing as a slice ending at `end`.
    void EndPiece(int64_t end);
    Flow* FlowOf(int64_t command);
    // Writes the flow when all its steps are known (or `force`); true when written.
    bool WriteFlow(const Flow& flow, bool force);
    void WriteFinishedFlows(bool force);

    OutputFile output_;
    FILE* file_;  // output_'s stream while the trace is open
    bool firstEvent_;
    std::vector<std::string> jsonNames_;  // by OID: escaped once
    std::string lineJson_;                // the log line being written, as a JSON string
    std::vector<Connection> connections_;
    int64_t agentSliceEnd_;  // where the last command or result slice ends
    // The piece playing, written when it ends.
    bool piecePending_;
    int64_t pieceStart_;
    uint64_t pieceSequence_;
    char pieceArgs_[192];
    std::vector<MemoryRegionID> buffers_;               // the regions of the pieces, numbered as first seen
    int held_;                                          // buffers the speaker holds
    bool hostCommands_;                                 // the host controller sends commands
    int64_t commandSending_;                            // the host controller's command whose record goes next; -1
    std::deque<std::pair<int64_t, OID>> resultSlices_;  // (time, track) of results the controller has not got yet
    std::vector<Flow> flows_;
};

#endif

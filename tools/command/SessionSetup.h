// What `play` and `run` share: the options that set up the robot, the speaker and the outputs of
// a run of the agent, the monitor between the run and the terminal, and the outputs, opened
// before the run and finished after it.
#ifndef TOOLS_COMMAND_SESSIONSETUP_H
#define TOOLS_COMMAND_SESSIONSETUP_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/objects/PlaySession.h"
#include "host/objects/SessionReport.h"
#include "host/os/ObjectFaultReporter.h"
#include "host/os/StderrLogSink.h"
#include "tools/command/ArchiveFile.h"
#include "tools/command/CommandLine.h"
#include "tools/command/ProgressLine.h"
#include "tools/toolkit/AlsaOutput.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/HtmlReport.h"
#include "tools/toolkit/SessionRecord.h"
#include "tools/toolkit/SpeakerSamples.h"
#include "tools/toolkit/TraceWriter.h"
#include "tools/toolkit/WavRecorder.h"

const int64_t SECOND = 1000000;  // runtime microseconds

// The set-up options of a run, checked before anything runs.
struct SessionRequest {
    PlaySettings settings;
    std::string outPath;
    std::string tracePath;
    std::string reportPath;  // the HTML report's
    std::string recordPath;  // --record: the session recording
    std::string device;
    bool realTime = false;
    bool quiet = false;  // no closing summary line
    // A replay: what the session left unfinished was so in the recording too, so it is said
    // without making the run fail; the comparison decides that.
    bool replay = false;
    std::string replayedPath;               // a replay's recording: an input, as the archive is
    std::string scriptPath;                 // play --script's, "-" for standard input: an input too
    bool archiveFromStandardInput = false;  // --archive -: archivePath then names the bytes kept
    bool progress = false;                  // keep a progress line on standard error, when that is a terminal
    // run --for: the run ends at a time it was given, so commands its end cut off were cut off as
    // asked, and are said without making the run fail.
    bool endsAtTime = false;
};

// Seconds as a decimal number above 0 and up to `maximum`, with an optional fraction ("2", "0.5").
bool ParseSeconds(const std::string& text, double maximum, double* seconds);

// The option table entries of the set-up options, in the order the help lists them; `play`
// and `run` add their own.
std::vector<OptionDefinition> SessionOptions();

// Reads the set-up options into `request`; EXIT_OK, or the usage error's status. With
// `isolateByDefault` the images run isolated unless --in-process says otherwise (`run`, which
// loads a user's own), else only with --isolate.
int ReadSessionRequest(const Arguments& args, SessionRequest& request, bool isolateByDefault = false);

// Reads the request's archive into `file`; an archive read from standard input ("-") is kept
// under a name the run's design data can map. False, having said why, when it cannot be used.
bool OpenSessionArchive(const Arguments& args, SessionRequest& request, ArchiveFile& file);

// How long an entry of an object in this process may run before the run is ended as failed, for
// the ObjectFaultReporter; 0 with --isolate, where each object's process times its own entries.
int InProcessEntryTimeoutMs(const SessionRequest& request);

// Makes the run end on a stop signal: its loop and its clock's waits (HostPlatform::SetStopFlag),
// and without --isolate shows the session's entries to `faults`, which is to outlive the session.
void GuardSession(const SessionRequest& request, PlaySession& session, ObjectFaultReporter& faults);

// Lets the run go on until runtime time `until`, also when nothing is left to do before, unless
// a stop signal comes.
void RunUntilTime(PlaySession& session, int64_t until);

// Stands between the run and the terminal: passes the system log to standard error, counts the
// pieces played and keeps the progress line, which it clears before anything else is written.
// Subscribe it to the session's events.
class SessionMonitor : public LogSink, public SoundRecorder {
public:
    explicit SessionMonitor(const SessionRequest& request) : request_(request) {}

    void Watch(const MessageRuntime& runtime) { runtime_ = &runtime; }

    void WriteLine(OID source, int level, const char* line) override;
    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override;
    // The pieces played; the log comes to it as a sink. A monitor that takes more says so.
    SessionEventKinds Interests() const override { return KindBit(EVENT_PIECE_PLAYED); }

    double SecondsPlayed() const { return static_cast<double>(pieces_ * SPEAKER_PIECE_PERIOD) / SECOND; }
    void ClearProgress() { progress_.Clear(); }

protected:
    // The progress line's text, at most `size` bytes with its terminator.
    virtual void FormatProgress(char* line, size_t size) const;
    // The run's time so far, in runtime microseconds.
    int64_t Time() const { return runtime_ != nullptr ? runtime_->Now() : 0; }

private:
    const SessionRequest& request_;
    StderrLogSink stderrSink_;
    const MessageRuntime* runtime_ = nullptr;
    int64_t pieces_ = 0;
    ProgressLine progress_;
};

// The recording, the trace and the sound card of a run. Declared before the session, so that
// they outlive what it delivers while it ends.
class SessionOutputs {
public:
    // Refuses an output that is one of the run's inputs (the archive, the images, the design data,
    // the connection table, the script, a replayed recording), whatever name or link leads to it,
    // or the file standard input reads for one of them; opens the
    // outputs for a run that plays at most `recordedAtMost` seconds, and subscribes them to the
    // session's events, so that a run that could not write what it was asked to write never
    // starts; EXIT_OK or EXIT_USAGE, said through `args`.
    int Open(const Arguments& args, const SessionRequest& request, double recordedAtMost, PlaySession& session);

    // After the run: says what the speaker refused and the closing report's lines, finishes the
    // outputs and writes the closing summary; EXIT_OK, or EXIT_REFUSED when any of it failed or
    // a line of the report is loss or unfinished work.
    int Finish(const Arguments& args, const SessionRequest& request, PlaySession& session,
               const SessionMonitor& monitor);

private:
    OutputFile recordingFile_;
    WavRecorder recording_;
    TraceWriter trace_;
    OutputFile recordFile_;
    SessionRecorder recorder_;
    AlsaOutput soundCard_;
    OutputFile reportFile_;
    HtmlReport report_;
    SessionReport closing_;
};

// The one bring-up of `play` and `run`: subscribes the monitor, opens the outputs, and starts the
// session unless a stop signal came first. EXIT_OK, or the status to exit with, said through
// `args`; `failure` is what is said when the session does not start.
int StartSession(const Arguments& args, const SessionRequest& request, double recordedAtMost,
                 const std::string& failure, PlaySession& session, SessionMonitor& monitor, SessionOutputs& outputs);

#endif

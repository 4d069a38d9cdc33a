// `quavertell play`: runs the agent's object image with the host speaker and a controller, sends
// it one play command per index and reports every result; records, traces or sounds the speaker.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/core/DecimalNumber.h"
#include "host/os/StderrLogSink.h"
#include "tools/toolkit/AgentStatus.h"
#include "tools/toolkit/AlsaOutput.h"
#include "tools/command/ArchiveFile.h"
#include "tools/command/CommandFiles.h"
#include "tools/command/Commands.h"
#include "tools/command/JsonWriter.h"
#include "tools/toolkit/PlayCheck.h"
#include "tools/toolkit/SpeakerSamples.h"
#include "host/objects/PlaySession.h"
#include "tools/toolkit/StopSignals.h"
#include "tools/toolkit/TraceWriter.h"
#include "tools/toolkit/WavRecorder.h"

namespace {

const unsigned ALSA_LATENCY = 200000;         // microseconds of sound the device buffers
const int64_t SECOND = 1000000;               // runtime microseconds
const int64_t ANSWER_ALLOWANCE = 5 * SECOND;  // per command, past the length of its sound
const double SILENT_GAIN = 1.0 / 65536;       // a gain below it rounds every sample to 0

// Everything the options ask for, checked before anything runs.
struct PlayRequest {
    PlaySettings settings;
    int32_t agentID = AGENT_ID_SOUND;
    int32_t bufferTag = 0;
    std::vector<int32_t> indices;
    std::string outPath;
    std::string tracePath;
    std::string device;
    bool realTime = false;
    bool quiet = false;       // no closing summary line
    bool json = false;        // results as JSON lines
    bool progress = false;    // keep a progress line on standard error, which is a terminal
    int64_t archiveCount = -1;  // entries the archive's header declares; -1 without an archive
    double totalSeconds = 0;  // of the sounds the commands will play
};

// A number that fits in 32 bits, negative or up to 4294967295, taken as those 32 bits.
bool ParseWord(const std::string& text, int32_t* word)
{
    long long value = 0;
    if (!ParseInteger(text, INT32_MIN, UINT32_MAX, &value)) {
        return false;
    }
    *word = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// Reads the options and operands into `request`; EXIT_OK, or the usage error's status.
int ReadRequest(const Arguments& args, PlayRequest& request)
{
    PlaySettings& settings = request.settings;
    settings.imagePath = args.Value("image", DefaultImagePath());
    if (args.Has("no-archive") && args.Has("archive")) {
        return args.UsageError("--archive and --no-archive exclude each other");
    }
    if (!args.Has("no-archive")) {
        settings.archivePath = args.Value("archive", DefaultArchivePath());
    }

    struct WordOption {
        const char* name;
        int32_t* word;
    };
    for (const WordOption& option : {WordOption{"agent-id", &request.agentID}, WordOption{"tag", &request.bufferTag}}) {
        if (args.Has(option.name) && !ParseWord(args.Value(option.name), option.word)) {
            return args.UsageError("--%s '%s' is not a 32-bit decimal number", option.name,
                                   args.Value(option.name).c_str());
        }
    }
    long long number = 0;
    if (args.Has("volume-switch")) {
        if (!ParseInteger(args.Value("volume-switch"), 0, UINT8_MAX, &number)) {
            return args.UsageError("--volume-switch '%s' is not a position from 0 to 255",
                                   args.Value("volume-switch").c_str());
        }
        settings.host.volumeSwitch = static_cast<uint8_t>(number);
    }
    if (args.Has("speaker-hold")) {
        if (!ParseInteger(args.Value("speaker-hold"), 0, oMAX_RECORD_HOLD, &number)) {
            return args.UsageError("--speaker-hold '%s' is not a number of records from 0 to %d",
                                   args.Value("speaker-hold").c_str(), oMAX_RECORD_HOLD);
        }
        settings.speaker.recordHold = static_cast<int>(number);
    }
    settings.host.robotDesign = args.Value("design", settings.host.robotDesign);
    for (const std::string& text : args.Values("fail")) {
        FaultRule rule;
        std::string error;
        if (ParseFaultRule(text.c_str(), &rule, &error) != oSUCCESS) {
            return args.UsageError("--fail '%s': %s", text.c_str(), error.c_str());
        }
        settings.faults.push_back(rule);
    }
    for (const std::string& operand : args.Operands()) {
        int32_t index = 0;
        if (!ParseWord(operand, &index)) {
            return args.UsageError("index '%s' is not a 32-bit decimal number", operand.c_str());
        }
        request.indices.push_back(index);
    }

    request.outPath = args.Value("out");
    request.tracePath = args.Value("trace");
    request.device = args.Value("device");
    if ((args.Has("device") && request.device.empty()) || (args.Has("out") && request.outPath.empty()) ||
        (args.Has("trace") && request.tracePath.empty())) {
        return args.UsageError("--device, --out and --trace need a name that is not empty");
    }
    request.realTime = args.Has("realtime") || args.Has("device");
    request.quiet = args.Has("quiet");
    request.json = args.Has("json");
    request.progress = request.realTime && isatty(STDERR_FILENO);
    settings.host.clock = request.realTime ? CLOCK_WALL : CLOCK_VIRTUAL;
    settings.controller.capacity = std::max<int>(settings.controller.capacity, static_cast<int>(request.indices.size()));
    return EXIT_OK;
}

// With no index given, every entry of the archive; and how long the sounds that will play last.
int PlanFromArchive(const Arguments& args, PlayRequest& request)
{
    if (request.settings.archivePath.empty()) {
        if (request.indices.empty()) {
            return args.UsageError("with --no-archive there are no entries to play: give an INDEX");
        }
        return EXIT_OK;
    }
    ArchiveFile file;
    if (!OpenArchive(args, request.settings.archivePath, file)) {
        return EXIT_USAGE;
    }
    request.archiveCount = file.count;
    std::string error;
    int kept;  // open for as long as the process runs, which the run's design data need
    if (request.settings.archivePath == "-" && !NameForBytes(file.bytes, kept, request.settings.archivePath, error)) {
        args.Error("cannot keep the archive read from standard input: %s", error.c_str());
        return EXIT_USAGE;
    }
    if (request.indices.empty()) {
        if (file.entriesInFile == 0) {
            const std::string missing = MissingEntries(file);
            args.Error("%s has no entries to play%s%s", file.path.c_str(), missing.empty() ? "" : ": ",
                       missing.c_str());
            return EXIT_USAGE;
        }
        for (uint32_t i = 0; i < file.entriesInFile; ++i) {
            request.indices.push_back(static_cast<int32_t>(i));
        }
    }
    for (int32_t index : request.indices) {
        const PlayVerdict verdict = JudgeEntry(file.archive, static_cast<uint32_t>(index));
        if (verdict.status == STATUS_COMPLETED && request.agentID == AGENT_ID_SOUND) {
            request.totalSeconds += verdict.seconds;
        }
    }
    return EXIT_OK;
}

// Refuses an output that is one of the run's inputs, and opens the outputs, so that a run that
// could not write what it was asked to write never starts; EXIT_OK or EXIT_USAGE.
int OpenOutputs(const Arguments& args, const PlayRequest& request, OutputFile& recordingFile, WavRecorder& recording,
                TraceWriter& trace, PlatformCore& platform)
{
    struct NamedFile {
        const char* role;
        const std::string& path;
    };
    const NamedFile outputs[] = {{"--out", request.outPath}, {"--trace", request.tracePath}};
    const NamedFile inputs[] = {{"the archive", request.settings.archivePath},
                                {"the image", request.settings.imagePath}};
    if (!request.outPath.empty() && !request.tracePath.empty() && IsSameFile(request.outPath, request.tracePath)) {
        return args.UsageError("--out '%s' and --trace '%s' are the same file", request.outPath.c_str(),
                               request.tracePath.c_str());
    }
    for (const NamedFile& output : outputs) {
        for (const NamedFile& input : inputs) {
            if (!output.path.empty() && !input.path.empty() && IsSameFile(output.path, input.path)) {
                return args.UsageError("%s '%s' is the same file as %s '%s'", output.role, output.path.c_str(),
                                       input.role, input.path.c_str());
            }
        }
    }
    std::string error;
    auto cannotWrite = [&args, &error](const std::string& path) {
        args.Error("cannot write '%s': %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    };
    // Each sound may end in a piece it fills only in part.
    const double recordedAtMost =
        request.totalSeconds + static_cast<double>(request.indices.size() * SPEAKER_PIECE_PERIOD) / SECOND;
    if (!request.outPath.empty() &&
        (!recordingFile.Open(request.outPath, error) || !recording.Open(recordingFile, recordedAtMost, error))) {
        return cannotWrite(request.outPath);
    }
    if (!request.tracePath.empty() && !trace.Open(request.tracePath, platform, error)) {
        return cannotWrite(request.tracePath);
    }
    return EXIT_OK;
}

// Stands between the run and the terminal: prints each result, passes the system log to standard
// error, hands each played piece to the recording, the trace and the sound card, and keeps the
// progress line, which it clears before anything else is written.
class PlayMonitor : public LogSink, public ResultListener, public SoundRecorder {
public:
    explicit PlayMonitor(const PlayRequest& request) : request_(request) {}

    // Where the result lines go: standard output, unless an output is written there.
    void PrintResultsTo(FILE* stream) { resultStream_ = stream; }

    void AddRecorder(SoundRecorder* recorder) { recorders_.push_back(recorder); }
    void Watch(const MessageRuntime& runtime) { runtime_ = &runtime; }

    void WriteLine(OID source, int level, const char* line) override
    {
        ClearProgress();
        stderrSink_.WriteLine(source, level, line);
        if (logCopy_ != nullptr) {
            logCopy_->WriteLine(source, level, line);
        }
    }

    // Where every log line goes too (not owned); null: nowhere else.
    void CopyLog(LogSink* sink) { logCopy_ = sink; }

    void Received(const ReceivedResult& received) override
    {
        ClearProgress();
        const TivenAgentResult& result = received.result;
        if (request_.json) {
            JsonWriter json;
            json.BeginObject().Key("time").Integer(runtime_ != nullptr ? runtime_->Now() : 0);
            json.Key("agentID").Integer(result.agentID).Key("soundIndex").Integer(result.soundIndex);
            json.Key("status").Integer(result.status).Key("statusName").String(AgentStatusName(result.status));
            json.EndObject().PrintLine(resultStream_);
        } else {
            fprintf(resultStream_, "result agentID=%d soundIndex=%d status=%d %s\n", result.agentID,
                    result.soundIndex, result.status, AgentStatusName(result.status));
        }
        fflush(resultStream_);
        ++results_;
        completed_ += result.status == STATUS_COMPLETED ? 1 : 0;
    }

    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override
    {
        ++pieces_;
        for (SoundRecorder* recorder : recorders_) {
            recorder->Played(piece, muted, volume);
        }
        ShowProgress();
    }

    int Results() const { return results_; }
    int Completed() const { return completed_; }
    double SecondsPlayed() const { return static_cast<double>(pieces_ * SPEAKER_PIECE_PERIOD) / SECOND; }

    void ClearProgress()
    {
        if (showing_) {
            fputs("\r\033[K", stderr);
            showing_ = false;
        }
    }

private:
    void ShowProgress()
    {
        if (!request_.progress || runtime_ == nullptr) {
            return;
        }
        const size_t playing = std::min(static_cast<size_t>(results_), request_.indices.size() - 1);
        fprintf(stderr, "\r\033[Kplaying sound %d (%zu of %zu): %.1f s of %.1f s", request_.indices[playing], playing + 1,
                request_.indices.size(), static_cast<double>(runtime_->Now()) / SECOND, request_.totalSeconds);
        showing_ = true;
    }

    const PlayRequest& request_;
    StderrLogSink stderrSink_;
    LogSink* logCopy_ = nullptr;
    std::vector<SoundRecorder*> recorders_;
    const MessageRuntime* runtime_ = nullptr;
    FILE* resultStream_ = stdout;
    int results_ = 0;
    int completed_ = 0;
    int64_t pieces_ = 0;
    bool showing_ = false;
};

int RunPlay(const Arguments& args)
{
    CatchStopSignals();
    PlayRequest request;
    int status = ReadRequest(args, request);
    if (status == EXIT_OK) {
        status = PlanFromArchive(args, request);
    }
    if (status != EXIT_OK) {
        return status;
    }

    // Declared before the session, so that they outlive what it delivers while it ends.
    PlayMonitor monitor(request);
    OutputFile recordingFile;
    WavRecorder recording;
    TraceWriter trace;
    AlsaOutput soundCard;
    PlaySession session(request.settings, monitor);
    monitor.Watch(session.Platform().Runtime());
    session.Controller().SetListener(&monitor);
    session.Speaker().SetRecorder(&monitor);

    status = OpenOutputs(args, request, recordingFile, recording, trace, session.Platform());
    if (status != EXIT_OK) {
        return status;
    }
    for (const std::string& output : {request.outPath, request.tracePath}) {
        if (!output.empty() && IsSameFile(output, "-")) {
            monitor.PrintResultsTo(stderr);
        }
    }
    std::string error;
    if (!request.device.empty()) {
        if (!soundCard.Open(request.device, ALSA_LATENCY, error)) {
            args.Error("cannot play to ALSA device '%s': %s ('aplay -L' lists the devices there are)",
                       request.device.c_str(), error.c_str());
            return EXIT_USAGE;
        }
        monitor.AddRecorder(&soundCard);
    }
    if (!request.tracePath.empty()) {
        session.Platform().Runtime().SetDeliveryListener(&trace);
        monitor.AddRecorder(&trace);
        monitor.CopyLog(&trace);
    }
    if (!request.outPath.empty()) {
        monitor.AddRecorder(&recording);
    }

    // A file that is no image is said in one line, before the loader would log it.
    ObjectImageInfo image;
    if (!ReadImageFile(args, request.settings.imagePath, image)) {
        return EXIT_USAGE;
    }
    if (StopSignal() != 0) {
        args.Error("stopped by %s before the run began; nothing written", StopSignalName(StopSignal()));
        return EXIT_REFUSED;
    }
    const OStatus started = session.Start();
    if (started != oSUCCESS) {
        args.Error("the agent could not be started from '%s' (status %d; the log above says why)",
                   request.settings.imagePath.c_str(), started);
        return EXIT_USAGE;
    }
    trace.Cast(session.AgentOID(), session.Driver().GetOID(), session.Controller().GetOID());
    const int64_t deadline = session.Platform().Runtime().Now() +
                             static_cast<int64_t>(request.totalSeconds * SECOND) +
                             ANSWER_ALLOWANCE * static_cast<int64_t>(request.indices.size());
    const bool finished = session.PlayAll(request.agentID, request.indices, request.bufferTag, deadline,
                                          [] { return StopSignal() != 0; });
    session.Destroy();
    monitor.ClearProgress();

    status = monitor.Completed() == static_cast<int>(request.indices.size()) ? EXIT_OK : EXIT_REFUSED;
    const size_t answered = static_cast<size_t>(monitor.Results());
    if (StopSignal() != 0) {
        args.Error("stopped by %s after %zu of %zu results; what played until then is kept",
                   StopSignalName(StopSignal()), answered, request.indices.size());
    }
    for (size_t i = answered; i < request.indices.size() && StopSignal() == 0; ++i) {
        args.Error("no result for index %d: the agent never answered", request.indices[i]);
    }
    if (!finished && answered == request.indices.size() && StopSignal() == 0) {
        args.Error("the speaker had not played everything it held when the run ended");
        status = EXIT_REFUSED;
    }
    const int refused = session.Driver().RecordsRefused();
    if (refused > 0) {
        args.Error("the speaker refused %d piece%s of sound (the log above says why)", refused,
                   refused == 1 ? "" : "s");
        status = EXIT_REFUSED;
    }
    if (!request.device.empty() && !soundCard.Finish(error)) {
        args.Error("playing to ALSA device '%s' failed: %s", request.device.c_str(), error.c_str());
        status = EXIT_REFUSED;
    }
    if (!request.device.empty() && monitor.SecondsPlayed() > 0 &&
        SpeakerGain(session.Speaker().IsMuted(), session.Speaker().Volume()) < SILENT_GAIN) {
        args.Warning("the speaker played at level 0x%04X%s, which is silent (--volume-switch 1, 2 or 3 is heard)",
                     session.Speaker().Volume() & 0xFFFF, session.Speaker().IsMuted() ? ", muted" : "");
    }
    if (!request.tracePath.empty() && !trace.Finish(error)) {
        args.Error("cannot write '%s': %s", request.tracePath.c_str(), error.c_str());
        status = EXIT_REFUSED;
    }
    if (request.archiveCount >= 0 &&
        std::any_of(request.indices.begin(), request.indices.end(), [&request](int32_t index) {
            return static_cast<uint32_t>(index) >= request.archiveCount;
        })) {
        args.Error("%s %s", request.settings.archivePath.c_str(),
                   request.archiveCount == 0   ? "holds no entries"
                   : request.archiveCount == 1 ? "holds entry 0 only"
                                               : ("holds entries 0 to " + std::to_string(request.archiveCount - 1)).c_str());
    }
    if (!request.outPath.empty()) {
        if (recording.Finish(error)) {
            if (!request.quiet) {
                fprintf(stderr, "%s: recorded %.2f s to %s\n", args.CommandPath().c_str(), recording.Seconds(),
                        request.outPath.c_str());
            }
        } else {
            args.Error("cannot write '%s': %s", request.outPath.c_str(), error.c_str());
            status = EXIT_REFUSED;
        }
    } else if (!request.realTime && !request.quiet && monitor.SecondsPlayed() > 0) {
        fprintf(stderr,
                "%s: played %.2f s of sound on the virtual clock, unheard and unrecorded "
                "(--realtime or --device NAME plays in real time, --out FILE.wav records)\n",
                args.CommandPath().c_str(), monitor.SecondsPlayed());
    }
    return status;
}

}  // namespace

Command PlayCommand()
{
    return {
        "play",
        "run the agent and play sounds by index, as the robot's speaker would get them",
        RunPlay,
        "[INDEX...]",
        "Runs the agent's object image in the host runtime with the host speaker driver and a\n"
        "controller, through its whole lifecycle, and sends it one play command per INDEX in order,\n"
        "each after the result of the one before; with no INDEX, one for every entry of the archive.\n"
        "An INDEX is a decimal number that fits in 32 bits, negative or up to 4294967295, so that\n"
        "commands out of range can be tried. Each result is printed as\n"
        "  result agentID=<a> soundIndex=<i> status=<s> <NAME>\n"
        "and the system log goes to standard error. Without --realtime or --device the run goes on a\n"
        "virtual clock, as fast as the machine goes. --fail CALL@N=STATUS makes the Nth call of the\n"
        "OPENR call CALL fail with STATUS; without @N every call fails, without =STATUS with 1.\n"
        "Exits with 0 when every sound completed, 1 when any was refused or not answered, 2 for bad\n"
        "usage or set-up.\n\n"
        "The volume switch position sets the speaker's level as the agent reads it at start: 0 gives\n"
        "0x8000 (-128 dB, silent), 1 gives 0xE700 (-25 dB), 2 gives 0xEE00 (-18 dB), any other\n"
        "0xF600 (-10 dB), the level read as signed 1/256 dB. --device plays at that level and\n"
        "silent while the speaker is muted; --out records the samples as the speaker got them.\n\n"
        "With --json, each result is one JSON object on a line of its own, printed as it arrives:\n"
        "{\"time\" (runtime microseconds since the run began), \"agentID\", \"soundIndex\", \"status\",\n"
        "\"statusName\"}.",
        {
            {"archive", "FILE", "the sound archive to play from, - for standard input (default: the demo archive that came with the command)"},
            {"no-archive", nullptr, "run with no sound archive in the design data"},
            {"image", "FILE", "the agent's object image (default: the one that came with the command)"},
            {"out", "FILE.wav", "record what the speaker played, mono 16-bit 16000 Hz; - for standard output"},
            {"realtime", nullptr, "play against the wall clock, 32 ms a piece"},
            {"device", "NAME", "play to the ALSA device NAME (\"default\" for the usual one), in real time"},
            {"trace", "FILE.json",
             "write the run as trace-event JSON for Perfetto: deliveries, commands, results, log lines, pieces"},
            {"agent-id", "N", "the agentID of the commands (default 2)"},
            {"tag", "N", "the bufferTag of the commands (default 0)"},
            {"design", "NAME", "the robot's design name (default \"ERS-7\")"},
            {"volume-switch", "N",
             "the robot's volume switch position: 0 silent (the default), 1 low, 2 middle, 3 or more loud"},
            {"speaker-hold", "N",
             "records the speaker keeps while it plays them (default 0; 4 or more, every buffer the agent "
             "has, stall the sound)"},
            {"fail", "CALL[@N][=STATUS]",
             "make an OPENR call fail, as FindDesignData or NewSoundVectorData@2=4; repeatable"},
            {"json", nullptr, "print each result as a JSON object on a line of its own"},
            {"quiet", nullptr, "leave out the closing summary line", 'q'},
        },
        0,
        ANY_NUMBER_OF_OPERANDS,
    };
}

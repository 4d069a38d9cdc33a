// `quavertell play`: runs the agent's object image with the host speaker and a controller, sends
// it one play command per index, or runs a script of play, wait, stop and start steps, and
// reports every result; records, traces or sounds the speaker.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/objects/PlaySession.h"
#include "tools/command/ArchiveFile.h"
#include "tools/command/Commands.h"
#include "tools/command/EntryArgument.h"
#include "tools/command/JsonWriter.h"
#include "tools/command/PlayScript.h"
#include "tools/command/SessionSetup.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/PlayCheck.h"
#include "tools/toolkit/StopSignals.h"

namespace {

const int64_t ANSWER_ALLOWANCE = 5 * SECOND;  // per command, past the length of its sound
const size_t SCRIPT_SIZE_MAX = 1 << 20;       // bytes of a script

// Everything the options ask for, checked before anything runs.
struct PlayRequest : SessionRequest {
    TivenAgentCommand defaults = {AGENT_ID_SOUND, 0, 0};  // the commands' agentID and bufferTag
    std::vector<ScriptStep> steps;                        // from the ENTRY operands or the script
    std::vector<int32_t> indices;                         // of the play steps, in order
    bool json = false;                                    // results as JSON lines
    int64_t archiveCount = -1;  // entries the archive's header declares; -1 without an archive
    double totalSeconds = 0;    // of the sounds the commands will play
};

// The script's text from `path`, "-" for standard input; false, having said why, when it cannot be
// read.
bool ReadScript(const Arguments& args, const std::string& path, std::vector<uint8_t>& text)
{
    std::string error;
    if (!ReadWholeInput(path, text, error, SCRIPT_SIZE_MAX)) {
        const std::string limit = " (a script holds at most " + std::to_string(SCRIPT_SIZE_MAX >> 20) + " MiB)";
        args.Error("cannot read script '%s': %s%s", path.c_str(), error.c_str(),
                   error == strerror(EFBIG) ? limit.c_str() : "");
        return false;
    }
    return true;
}

// A play step for entry `index` (or, when `named`, the entry named `name`) with the command
// line's agentID and bufferTag, waiting for its result.
void AddPlayStep(PlayRequest& request, int32_t index, bool named = false, const std::string& name = std::string())
{
    ScriptStep step = {};
    step.kind = ScriptStep::PLAY;
    step.command = request.defaults;
    step.command.soundIndex = index;
    step.named = named;
    step.entryName = name;
    request.steps.push_back(step);
}

// Finds the index of every step that names its entry; false, having said which, when one is not
// there. `file` is null without an archive.
bool ResolveEntryNames(const Arguments& args, PlayRequest& request, const ArchiveFile* file)
{
    for (ScriptStep& step : request.steps) {
        std::string error;
        if (step.kind != ScriptStep::PLAY || !step.named ||
            ResolveEntry(step.entryName, file != nullptr ? &file->archive : nullptr,
                         file != nullptr ? file->entriesInFile : 0, request.settings.archivePath,
                         &step.command.soundIndex, error)) {
            continue;
        }
        if (step.line != 0) {
            const std::string& script = args.Value("script");
            args.UsageError("script %s: line %d: %s",
                            script == "-" ? "on standard input" : ("'" + script + "'").c_str(), step.line,
                            error.c_str());
        } else {
            args.UsageError("%s", error.c_str());
        }
        return false;
    }
    return true;
}

// Reads the options and operands into `request`; EXIT_OK, or the usage error's status.
int ReadRequest(const Arguments& args, PlayRequest& request)
{
    int status = ReadSessionRequest(args, request);
    if (status != EXIT_OK) {
        return status;
    }
    struct WordOption {
        const char* name;
        int32_t* word;
    };
    for (const WordOption& option :
         {WordOption{"agent-id", &request.defaults.agentID}, WordOption{"tag", &request.defaults.bufferTag}}) {
        if (args.Has(option.name) && !ParseWord(args.Value(option.name), option.word)) {
            return args.UsageError("--%s '%s' is not a 32-bit decimal number", option.name,
                                   args.Value(option.name).c_str());
        }
    }
    if (args.Has("script")) {
        if (!args.Operands().empty()) {
            return args.UsageError("--script and ENTRY operands exclude each other");
        }
        const std::string path = args.Value("script");
        request.scriptPath = path;
        if (path == "-" && request.settings.archivePath == "-") {
            return args.UsageError("--script - and --archive - cannot both read standard input");
        }
        std::vector<uint8_t> text;
        if (!ReadScript(args, path, text)) {
            return EXIT_USAGE;
        }
        std::string error;
        if (!ParsePlayScript(reinterpret_cast<const char*>(text.data()), text.size(), request.defaults, request.steps,
                             error)) {
            return args.UsageError("script %s: %s", path == "-" ? "on standard input" : ("'" + path + "'").c_str(),
                                   error.c_str());
        }
    }
    for (const std::string& operand : args.Operands()) {
        int32_t index = 0;
        const bool numbered = ParseWord(operand, &index);
        AddPlayStep(request, index, !numbered, numbered ? std::string() : operand);
    }
    request.json = args.Has("json");
    return EXIT_OK;
}

// With no index and no script, every entry of the archive; and how long the sounds that will
// play last.
int PlanFromArchive(const Arguments& args, PlayRequest& request, bool scripted)
{
    if (request.settings.archivePath.empty()) {
        if (request.steps.empty() && !scripted) {
            return args.UsageError("with --no-archive there are no entries to play: give an ENTRY");
        }
        if (!ResolveEntryNames(args, request, nullptr)) {
            return EXIT_USAGE;
        }
    } else {
        ArchiveFile file;
        if (!OpenSessionArchive(args, request, file)) {
            return EXIT_USAGE;
        }
        request.archiveCount = file.count;
        if (!ResolveEntryNames(args, request, &file)) {
            return EXIT_USAGE;
        }
        if (request.steps.empty() && !scripted) {
            if (file.entriesInFile == 0) {
                const std::string missing = MissingEntries(file);
                args.Error("%s has no entries to play%s%s", file.path.c_str(), missing.empty() ? "" : ": ",
                           missing.c_str());
                return EXIT_USAGE;
            }
            const std::string missing = MissingEntries(file);
            if (!missing.empty()) {
                // A header that declares more than the file holds: its directory is not to be
                // trusted by the million.
                args.Error("%s: %s; give the entries to play", file.path.c_str(), missing.c_str());
                return EXIT_USAGE;
            }
            for (uint32_t i = 0; i < file.entriesInFile; ++i) {
                AddPlayStep(request, static_cast<int32_t>(i));
            }
        }
        for (const ScriptStep& step : request.steps) {
            const PlayVerdict verdict = JudgeEntry(file.archive, static_cast<uint32_t>(step.command.soundIndex));
            if (step.kind == ScriptStep::PLAY && verdict.status == STATUS_COMPLETED &&
                step.command.agentID == AGENT_ID_SOUND) {
                request.totalSeconds += verdict.seconds;
            }
        }
    }
    for (const ScriptStep& step : request.steps) {
        if (step.kind == ScriptStep::PLAY) {
            request.indices.push_back(step.command.soundIndex);
        }
    }
    request.settings.controller.capacity =
        std::max<int>(request.settings.controller.capacity, static_cast<int>(request.indices.size()));
    // The steps wait for results themselves: a command goes as soon as the agent is ready.
    request.settings.controller.waitForResult = false;
    return EXIT_OK;
}

// Whether result lines written to `stream` go out one by one: on a terminal, in a run that keeps
// the wall clock (someone may follow it), and where standard error shares the stream, so that
// the lines keep their places among the log's. Elsewhere (a file, a pipe) a virtual-clock run
// writes them a buffer at a time, not one write each.
bool FlushEachResult(FILE* stream, bool realTime)
{
    const int fd = fileno(stream);
    struct stat out, errors;
    return realTime || isatty(fd) || fd == STDERR_FILENO || fstat(fd, &out) != 0 ||
           fstat(STDERR_FILENO, &errors) != 0 || (out.st_dev == errors.st_dev && out.st_ino == errors.st_ino);
}

// The session monitor that also prints each result as it arrives, with --json each command that
// can no longer get one too (the closing report says them in words), and counts the results.
class PlayMonitor : public SessionMonitor {
public:
    explicit PlayMonitor(const PlayRequest& request)
        : SessionMonitor(request), request_(request), flushEachResult_(FlushEachResult(stdout, request.realTime))
    {
    }

    // Where the result lines go: standard output, unless an output is written there.
    void PrintResultsTo(FILE* stream)
    {
        resultStream_ = stream;
        flushEachResult_ = FlushEachResult(stream, request_.realTime);
    }

    void Published(const SessionEvent& event) override
    {
        SessionMonitor::Published(event);
        if (event.kind == EVENT_RESULT) {
            Result(event.result, event.time);
        } else if (event.kind == EVENT_COMMAND_UNANSWERED) {
            Unanswered(event.unanswered, event.time);
        }
    }
    SessionEventKinds Interests() const override
    {
        return SessionMonitor::Interests() | KindBit(EVENT_RESULT) | KindBit(EVENT_COMMAND_UNANSWERED);
    }

    int Results() const { return results_; }
    int Completed() const { return completed_; }

protected:
    void FormatProgress(char* line, size_t size) const override
    {
        const size_t count = request_.indices.size();
        if (count == 0) {
            SessionMonitor::FormatProgress(line, size);
            return;
        }
        const size_t playing = std::min(static_cast<size_t>(results_), count - 1);
        snprintf(line, size, "playing sound %d (%zu of %zu): %.1f s of %.1f s", request_.indices[playing], playing + 1,
                 count, static_cast<double>(Time()) / SECOND, request_.totalSeconds);
    }

private:
    void Result(const ResultFacts& result, int64_t time)
    {
        ClearProgress();
        ++results_;
        if (result.command >= 0 && result.status == STATUS_COMPLETED) {
            ++completed_;
        }
        if (request_.json) {
            JsonWriter json;
            json.BeginObject().Key("time").Integer(time);
            json.Key("agentID").Integer(result.agentID).Key("soundIndex").Integer(result.soundIndex);
            json.Key("status").Integer(result.status).Key("statusName").String(TivenAgentStatusName(result.status));
            json.EndObject().PrintLine(resultStream_);
        } else {
            fprintf(resultStream_, "result agentID=%d soundIndex=%d status=%d %s\n", result.agentID, result.soundIndex,
                    result.status, TivenAgentStatusName(result.status));
        }
        if (flushEachResult_) fflush(resultStream_);
    }

    void Unanswered(const UnansweredFacts& unanswered, int64_t time)
    {
        // Commands a stop signal kept from being sent are said by the signal's own line.
        if (unanswered.why == UNANSWERED_NOT_SENT && StopSignal() != 0) {
            return;
        }
        if (request_.json) {
            ClearProgress();
            JsonWriter json;
            json.BeginObject().Key("time").Integer(time);
            json.Key("agentID").Integer(unanswered.command.agentID);
            json.Key("soundIndex").Integer(unanswered.command.soundIndex);
            json.Key("noResult").String(UnansweredText(unanswered.why));
            json.EndObject().PrintLine(resultStream_);
            if (flushEachResult_) fflush(resultStream_);
        }
    }

    const PlayRequest& request_;
    FILE* resultStream_ = stdout;
    bool flushEachResult_;
    int results_ = 0;
    int completed_ = 0;
};

// Runs the steps in order, then until every command is answered (or can no longer be) and the
// speaker has played what it holds. False when a stop signal ended the run or the last wait did
// not end that way.
bool RunSteps(const PlayRequest& request, PlaySession& session)
{
    MessageRuntime& runtime = session.Platform().Runtime();
    const HostController& controller = session.Controller();
    // Every wait is bounded by the time all the sounds take and an allowance per command.
    const int64_t budget = static_cast<int64_t>(request.totalSeconds * SECOND) +
                           ANSWER_ALLOWANCE * static_cast<int64_t>(request.indices.size());
    // A stop signal ends the run by itself (GuardSession gave it the flag), so a wait asks only
    // whether it is done, as it does before every delivery.
    auto runUntil = [&](const std::function<bool()>& done) { return session.RunUntil(done, runtime.Now() + budget); };
    for (const ScriptStep& step : request.steps) {
        if (StopSignal() != 0) break;
        switch (step.kind) {
            case ScriptStep::PLAY: {
                const int64_t id =
                    session.SendCommand(step.command.agentID, step.command.soundIndex, step.command.bufferTag);
                if (step.wait) runUntil([&] { return controller.Settled(id); });
                break;
            }
            case ScriptStep::WAIT:
                runUntil([&] { return controller.AllSettled(); });
                break;
            case ScriptStep::WAIT_FOR:
                RunUntilTime(session, runtime.Now() + step.duration);
                break;
            case ScriptStep::STOP:
                session.StopAgent();
                break;
            case ScriptStep::START:
                session.StartAgent();
                break;
        }
    }
    const bool finished = runUntil([&] { return controller.AllSettled() && !session.Driver().IsPlaying(); });
    if (StopSignal() != 0) {
        session.Controller().DropUnsent();
        return false;
    }
    return finished;
}

int RunPlay(const Arguments& args)
{
    CatchStopSignals();
    PlayRequest request;
    int status = ReadRequest(args, request);
    if (status == EXIT_OK) {
        status = PlanFromArchive(args, request, args.Has("script"));
    }
    if (status != EXIT_OK) {
        return status;
    }

    PlayMonitor monitor(request);
    SessionOutputs outputs;
    ObjectFaultReporter faults(args.CommandPath().c_str(), InProcessEntryTimeoutMs(request));
    PlaySession session(request.settings, monitor);
    GuardSession(request, session, faults);
    for (const std::string& output : {request.outPath, request.tracePath}) {
        if (!output.empty() && IsSameFile(output, "-")) {
            monitor.PrintResultsTo(stderr);
        }
    }
    // Each sound may end in a piece it fills only in part.
    const double recordedAtMost =
        request.totalSeconds + static_cast<double>(request.indices.size() * SPEAKER_PIECE_PERIOD) / SECOND;
    status = StartSession(args, request, recordedAtMost,
                          "the agent could not be started from '" + request.settings.imagePath + "'", session, monitor,
                          outputs);
    if (status != EXIT_OK) {
        return status;
    }
    const bool finished = RunSteps(request, session);
    const bool settled = session.Controller().AllSettled();
    const int commands = session.Controller().CommandsQueued();
    session.Destroy();
    monitor.ClearProgress();

    status = monitor.Completed() == commands ? EXIT_OK : EXIT_REFUSED;
    if (StopSignal() != 0) {
        args.Error("stopped by %s after %d of %zu results; what played until then is kept",
                   StopSignalName(StopSignal()), monitor.Results(), request.indices.size());
    } else {
        if (!finished && settled) {
            args.Error("the speaker had not played everything it held when the run ended");
            status = EXIT_REFUSED;
        }
    }
    if (request.archiveCount >= 0 &&
        std::any_of(request.indices.begin(), request.indices.end(),
                    [&request](int32_t index) { return static_cast<uint32_t>(index) >= request.archiveCount; })) {
        args.Error("%s %s", request.settings.archivePath.c_str(),
                   request.archiveCount == 0 ? "holds no entries"
                   : request.archiveCount == 1
                       ? "holds entry 0 only"
                       : ("holds entries 0 to " + std::to_string(request.archiveCount - 1)).c_str());
    }
    const int finishing = outputs.Finish(args, request, session, monitor);
    return finishing != EXIT_OK ? finishing : status;
}

// The set-up options with play's own among them.
std::vector<OptionDefinition> PlayOptions()
{
    std::vector<OptionDefinition> options = SessionOptions();
    const auto design = std::find_if(options.begin(), options.end(), [](const OptionDefinition& option) {
        return std::string(option.name) == "design-data";
    });
    options.insert(design, {
                               {"script", "FILE", "run the steps in FILE (\"-\": standard input) in place of ENTRY..."},
                               {"agent-id", "N", "the agentID of the commands (default 2)"},
                               {"tag", "N", "the bufferTag of the commands (default 0)"},
                           });
    options.insert(options.end() - 1, {"json", nullptr, "print each result as a JSON object on a line of its own"});
    return options;
}

}  // namespace

Command PlayCommand()
{
    return WithExamples(
        {
            "play",
            "play sounds by index or name, as the robot's speaker gets them",
            RunPlay,
            "[ENTRY...]",
            "Runs the agent's object image in the host runtime with the host speaker driver and a\n"
            "controller, through its whole lifecycle, and sends it one play command per ENTRY in order,\n"
            "each after the result of the one before; with no ENTRY, one for every entry of the archive.\n"
            "An ENTRY is an index, a decimal number that fits in 32 bits, negative or up to 4294967295,\n"
            "so that commands out of range can be tried, or the name of an entry: the first of that name.\n"
            "Each result is printed as\n"
            "  result agentID=<a> soundIndex=<i> status=<s> <NAME>\n"
            "and the system log goes to standard error. Without --realtime or --device the run goes on a\n"
            "virtual clock, as fast as the machine goes. --fail CALL@N=STATUS makes the Nth call of the\n"
            "OPENR call CALL fail with STATUS; without @N every call fails, without =STATUS with 1.\n"
            "Exits with 0 when every command completed, 1 when any was refused or not answered, 2 for bad\n"
            "usage or set-up.\n\n"
            "--script FILE runs steps in place of the ENTRY list, one a line; blank lines and lines\n"
            "starting with '#' are skipped:\n"
            "  play ENTRY [--agent-id N] [--tag N] [--no-wait]\n"
            "             send a play command; without --no-wait, go on once its result has come\n"
            "  wait       go on once every command sent has its result, or can no longer get one\n"
            "  wait MS    let MS milliseconds pass on the run's clock\n"
            "  stop       stop the agent, as the robot's system would: a sound playing is cut off\n"
            "  start      start it again\n"
            "A script line that does not parse is bad usage; the message names the line.\n\n"
            "The volume switch position (2 unless --volume-switch says) sets the speaker's level as the\n"
            "agent reads it at start: 0 gives\n"
            "0x8000 (-128 dB, silent), 1 gives 0xE700 (-25 dB), 2 gives 0xEE00 (-18 dB), any other\n"
            "0xF600 (-10 dB), the level read as signed 1/256 dB. --device plays at that level and\n"
            "silent while the speaker is muted; --out records the samples as the speaker got them.\n\n"
            "With --json, each result is one JSON object on a line of its own, printed as it arrives:\n"
            "{\"time\" (runtime microseconds since the run began), \"agentID\", \"soundIndex\", \"status\",\n"
            "\"statusName\"}.",
            PlayOptions(),
            0,
            ANY_NUMBER_OF_OPERANDS,
        },
        {
            {"play every entry of the demo archive and record what the speaker got", "quavertell play --out demo.wav"},
            {"play the entry named chime and entry 3 on the sound card, loud",
             "quavertell play -D default --volume-switch 3 chime 3"},
            {"run the steps of a script and keep the run's trace",
             "quavertell play --script steps.txt --trace run.json"},
        });
}

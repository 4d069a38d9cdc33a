// The set-up options, the monitor and the outputs that `play` and `run` share.
#include "tools/command/SessionSetup.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/core/DecimalNumber.h"
#include "host/os/ImageTrialVerdicts.h"
#include "host/os/RegularFile.h"
#include "platform/OPENR.h"
#include "tools/command/CommandFiles.h"
#include "tools/command/Commands.h"
#include "tools/command/JsonWriter.h"
#include "tools/toolkit/FileKind.h"
#include "tools/toolkit/StopSignals.h"

namespace {

const unsigned ALSA_LATENCY = 200000;         // microseconds of sound the device buffers
// A full-scale 16-bit sample is 32768, and 32768 / 65536 is 0.5, so with a smaller gain even the
// loudest sample stays under one half.
const double SILENT_GAIN = 1.0 / 65536;       // a gain below it rounds every sample to 0
const double ENTRY_TIMEOUT_MAX = 86400;       // seconds: a day
// 1 << 20 MiB, shifted by another 20 bits in ReadSessionRequest, is 2^40 bytes, well inside the
// uint64_t that holds it.
const long long OBJECT_MEMORY_MAX = 1 << 20;  // MiB: a TiB
// Where the command's robot has its volume switch unless told: a level that is heard, so that a
// first `play --device default` sounds. The recording is the same at every position.
const uint8_t VOLUME_SWITCH_DEFAULT = 2;

// --list-devices: the playback devices ALSA offers, one a line, its name first; with --json one object.
int ListDevices(const Arguments& args)
{
    if (!args.Operands().empty()) {
        return args.UsageError("--list-devices lists the devices and plays nothing: it takes no operand, not '%s'",
                               args.Operands()[0].c_str());
    }
    // An error and an empty list are told apart: the first means that ALSA could not be asked, the
    // second, handled at the end, that it has nothing to offer.
    std::string error;
    const std::vector<AlsaDevice> devices = AlsaPlaybackDevices(error);
    if (!error.empty()) {
        args.Error("ALSA lists no devices: %s", error.c_str());
        return EXIT_REFUSED;
    }
    // The list goes to standard output, apart from the errors. With no devices the object is still
    // printed, with an empty array, before the error below.
    if (args.Has("json")) {
        JsonWriter json;
        json.BeginObject().Key("devices").BeginArray();
        for (const AlsaDevice& device : devices) {
            json.BeginObject().Key("name").String(device.name).Key("description").String(device.description);
            json.EndObject();
        }
        json.EndArray().EndObject().PrintLine(stdout);
    } else {
        // The longest name sets the column: with `null` and `default` the width is 7, so `null` is
        // padded by three blanks before the two that part the columns.
        size_t width = 0;
        for (const AlsaDevice& device : devices) width = std::max(width, device.name.size());
        for (const AlsaDevice& device : devices) {
            printf("%-*s  %s\n", static_cast<int>(width), device.name.c_str(), device.description.c_str());
        }
    }
    if (devices.empty()) {
        args.Error("ALSA offers no playback device here; --device null plays to none");
        return EXIT_REFUSED;
    }
    return EXIT_OK;
}

// The name that reaches the file standard input reads, or "" when it reads no file (a pipe, a
// terminal), which no output can be.
std::string StandardInputFileName()
{
    struct stat info;
    // The descriptor's own path is enough to compare files by. An empty result makes the
    // comparisons in SessionOutputs::Open skip this input.
    return fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? "/dev/fd/0" : "";
}

// printf's formatting into a string, for lines said more than once.
std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so a text longer than 511 bytes, such as one with a very long path,
// is cut at the end and not written past it.
std::string Text(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    return line;
}

}  // namespace

// Takes plain decimal numbers only, with a digit on both sides of the point if there is one: `10`
// and `2.5` pass; `.5`, `5.`, `1e3` and `-1` do not. `*seconds` is written only on success, so a
// caller's default survives a refusal.
bool ParseSeconds(const std::string& text, double maximum, double* seconds)
{
    const size_t point = text.find('.');
    // Without a point find gives npos, and substr(0, npos) is the whole text.
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const bool digitsOnly = text.find_first_not_of("0123456789.") == std::string::npos;
    // The split is at the first point, so a second one ends up in the fraction: `1.2.3` gives `1`
    // and `2.3` and is refused by the last test.
    if (!digitsOnly || whole.empty() || (point != std::string::npos && fraction.empty()) ||
        fraction.find('.') != std::string::npos) {
        return false;
    }
    // strtod alone would also take exponents, hexadecimal, `inf` and trailing text; the tests
    // above have ruled these out.
    const double value = strtod(text.c_str(), nullptr);
    // `0` and `0.0` are well formed and are refused here. A number too large for a double comes
    // back as infinity and fails against the maximum.
    if (!(value > 0) || value > maximum) {
        return false;
    }
    *seconds = value;
    return true;
}

// The table that the commands build their own option lists on. A null value name marks a plain
// flag, and the entry of --list-devices carries a function of its own, ListDevices. An option that
// is added here also needs its reading in ReadSessionRequest.
std::vector<OptionDefinition> SessionOptions()
{
    return {
        {"archive", "FILE",
         "the sound archive to play from, - for standard input (default: the demo archive that came with the command)"},
        {"no-archive", nullptr, "run with no sound archive in the design data"},
        {"image", "FILE", "the agent's object image (default: the one that came with the command)"},
        {"out", "FILE.wav", "record what the speaker played, mono 16-bit 16000 Hz; - for standard output"},
        {"realtime", nullptr, "play against the wall clock, 32 ms a piece"},
        {"device", "NAME",
         "play to the ALSA device NAME in real time: \"default\" for the usual one, \"null\" for none "
         "(--list-devices lists them)",
         'D'},
        {"list-devices", nullptr, "list the ALSA playback devices --device can name (with --json: as JSON), and exit",
         0, ListDevices},
        {"trace", "FILE.json",
         "write the run as trace-event JSON for Perfetto: deliveries, commands, results, log lines, pieces; - for "
         "standard output"},
        {"record", "FILE",
         "record the whole session as it happens, for `quavertell replay FILE` to run again and compare"},
        {"design-data", "KEY=FILE",
         "give the objects the design data item KEY, FILE mapped read-only, as the archive is given under "
         "TIVEN_SOUND; repeatable"},
        {"robot-design", "NAME", "the robot's design name, which picks the speaker's locator (default \"ERS-7\")"},
        {"design", "NAME", "the older name of --robot-design"},
        {"volume-switch", "N",
         "the robot's volume switch position: 0 silent, 1 low, 2 middle (the default), 3 or more loud"},
        {"speaker-hold", "N",
         "records the speaker keeps while it plays them (default 0; 4 or more, every buffer the agent "
         "has, stall the sound)"},
        {"fail", "CALL[@N][=STATUS]",
         "make an OPENR call fail, as FindDesignData or NewSoundVectorData@2=4; repeatable"},
        {"isolate", nullptr,
         "run each object image in a process of its own, so that a fault in one ends only that object; the session "
         "is the same as without"},
        {"concurrent", nullptr,
         "with --realtime or --device, and each image in a process of its own: every object takes its messages as "
         "they come, beside the others, as on the robot; an object that works only in lock-step order shows it"},
        {"entry-timeout", "SECONDS",
         "how long on the wall clock an object may stay in one entry: past it an isolated object is ended as failed, "
         "and one in the command's process ends the run, named (default 5)"},
        {"object-memory", "MIB",
         "the address space in MiB each isolated object's process may add once loaded (default: no limit)"},
        {"guard-records", nullptr,
         "keep each record an isolated object sends read-only in its process until every receiver has handed it "
         "back, so that a write to a record still held ends the object, named with the record and its holder"},
        {"report", "FILE.html",
         "write a page to look at: the recording's waveform on the run's timeline with every command, result, stop "
         "and start marked and each piece's buffer beneath, zoomable, and the closing summary"},
        {"force", nullptr, "write --out, --trace, --report or --record under a name that says another format"},
        {"loop-limit", "N",
         "stop the run as a loop once its objects exchange N messages without the clock moving (default 100000)"},
        {"quiet", nullptr, "leave out the closing summary line", 'q'},
    };
}

// Turns the options into settings and paths and refuses what does not go together, stopping at the
// first problem. It creates no output file: those names are only stored, and SessionOutputs::Open
// checks and opens them. What a single command adds, such as the connection table of `run`, is
// left to the caller.
int ReadSessionRequest(const Arguments& args, SessionRequest& request, bool isolateByDefault)
{
    // An empty name is a slip, as an unset variable in a script leaves: taken as not given, the run
    // would go on without what it was asked for, or with the default in its place.
    for (const char* option : {"archive", "image", "script", "device", "out", "trace", "report", "record"}) {
        if (args.Has(option) && args.Value(option).empty()) {
            return args.UsageError("--%s needs a name that is not empty", option);
        }
    }
    PlaySettings& settings = request.settings;
    settings.imagePath = args.Value("image", DefaultImagePath());
    if (args.Has("no-archive") && args.Has("archive")) {
        return args.UsageError("--archive and --no-archive exclude each other");
    }
    // With --no-archive the path is left unset, and an empty path is what `run` takes to mean that
    // there is no archive to open.
    if (!args.Has("no-archive")) {
        settings.archivePath = args.Value("archive", DefaultArchivePath());
    }
    // Shared by the integer options below; each use follows a ParseInteger that has just
    // succeeded, so no value carries over from one option to the next.
    long long number = 0;
    settings.host.volumeSwitch = VOLUME_SWITCH_DEFAULT;
    if (args.Has("volume-switch")) {
        // The range ends at UINT8_MAX, so the cast below loses nothing.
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
    if (args.Has("design") && args.Has("robot-design")) {
        return args.UsageError("--design is the older name of --robot-design; give one of them");
    }
    // When neither name was given, the default is the value the settings already hold, so it is
    // kept in one place.
    settings.host.robotDesign = args.Value(args.Has("design") ? "design" : "robot-design", settings.host.robotDesign);
    // The platform hands an object the name in a fixed buffer: a longer one would reach it cut.
    const size_t designMax = ROBOT_DESIGN_NAME_SIZE - 1;
    // The limit counts bytes, not characters, and is one less than the buffer to leave room for
    // the closing zero.
    if (settings.host.robotDesign.empty() || settings.host.robotDesign.size() > designMax) {
        return args.UsageError("--robot-design '%s' is not a design name of 1 to %zu bytes",
                               settings.host.robotDesign.c_str(), designMax);
    }
    // Each text is split at its first `=`, so a file name may hold more of them: `MAP=a=b.bin`
    // gives the key `MAP` and the file `a=b.bin`.
    for (const std::string& text : args.Values("design-data")) {
        const size_t equals = text.find('=');
        const std::string key = text.substr(0, equals);
        // Without a `=` the key above is the whole text, so that case has to be refused before the
        // key is used. The last test catches `KEY=` with no file name.
        if (equals == std::string::npos || key.empty() || equals + 1 == text.size()) {
            return args.UsageError("--design-data '%s' is not KEY=FILE", text.c_str());
        }
        // The archive's path is not in designData, so the search for duplicates below would not
        // notice a second item under its key.
        if (key == SOUND_ARCHIVE_KEY) {
            return args.UsageError("--design-data: the sound archive's key %s is given with --archive FILE",
                                   SOUND_ARCHIVE_KEY);
        }
        // Only the items accepted so far are compared, which is enough to find the second of two
        // equal keys.
        for (const auto& item : settings.designData) {
            if (item.first == key) return args.UsageError("--design-data: key %s is given twice", key.c_str());
        }
        // Said here, as an image that cannot be read is, not as a session that failed to start.
        const std::string path = text.substr(equals + 1);
        struct stat info;
        // Opened only to learn whether it can be read; the settings keep the path.
        const int fd = OpenRegularFile(path.c_str(), &info);
        if (fd < 0) {
            args.Error("--design-data %s: cannot read '%s': %s", key.c_str(), path.c_str(), RegularFileError(errno));
            return EXIT_USAGE;
        }
        close(fd);
        settings.designData.emplace_back(key, path);
    }
    // The rules are stored in the order given, and the first that cannot be parsed ends the
    // command.
    for (const std::string& text : args.Values("fail")) {
        FaultRule rule;
        std::string error;
        if (ParseFaultRule(text.c_str(), &rule, &error) != oSUCCESS) {
            return args.UsageError("--fail: %s", error.c_str());  // the error names the rule
        }
        settings.faults.push_back(rule);
    }

    if (args.Has("loop-limit")) {
        // The least limit is 1, so there is no value that turns the loop check off.
        if (!ParseInteger(args.Value("loop-limit"), 1, INT64_MAX, &number)) {
            return args.UsageError("--loop-limit '%s' is not a number of messages above 0",
                                   args.Value("loop-limit").c_str());
        }
        settings.host.loopLimit = number;
    }
    if (args.Has("isolate") && args.Has("in-process")) {
        return args.UsageError("--isolate and --in-process exclude each other");
    }
    if (args.Has("concurrent") && args.Has("in-process")) {
        return args.UsageError("--concurrent runs each image in a process of its own; it excludes --in-process");
    }
    // --device is enough by itself, because it implies real time, as set further down.
    if (args.Has("concurrent") && !args.Has("realtime") && !args.Has("device")) {
        return args.UsageError("--concurrent runs on the wall clock: give it with --realtime or --device NAME");
    }
    settings.host.concurrent = args.Has("concurrent");
    // --concurrent isolates in either case. Otherwise isolateByDefault picks which option counts:
    // with true the images are isolated unless --in-process is given, with false only when
    // --isolate is.
    settings.host.isolate =
        settings.host.concurrent || (isolateByDefault ? !args.Has("in-process") : args.Has("isolate"));
    // This test and the next look at the settled value and not at the option, so they have to
    // follow the lines above. Under `run`, --object-memory therefore works without --isolate being
    // spelled out.
    if (!settings.host.isolate && args.Has("object-memory")) {
        return args.UsageError("--object-memory limits objects in processes of their own; it needs --isolate");
    }
    if (!settings.host.isolate && args.Has("guard-records")) {
        return args.UsageError("--guard-records guards records between processes of their own; it needs --isolate");
    }
    settings.host.guardRecords = args.Has("guard-records");
    settings.host.imageTrialVerdicts = DefaultImageTrialVerdictsPath();
    if (args.Has("entry-timeout")) {
        double seconds = 0;
        if (!ParseSeconds(args.Value("entry-timeout"), ENTRY_TIMEOUT_MAX, &seconds)) {
            return args.UsageError("--entry-timeout '%s' is not a number of seconds above 0 and up to %.0f",
                                   args.Value("entry-timeout").c_str(), ENTRY_TIMEOUT_MAX);
        }
        // The maximum of a day keeps the product far inside the range of int64_t. Without the
        // option the settings keep their own default.
        settings.host.entryTimeout = static_cast<int64_t>(seconds * SECOND);
    }
    if (args.Has("object-memory")) {
        if (!ParseInteger(args.Value("object-memory"), 1, OBJECT_MEMORY_MAX, &number)) {
            return args.UsageError("--object-memory '%s' is not a number of MiB from 1 to %lld",
                                   args.Value("object-memory").c_str(), OBJECT_MEMORY_MAX);
        }
        // From MiB to bytes: 512 becomes 512 << 20, which is 536870912. The cast comes before the
        // shift, so the shift is done on an unsigned 64-bit value.
        settings.host.objectMemory = static_cast<uint64_t>(number) << 20;
    }

    // An option that was not given leaves its path empty, and that is how Open and Finish tell
    // which outputs were asked for.
    request.outPath = args.Value("out");
    request.tracePath = args.Value("trace");
    request.reportPath = args.Value("report");
    request.recordPath = args.Value("record");
    request.device = args.Value("device");
    // A sound device takes its sound in real time, so naming one puts the run on the wall clock
    // even without --realtime.
    request.realTime = args.Has("realtime") || args.Has("device");
    request.quiet = args.Has("quiet");
    // The progress line is tied to the wall clock; a run on the virtual clock goes without it.
    request.progress = request.realTime;
    settings.host.clock = request.realTime ? CLOCK_WALL : CLOCK_VIRTUAL;
    return EXIT_OK;
}

// Opens the archive into `file`. One read from standard input cannot be opened again by name, so
// its bytes are given a name and archivePath is changed to it; code that needs the path has to run
// after this.
bool OpenSessionArchive(const Arguments& args, SessionRequest& request, ArchiveFile& file)
{
    if (!OpenArchive(args, request.settings.archivePath, file)) {
        return false;
    }
    std::string error;
    int kept;  // open for as long as the process runs, which the run's design data need
    // Noted before the path is replaced, because afterwards `-` is gone and SessionOutputs::Open
    // could not tell that the archive came from standard input.
    request.archiveFromStandardInput = request.settings.archivePath == "-";
    // For an archive with a name of its own the first operand is false, so NameForBytes is not
    // called and the path stays as given.
    if (request.archiveFromStandardInput &&
        !NameForBytes(file.input.data(), file.input.size(), kept, request.settings.archivePath, error)) {
        args.Error("cannot keep the archive read from standard input: %s", error.c_str());
        return false;
    }
    return true;
}

// Gives 0 for isolated objects, whose time in an entry is not watched from this process. The
// longest time that can be asked for, a day, is 86400000 ms and fits an int.
int InProcessEntryTimeoutMs(const SessionRequest& request)
{
    const HostSettings& host = request.settings.host;
    return host.isolate ? 0 : static_cast<int>(host.entryTimeout / 1000);
}

// Lets a stop signal reach into the platform as well as the run loop. Faults are watched only when
// the objects share this process, since an isolated object's fault ends its own process. Call it
// before the session starts.
void GuardSession(const SessionRequest& request, PlaySession& session, ObjectFaultReporter& faults)
{
    session.Platform().SetStopFlag(&StopFlag());
    if (!request.settings.host.isolate) {
        faults.Watch(session.Platform().Runtime());
    }
}

// Runs to a point on the runtime's clock, not for a length of time. The full time is reached even
// when the objects fall idle early, unless a stop signal comes.
void RunUntilTime(PlaySession& session, int64_t until)
{
    session.RunUntil([] { return StopSignal() != 0; }, until);
    // Nothing left to do ends a run early; the clock still has to get there.
    if (StopSignal() == 0) session.Platform().Runtime().RunUntil(until);
}

// The progress line is cleared first, or the log line would be written onto the end of it. The
// next piece played brings the progress back.
void SessionMonitor::WriteLine(OID source, int level, const char* line)
{
    ClearProgress();
    stderrSink_.WriteLine(source, level, line);
}

// Each piece is counted, whether or not progress is shown. The line is drawn only once Watch has
// given the monitor a runtime, as it needs the time.
void SessionMonitor::Played(const SoundPiece&, bool, uint32_t)
{
    ++pieces_;
    if (request_.progress && progress_.Shown() && runtime_ != nullptr) {
        char line[160];
        FormatProgress(line, sizeof(line));
        progress_.Show(line);
    }
}

// The time is made a double before the division, or an integer division would drop the tenths that
// the format prints. snprintf cuts the text to `size`.
void SessionMonitor::FormatProgress(char* line, size_t size) const
{
    snprintf(line, size, "running: %.1f s, %.1f s of sound played", static_cast<double>(Time()) / SECOND,
             SecondsPlayed());
}

// Checks all output names first, then opens what was asked for, and then adds the subscribers. No
// file is opened for writing until the names have passed, so a name that clashes with an input is
// refused while that input is still whole. A failure returns EXIT_USAGE with its error said.
int SessionOutputs::Open(const Arguments& args, const SessionRequest& request, double recordedAtMost,
                         PlaySession& session)
{
    // A path with the words that name it in a message; an empty path stands for one that was not
    // given.
    struct NamedFile {
        const char* role;
        std::string path;
    };
    const NamedFile outputs[] = {{"--out", request.outPath},
                                 {"--trace", request.tracePath},
                                 {"--report", request.reportPath},
                                 {"--record", request.recordPath}};
    // What standard input read is compared as the file it is, when it is one: `--archive - <
    // a.oda --out a.oda` would replace the archive being played.
    const std::string standardInput = StandardInputFileName();
    // Inputs that were not given stay in the list with an empty path, which the comparison skips.
    // Only one read as `-` is replaced by the file behind standard input.
    std::vector<NamedFile> inputs = {
        {"the archive", request.archiveFromStandardInput ? standardInput : request.settings.archivePath},
        {"the image", request.settings.imagePath},
        {"the connection table", request.settings.connectionTablePath},
        {"the script", request.scriptPath == "-" ? standardInput : request.scriptPath},
        {"the recording", request.replayedPath}};
    for (const auto& item : request.settings.designData) {
        inputs.push_back({"design data", item.second});
    }
    for (const std::string& image : request.settings.otherImages) {
        inputs.push_back({"the image", image});
    }
    // Keeps the internal name of standard input out of the message. When standard input is no file
    // that name is empty, but inputs with an empty path do not get this far.
    auto shown = [&standardInput](const std::string& path) {
        return path == standardInput ? std::string("read from standard input") : "'" + path + "'";
    };
    for (const NamedFile& a : outputs) {
        for (const NamedFile& b : outputs) {
            // Comparing the addresses takes each pair once and leaves out an output with itself:
            // four outputs make six pairs. They may be compared because both are elements of the
            // same array.
            if (&a < &b && !a.path.empty() && !b.path.empty() && IsSameFile(a.path, b.path)) {
                return args.UsageError("%s '%s' and %s '%s' are the same file", a.role, a.path.c_str(), b.role,
                                       b.path.c_str());
            }
        }
    }
    for (const NamedFile& output : outputs) {
        for (const NamedFile& input : inputs) {
            if (!output.path.empty() && !input.path.empty() && IsSameFile(output.path, input.path)) {
                return args.UsageError("%s '%s' is the same file as %s %s", output.role, output.path.c_str(),
                                       input.role, shown(input.path).c_str());
            }
        }
    }
    // A WAV file under an MP3's name, or a trace under a WAV's, misleads whatever opens it next.
    struct Output {
        const char* option;
        const std::string& path;
        FileKind written;
    };
    for (const Output& output :
         {Output{"out", request.outPath, FILE_KIND_WAV}, Output{"trace", request.tracePath, FILE_KIND_JSON},
          Output{"report", request.reportPath, FILE_KIND_HTML},
          Output{"record", request.recordPath, FILE_KIND_SESSION_RECORD}}) {
        const std::string misnamed = OutputNameMismatch(output.path, output.written);
        // --force overrides only the check of the name's ending; two outputs in one file, or an
        // output over an input, were refused above regardless.
        if (!misnamed.empty() && !args.Has("force")) {
            return args.UsageError("--%s '%s': %s (--force writes it all the same)", output.option, output.path.c_str(),
                                   misnamed.c_str());
        }
    }
    std::string error;
    // Holds `error` by reference, so it prints what the open that has just failed put there, not
    // the text at this point.
    auto cannotWrite = [&args, &error](const std::string& path) {
        args.Error("cannot write '%s': %s", path.c_str(), error.c_str());
        return EXIT_USAGE;
    };
    // The recording is opened on the file only if the file itself opened; either failure leaves
    // its reason in `error`.
    if (!request.outPath.empty() &&
        (!recordingFile_.Open(request.outPath, error) || !recording_.Open(recordingFile_, recordedAtMost, error))) {
        return cannotWrite(request.outPath);
    }
    if (!request.tracePath.empty() && !trace_.Open(request.tracePath, args.CommandPath(), error)) {
        return cannotWrite(request.tracePath);
    }
    if (!request.reportPath.empty()) {
        if (!reportFile_.Open(request.reportPath, error)) {
            return cannotWrite(request.reportPath);
        }
        // Assigned before it subscribes, since a later assignment would throw away the events
        // gathered so far.
        report_ = HtmlReport(args.CommandPath());
        session.Events().Subscribe(report_);
    }
    if (!request.recordPath.empty() && (!recordFile_.Open(request.recordPath, error) ||
                                        !recorder_.Begin(recordFile_.Stream(), request.settings, error))) {
        return cannotWrite(request.recordPath);
    }
    if (!request.device.empty()) {
        // The latency asked for is 200000 microseconds, a fifth of a second of sound.
        if (!soundCard_.Open(request.device, ALSA_LATENCY, error)) {
            args.Error("cannot play to ALSA device '%s': %s; --list-devices lists the devices there are, and "
                       "--device null plays to none",
                       request.device.c_str(), error.c_str());
            return EXIT_USAGE;
        }
        session.Events().Subscribe(soundCard_);
        // Said before the sound, not after a silent run: the switch's position 0 is the silent level.
        if (request.settings.host.volumeSwitch == 0) {
            // Only a warning: the run goes on, and a recording made beside it is the same at every
            // switch position.
            args.Warning("--volume-switch 0 is the robot's silent position: ALSA device '%s' will sound nothing "
                         "(1, 2 or 3 is heard)",
                         request.device.c_str());
        }
    }
    // From here on every open has succeeded, so these subscribers are ready to write. Each is
    // added only if its output was asked for, as an unopened one has nowhere to put its events.
    if (!request.tracePath.empty()) {
        session.Events().Subscribe(trace_);
    }
    if (!request.outPath.empty()) {
        session.Events().Subscribe(recording_);
    }
    if (!request.recordPath.empty()) {
        session.Events().Subscribe(recorder_);
    }
    // Subscribed in every run, because Finish takes from it what was left undone and whether the
    // speaker was connected, whatever the outputs are.
    session.Events().Subscribe(closing_);
    return EXIT_OK;
}

// Connects the monitor and the outputs, checks the agent's image and starts the objects. `failure`
// is the caller's wording for a start that did not succeed. On any status but EXIT_OK the session
// is not running, and the caller returns without Finish.
int StartSession(const Arguments& args, const SessionRequest& request, double recordedAtMost,
                 const std::string& failure, PlaySession& session, SessionMonitor& monitor, SessionOutputs& outputs)
{
    // The monitor gets its runtime before it subscribes, so that it can tell the time from the
    // first event on.
    monitor.Watch(session.Platform().Runtime());
    session.Events().Subscribe(monitor);
    // The outputs subscribe before Start, so that what the objects do in their init and start
    // events is in the trace and the recordings.
    const int opened = outputs.Open(args, request, recordedAtMost, session);
    if (opened != EXIT_OK) {
        return opened;
    }
    // A file that is no image is said in one line, before the loader would log it.
    ObjectImageInfo image;
    if (!ReadImageFile(args, request.settings.imagePath, image)) {
        return EXIT_USAGE;
    }
    // The last look before the objects start. A signal that comes during Start is seen by the run
    // loop afterwards.
    if (StopSignal() != 0) {
        args.Error("stopped by %s before the run began; nothing written", StopSignalName(StopSignal()));
        return EXIT_REFUSED;
    }
    const OStatus started = session.Start();
    // Counts as bad set-up, hence EXIT_USAGE and not EXIT_REFUSED, which stands for a run that
    // took place and went wrong.
    if (started != oSUCCESS) {
        args.Error("%s (status %d; the log above says why)", failure.c_str(), started);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

// Reports what went wrong and completes the outputs. It does not return early: one failed output
// must not keep the others from being finished. The status only goes from EXIT_OK to EXIT_REFUSED
// and is not set back. Call it after Stop and Destroy, so that their events are in the files.
int SessionOutputs::Finish(const Arguments& args, const SessionRequest& request, PlaySession& session,
                           const SessionMonitor& monitor)
{
    int status = EXIT_OK;
    std::string error;
    if (session.Platform().Runtime().LoopStopped()) {
        args.Error("the run was stopped: its objects exchanged messages in a loop without the clock moving (the log "
                   "above names them; --loop-limit sets how many are a loop)");
        status = EXIT_REFUSED;
    }
    // One line for each object that failed during the run; a single one is enough to make the exit
    // status EXIT_REFUSED.
    for (const ObjectFailure& failure : session.ObjectFailures()) {
        args.Error("object %s %s; the run went on without it", failure.name.c_str(), failure.reason.c_str());
        status = EXIT_REFUSED;
    }
    // What was left unfinished or lost. Commands a stop signal cut off are said by its own line.
    for (const ReportLine& line : closing_.Lines()) {
        // A command cut off is treated by what ended the run. After a stop signal it is skipped;
        // at the end of --for it is expected and only noted; otherwise a failing line is an error.
        const bool cutOff = strcmp(line.kind, "cut off") == 0;
        if (StopSignal() != 0 && (cutOff || strcmp(line.kind, "no result") == 0)) {
            continue;
        }
        // In a replay even failing lines are notes and leave the status alone. With `--for 10`, a
        // command still playing at ten seconds does not change the exit status either.
        if (line.failing && !request.replay && !(cutOff && request.endsAtTime)) {
            args.Error("%s", line.text.c_str());
            status = EXIT_REFUSED;
        } else if (!request.quiet || request.replay) {
            // --quiet drops these notes, except in a replay, where they are printed anyway.
            args.Note("%s", line.text.c_str());
        }
    }
    // Sound asked to be recorded or played on a device that never reached the host speaker is
    // lost; real time alone only paces a speaker of the user's own.
    const bool soundAsked = !request.outPath.empty() || !request.device.empty();
    if ((soundAsked || request.realTime) && !closing_.WasConnected(SPEAKER_DRIVER_SERVICE)) {
        // One format for the error and the warning: the first %s takes the service name, the
        // second what was asked of the sound.
        const char* const said = "the host speaker is not connected (no line of the connection table names %s), so it "
                                 "got no sound to %s";
        // With several requests the recording is named first, then the device; real time is left
        // for when neither was given.
        const char* const what = !request.outPath.empty()  ? "record"
                                 : !request.device.empty() ? "play on the device"
                                                           : "play in real time";
        if (soundAsked) {
            args.Error(said, SPEAKER_DRIVER_SERVICE, what);
            status = EXIT_REFUSED;
        } else {
            args.Warning(said, SPEAKER_DRIVER_SERVICE, what);
        }
    }
    const int refused = session.Driver().RecordsRefused();
    if (refused > 0) {
        args.Error("the speaker refused %d piece%s of sound (the log above says why)", refused,
                   refused == 1 ? "" : "s");
        status = EXIT_REFUSED;
    }
    // Finish is called only when a device was opened, and before the summary, so that a device
    // that failed is reported ahead of the line about what was played.
    if (!request.device.empty() && !soundCard_.Finish(error)) {
        args.Error("playing to ALSA device '%s' failed: %s", request.device.c_str(), error.c_str());
        status = EXIT_REFUSED;
    }
    // Silent for another reason than the switch's position, which was said before the run.
    if (!request.device.empty() && monitor.SecondsPlayed() > 0 && request.settings.host.volumeSwitch != 0 &&
        SpeakerGain(session.Speaker().IsMuted(), session.Speaker().Volume()) < SILENT_GAIN) {
        // The mask keeps 16 bits: a negative level, widened to int for the call, would otherwise
        // print with leading F digits. A level of -32768 shows as 0x8000.
        args.Warning("the speaker played at level 0x%04X%s, which is silent (--volume-switch 1, 2 or 3 is heard)",
                     session.Speaker().Volume() & 0xFFFF, session.Speaker().IsMuted() ? ", muted" : "");
    }
    if (!request.tracePath.empty() && !trace_.Finish(error)) {
        args.Error("cannot write '%s': %s", request.tracePath.c_str(), error.c_str());
        status = EXIT_REFUSED;
    }
    if (!request.recordPath.empty()) {
        // The recorder is closed with the time the run ended, and the file is committed only if
        // that worked. The reason printed comes from whichever of the two failed.
        const bool written = recorder_.Finish(session.Platform().Runtime().Now());
        if (!written || !recordFile_.Commit(error)) {
            args.Error("cannot write '%s': %s", request.recordPath.c_str(),
                       written ? error.c_str() : recorder_.Failure().c_str());
            status = EXIT_REFUSED;
        }
    }
    // The closing summary, said once and shown in the report too.
    std::vector<std::string> closing;
    // The lines are gathered first, as they go both to standard error and into the report. A run
    // that played nothing and had no --out adds none.
    if (!request.outPath.empty()) {
        // The length is printed only after Finish has succeeded, so the summary does not claim a
        // recording that could not be completed.
        if (recording_.Finish(error)) {
            closing.push_back(Text("recorded %.2f s to %s", recording_.Seconds(), request.outPath.c_str()));
        } else {
            args.Error("cannot write '%s': %s", request.outPath.c_str(), error.c_str());
            status = EXIT_REFUSED;
        }
    } else if (monitor.SecondsPlayed() > 0) {
        // Every run says what became of its sound, on whichever clock it ran.
        if (!request.device.empty()) {
            closing.push_back(Text("played %.2f s of sound in real time on ALSA device '%s' (--out FILE.wav records "
                                   "it too)",
                                   monitor.SecondsPlayed(), request.device.c_str()));
        } else if (request.realTime) {
            closing.push_back(Text("played %.2f s of sound in real time, unheard and unrecorded (--device NAME sounds "
                                   "it, --out FILE.wav records)",
                                   monitor.SecondsPlayed()));
        } else {
            closing.push_back(Text("played %.2f s of sound on the virtual clock, unheard and unrecorded (--realtime "
                                   "or --device NAME plays in real time, --out FILE.wav records)",
                                   monitor.SecondsPlayed()));
        }
    }
    for (const std::string& line : closing) {
        // --quiet silences only the printed line; the report gets it all the same.
        if (!request.quiet) args.Note("%s", line.c_str());
        report_.AddSummary(line);
    }
    // The report comes last, because its page includes the summary lines added just above. The
    // file is committed once the whole page has been handed to its stream.
    if (!request.reportPath.empty()) {
        const std::string page = report_.Page();
        fwrite(page.data(), 1, page.size(), reportFile_.Stream());
        if (!reportFile_.Commit(error)) {
            args.Error("cannot write '%s': %s", request.reportPath.c_str(), error.c_str());
            status = EXIT_REFUSED;
        }
    }
    return status;
}

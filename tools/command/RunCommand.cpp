// `quavertell run`: runs a set of object images, the agent's and the user's own, with the host
// speaker driver, connected as a connection table file says, until no object has anything left
// to do or for a given time; the system log goes to standard error.
#include <elf.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/objects/PlaySession.h"
#include "host/os/RegularFile.h"
#include "tools/command/Commands.h"
#include "tools/command/SessionSetup.h"
#include "tools/toolkit/StopSignals.h"

namespace {

// Whether `path` begins as an object image does: the operands given in the wrong order.
bool IsObjectImage(const std::string& path)
{
    // SELFMAG is 4, the length of the ELF signature, so no more of the file than that is read.
    unsigned char magic[SELFMAG] = {};
    FILE* file = fopen(path.c_str(), "rb");
    // A path that cannot be opened counts as no image. ReadRequest then opens it itself and gives
    // the reason, so nothing is said here.
    if (file == nullptr) return false;
    const size_t read = fread(magic, 1, sizeof(magic), file);
    fclose(file);
    // The count is compared first, so a file shorter than four bytes is no image whatever it
    // holds.
    return read == sizeof(magic) && memcmp(magic, ELFMAG, SELFMAG) == 0;
}

const double FOR_SECONDS_MAX = 1e6;  // about 11 days

// Adds to the shared request the one value that only `run` takes. ReadRequest also sets the shared
// endsAtTime from it, which SessionOutputs::Finish looks at when a command was cut off.
struct RunRequest : SessionRequest {
    double forSeconds = 0;  // 0: until nothing is left to do
};

// Fills `request` and checks the files it names before a session exists. It stops at the first
// problem, which has been said by the time a status other than EXIT_OK is returned, so the caller
// only has to pass that status on.
int ReadRequest(const Arguments& args, RunRequest& request)
{
    // The `true` makes isolation the default here: without --in-process each image gets a process
    // of its own.
    int status = ReadSessionRequest(args, request, true);
    if (status != EXIT_OK) {
        return status;
    }
    if (!args.Has("connect") || args.Value("connect").empty()) {
        return args.UsageError("--connect TABLE is needed: the connection table file that connects the images");
    }
    PlaySettings& settings = request.settings;
    settings.connectionTablePath = args.Value("connect");
    // Asked before the table is opened, because an image is a regular file too and would pass the
    // check below. `--connect mine.image.so table.txt` ends here.
    if (IsObjectImage(settings.connectionTablePath)) {
        return args.UsageError("--connect '%s' is an object image, not a connection table: --connect takes the table "
                               "file, and the images follow the options",
                               settings.connectionTablePath.c_str());
    }
    // Said here in the command's own words, as an image that cannot be read is, and in --json's
    // errors, not only in the log of a session that could not start.
    struct stat table;
    // The descriptor only proves that the file can be opened and is closed at once; the settings
    // carry the path, not the descriptor.
    const int tableFd = OpenRegularFile(settings.connectionTablePath.c_str(), &table);
    if (tableFd < 0) {
        args.Error("cannot read '%s': %s", settings.connectionTablePath.c_str(), RegularFileError(errno));
        return EXIT_USAGE;
    }
    close(tableFd);
    settings.withController = false;
    settings.otherImages = args.Operands();
    // ParseSeconds refuses 0, so `--for 0` is a usage error and a forSeconds of 0 can only mean
    // that the option was not given.
    if (args.Has("for") && !ParseSeconds(args.Value("for"), FOR_SECONDS_MAX, &request.forSeconds)) {
        return args.UsageError("--for '%s' is not a number of seconds above 0 and up to %.0f",
                               args.Value("for").c_str(), FOR_SECONDS_MAX);
    }
    request.endsAtTime = request.forSeconds > 0;
    // An empty path means --no-archive. The opened file goes out of scope with this block; what
    // lasts is settings.archivePath, which OpenSessionArchive replaces with a usable name when it
    // was `-`.
    if (!settings.archivePath.empty()) {
        ArchiveFile file;
        if (!OpenSessionArchive(args, request, file)) {
            return EXIT_USAGE;
        }
    }
    // A file that is no image is said in one line, before the loader would log it.
    ObjectImageInfo image;
    if (!ReadImageFile(args, settings.imagePath, image)) {
        return EXIT_USAGE;
    }
    // The images are read in the order given and the first bad one ends the command. `image` is
    // overwritten each time, as only the success of the reading counts here.
    for (const std::string& path : settings.otherImages) {
        if (!ReadImageFile(args, path, image)) {
            return EXIT_USAGE;
        }
    }
    return EXIT_OK;
}

// Reads the request, starts the session, runs it, then stops and destroys the objects and finishes
// the outputs. A failure up to the start returns at once; after it the run goes through to Finish
// whatever happens.
int RunRun(const Arguments& args)
{
    // Comes first, so that a signal during the set-up is noted and StartSession can end the
    // command before the objects start.
    CatchStopSignals();
    RunRequest request;
    int status = ReadRequest(args, request);
    if (status != EXIT_OK) {
        return status;
    }

    // These are declared before the session because locals are destroyed in reverse order: the
    // session, which has the monitor and the outputs as subscribers, goes before they do.
    SessionMonitor monitor(request);
    SessionOutputs outputs;
    ObjectFaultReporter faults(args.CommandPath().c_str(), InProcessEntryTimeoutMs(request));
    PlaySession session(request.settings, monitor);
    // Has to come before StartSession, so that the stop flag and the watch for faults are in place
    // when the first object entry runs.
    GuardSession(request, session, faults);
    // Without --for the length of the recording has no bound, which HUGE_VAL says.
    status = StartSession(args, request, request.forSeconds > 0 ? request.forSeconds : HUGE_VAL,
                          "the objects could not be set up and started", session, monitor, outputs);
    if (status != EXIT_OK) {
        return status;
    }

    MessageRuntime& runtime = session.Platform().Runtime();
    if (request.forSeconds > 0) {
        // RunUntilTime takes a point on the runtime's clock, not a length, so the present time is
        // added: `--for 2.5` ends 2.5 * SECOND after Now().
        RunUntilTime(session, runtime.Now() + static_cast<int64_t>(llround(request.forSeconds * SECOND)));
    } else {
        // INT64_MAX sets no end in time, so the run ends when nothing is left to do or when a stop
        // signal has come.
        session.RunUntil([] { return StopSignal() != 0; }, INT64_MAX);
    }
    // Destroy follows even when Stop failed, and both results are judged together below, so one
    // failing object does not keep the others from their destroy event.
    const OStatus stopped = session.Stop();
    const OStatus destroyed = session.Destroy();
    // Takes the progress line away before the closing messages are written to the same terminal.
    monitor.ClearProgress();

    status = EXIT_OK;
    if (StopSignal() != 0) {
        // A stop by signal is reported but leaves the status alone; the outputs are still finished
        // below.
        args.Error("stopped by %s; what played until then is kept", StopSignalName(StopSignal()));
    }
    if (stopped != oSUCCESS || destroyed != oSUCCESS) {
        args.Error("an object failed its stop or destroy event (the log above says which)");
        status = EXIT_REFUSED;
    }
    // Called whatever the status is, since it completes the output files. A failure it finds takes
    // the place of the status so far.
    const int finishing = outputs.Finish(args, request, session, monitor);
    return finishing != EXIT_OK ? finishing : status;
}

// Puts the options of `run` in front of the shared ones. They are defined here, but `in-process`
// is read by ReadSessionRequest, which checks it against --isolate and --concurrent.
std::vector<OptionDefinition> RunOptions()
{
    std::vector<OptionDefinition> options = SessionOptions();
    options.insert(
        options.begin(),
        {
            {"connect", "TABLE", "the connection table file that connects the objects (needed)"},
            {"for", "SECONDS", "run for this long, on the run's clock, then stop every object"},
            {"in-process", nullptr,
             "load every image into this process instead of a process of its own each (the default, "
             "--isolate): faster, but a fault in one object ends the whole run"},
            {"json", nullptr, "say the errors and the closing summary as one JSON object on standard error at the end"},
        });
    return options;
}

}  // namespace

Command RunCommand()
{
    // The least number of operands is 0, because the agent's image comes from --image or its
    // default; operands are further images.
    return WithExamples(
        {
            "run",
            "run object images of your own with the agent and the host speaker",
            RunRun,
            "--connect TABLE [IMAGE...]",
            "Runs the agent's object image and each IMAGE in the host runtime with the host speaker\n"
            "driver, connects their services as the connection table file TABLE says, and takes them\n"
            "through init and start; the run goes on until no object has anything left to do, or for\n"
            "--for SECONDS, and ends with stop and destroy. The system log goes to standard error.\n\n"
            "TABLE holds one connection a line: a subject's service name, blanks, an observer's service\n"
            "name; blank lines and lines starting with '#' are skipped. A service name is\n"
            "Object.Service.RecordType.S for a subject and .O for an observer. The host's and the agent's:\n"
            "  host speaker   HostSpeaker.Speaker.OSoundVectorData.O\n"
            "  agent speaker  Quavertell.Speaker.OSoundVectorData.S\n"
            "  agent result   Quavertell.Result.TivenAgentResult.S\n"
            "  agent command  Quavertell.Command.TivenAgentCommand.O\n\n"
            "Without --realtime or --device the run goes on a virtual clock, as fast as the machine goes.\n"
            "Each image runs in a process of its own, one message at a time for the whole run (lock-step);\n"
            "with --concurrent (and --realtime or --device) the objects take their messages beside each\n"
            "other on the wall clock, as on the robot.\n\n"
            "Exits with 0, with 1 when an object failed its stop or destroy event, the speaker refused\n"
            "sound or an output could not be written, and with 2 for bad usage or set-up: an image\n"
            "refused, an archive that cannot be read, a table line that does not connect (the log names\n"
            "the file and the line), an object that failed its init.",
            RunOptions(),
            0,
            ANY_NUMBER_OF_OPERANDS,
        },
        {
            {"run a controller of your own with the agent",
             "quavertell run --connect controller.connect controller.image.so"},
            {"run it for ten seconds and record what the speaker got",
             "quavertell run --connect table.txt --for 10 --out run.wav mine.image.so"},
            {"run the objects free of each other in real time, as on the robot",
             "quavertell run --realtime --concurrent --connect table.txt mine.image.so"},
        });
}

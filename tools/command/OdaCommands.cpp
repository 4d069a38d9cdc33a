// `quavertell oda ...`: packing, listing, checking and extracting ODA sound archives.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/os/RegularFile.h"
#include "sounddata/SoundArchive.h"
#include "tools/command/ArchiveFile.h"
#include "tools/command/Commands.h"
#include "tools/command/JsonWriter.h"
#include "tools/command/ProgressLine.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/PlayCheck.h"
#include "tools/toolkit/SoundPacking.h"
#include "tools/toolkit/StopSignals.h"
#include "tools/toolkit/TextTable.h"

namespace {

// Four characters when they are printable, else the word in hex.
std::string TypeText(uint32_t type)
{
    char text[11];
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(type >> (8 * i));
        if (c < 0x20 || c > 0x7e) {
            snprintf(text, sizeof(text), "0x%08X", type);
            return text;
        }
        text[i] = c;
    }
    return std::string(text, 4);
}

std::string SecondsText(double seconds)
{
    if (seconds < 0) {
        return "-";
    }
    char text[32];
    snprintf(text, sizeof(text), "%.2f s", seconds);
    return text;
}

// True when `path` is a regular file that holds something, and not an ODA archive.
bool HoldsSomethingElse(const std::string& path)
{
    struct stat info;
    const int fd = OpenRegularFile(path.c_str(), &info);
    if (fd < 0) {
        return false;
    }
    uint8_t magic[4] = {};
    const ssize_t got = pread(fd, magic, sizeof(magic), 0);
    close(fd);
    return info.st_size > 0 && !HasArchiveMagic(magic, got > 0 ? static_cast<size_t>(got) : 0);
}

int RunPack(const Arguments& args)
{
    // From the start: the output's temporary file exists from before anything is read.
    CatchStopSignals();
    PackOptions options;
    options.convert = args.Has("convert");
    const std::string format = args.Value("format", "16k16");
    if (format == "8k8") {
        options.conversion.format = PLAYABLE_8000_HZ_8_BIT;
    } else if (format != "16k16") {
        return args.UsageError("unknown format '%s' for --format (16k16 or 8k8)", format.c_str());
    }
    const std::string quality = args.Value("quality", "medium");
    if (!ParseConvertQuality(quality, &options.conversion.quality)) {
        return args.UsageError("unknown quality '%s' for --quality (best, medium or fast)", quality.c_str());
    }
    if ((args.Has("format") || args.Has("quality")) && !options.convert) {
        return args.UsageError("--%s applies only with --convert", args.Has("format") ? "format" : "quality");
    }

    const std::string& out = args.Operands()[0];
    const std::vector<std::string> inputs(args.Operands().begin() + 1, args.Operands().end());
    for (const std::string& input : inputs) {
        if (IsSameFile(out, input)) {
            return args.UsageError("the archive to write, '%s', is the same file as the input '%s'", out.c_str(),
                                   input.c_str());
        }
    }
    // A forgotten OUT.oda would make the first sound the archive: only an archive, or a file
    // that holds nothing, is replaced without --force.
    if (!args.Has("force") && HoldsSomethingElse(out)) {
        return args.UsageError("'%s' exists and is not an ODA archive; not replaced (--force replaces it)",
                               out.c_str());
    }
    OutputFile output;
    std::string error;
    if (!output.Open(out, error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    // With the archive on standard output, what is said of it goes to standard error.
    FILE* report = output.InPlace() && IsSameFile(out, "-") ? stderr : stdout;

    std::vector<OdaEntry> entries;
    int status = EXIT_OK;
    for (const std::string& input : inputs) {
        std::vector<uint8_t> bytes;
        if (StopSignal() != 0) {
            args.Error("stopped by %s", StopSignalName(StopSignal()));
            status = EXIT_REFUSED;
            break;
        }
        if (!ReadWholeFile(input, bytes, error)) {
            args.Error("cannot read '%s': %s", input.c_str(), error.c_str());
            status = EXIT_USAGE;
            continue;
        }
        PackedFile packed;
        ProgressLine progress;
        int percentShown = -1;  // rewritten only when the percentage changes
        options.conversion.progress = [&](double done) {
            const int percent = static_cast<int>(done * 100);
            if (progress.Shown() && percent != percentShown) {
                progress.Show("converting " + NameText(input.c_str()) + ": " + std::to_string(percent) + "%");
                percentShown = percent;
            }
        };
        const bool made = MakeEntry(EntryNameForPath(input), std::move(bytes), options, packed, error);
        progress.Clear();
        if (!made) {
            args.Error("%s: refused: %s", input.c_str(), error.c_str());
            status = status == EXIT_OK ? EXIT_REFUSED : status;
            continue;
        }
        if (!packed.conversion.empty()) {
            fprintf(report, "%s: converted from %s\n", input.c_str(), packed.conversion.c_str());
        }
        entries.push_back(std::move(packed.entry));
    }
    if (status == EXIT_OK && ArchiveSize(entries) > ODA_MAX_ARCHIVE_SIZE) {
        args.Error("the archive would be larger than the 4 GiB its offsets can describe");
        status = EXIT_REFUSED;
    }
    if (status != EXIT_OK) {
        args.Error("%s not written", out.c_str());
        return status;
    }
    const std::vector<uint8_t> archive = BuildArchive(entries);
    fwrite(archive.data(), 1, archive.size(), output.Stream());
    if (StopSignal() != 0) {
        args.Error("stopped by %s; %s not written", StopSignalName(StopSignal()), out.c_str());
        return EXIT_REFUSED;
    }
    if (!output.Commit(error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        return EXIT_REFUSED;
    }
    fprintf(report, "wrote %s: %zu entr%s, %zu bytes\n", out.c_str(), entries.size(), entries.size() == 1 ? "y" : "ies",
            archive.size());
    return EXIT_OK;
}

// What `list` and `check` say of one entry: what playing its index gives, whatever its type,
// since the agent plays an entry by its index as a WAV file.
struct EntryReport {
    uint32_t index;
    std::string type;
    const char* name;  // null when not terminated within its field
    bool hasData;      // its data lie inside the archive
    size_t size;       // of its data, when it has them
    PlayVerdict verdict;
};

EntryReport ReportEntry(const SoundArchive& archive, uint32_t index)
{
    const bool hasData = archive.GetData(index) != nullptr;
    return {index,   TypeText(archive.GetType(index)),        archive.GetName(index),
            hasData, hasData ? EntrySize(archive, index) : 0, JudgeEntry(archive, index)};
}

int RunList(const Arguments& args)
{
    ArchiveFile file;
    if (!OpenArchive(args, args.Operands()[0], file)) {
        return EXIT_USAGE;
    }
    std::vector<EntryReport> reports;
    for (uint32_t i = 0; i < file.entriesInFile; ++i) {
        reports.push_back(ReportEntry(file.archive, i));
    }
    const std::string missing = MissingEntries(file);
    if (args.Has("json")) {
        JsonWriter json;
        json.BeginObject()
            .Key("archive")
            .String(file.path)
            .Key("count")
            .Integer(file.count)
            .Key("entries")
            .BeginArray();
        for (const EntryReport& entry : reports) {
            const PlayVerdict& verdict = entry.verdict;
            json.BeginObject().Key("index").Integer(entry.index).Key("type").String(entry.type);
            json.Key("name").String(entry.name).Key("size");
            entry.hasData ? json.Integer(static_cast<int64_t>(entry.size)) : json.Null();
            json.Key("format").String(verdict.format.empty() ? nullptr : verdict.format.c_str()).Key("seconds");
            verdict.seconds >= 0 ? json.Real(verdict.seconds) : json.Null();
            json.Key("status").Integer(verdict.status).Key("statusName").String(TivenAgentStatusName(verdict.status));
            json.Key("refusal").String(verdict.refusal.empty() ? nullptr : verdict.refusal.c_str()).EndObject();
        }
        json.EndArray().Key("missing").String(missing.empty() ? nullptr : missing.c_str()).EndObject();
        json.PrintLine(stdout);
    } else {
        TextTable table({">index", "type", "name", ">size", "format", ">duration", "play"});
        for (const EntryReport& entry : reports) {
            const PlayVerdict& verdict = entry.verdict;
            table.AddRow({std::to_string(entry.index), NameText(entry.type.c_str()), NameText(entry.name),
                          entry.hasData ? std::to_string(entry.size) : "-",
                          verdict.format.empty() ? "-" : verdict.format, SecondsText(verdict.seconds),
                          TivenAgentStatusName(verdict.status)});
        }
        table.Print(stdout);
    }
    int status = EXIT_OK;
    for (const EntryReport& entry : reports) {
        if (!entry.hasData) {
            args.Error("%s: data outside the archive", EntryLabel(file.archive, entry.index).c_str());
            status = EXIT_REFUSED;
        }
    }
    if (!missing.empty()) {
        args.Error("%s: %s", file.path.c_str(), missing.c_str());
        status = EXIT_REFUSED;
    }
    return status;
}

int RunCheck(const Arguments& args)
{
    ArchiveFile file;
    if (!OpenArchive(args, args.Operands()[0], file)) {
        return EXIT_USAGE;
    }
    struct Problem {
        int64_t index;     // -1: the archive's
        const char* name;  // the entry's; null when it has none to show
        int32_t status;    // 0 when the problem does not stop it playing
        std::string text;
    };
    std::vector<Problem> problems;
    for (uint32_t i = 0; i < file.entriesInFile; ++i) {
        const EntryReport entry = ReportEntry(file.archive, i);
        if (entry.name == nullptr) {
            problems.push_back(
                {i, nullptr, 0, "name not terminated within its " + std::to_string(ODA_NAME_SIZE) + " bytes"});
        }
        const int32_t status = entry.verdict.status;
        if (!entry.hasData) {
            problems.push_back({i, entry.name, status, "data outside the archive"});
        } else if (status != STATUS_COMPLETED) {
            const bool wave = file.archive.GetType(i) == ODA_TYPE_WAVE;
            const std::string type =
                wave ? "" : "a " + NameText(entry.type.c_str()) + " entry, which the agent plays as a WAV file: ";
            problems.push_back({i, entry.name, status, type + entry.verdict.refusal});
        }
    }
    const std::string missing = MissingEntries(file);
    if (!missing.empty()) {
        problems.push_back({-1, nullptr, 0, missing});
    }

    if (args.Has("json")) {
        JsonWriter json;
        json.BeginObject()
            .Key("archive")
            .String(file.path)
            .Key("count")
            .Integer(file.count)
            .Key("problems")
            .BeginArray();
        for (const Problem& problem : problems) {
            json.BeginObject().Key("index");
            problem.index >= 0 ? json.Integer(problem.index) : json.Null();
            json.Key("name").String(problem.name).Key("status");
            problem.status != 0 ? json.Integer(problem.status) : json.Null();
            json.Key("statusName").String(problem.status != 0 ? TivenAgentStatusName(problem.status) : nullptr);
            json.Key("problem").String(problem.text).EndObject();
        }
        json.EndArray().Key("everyEntryPlays").Bool(problems.empty()).EndObject();
        json.PrintLine(stdout);
        return problems.empty() ? EXIT_OK : EXIT_REFUSED;
    }
    for (const Problem& problem : problems) {
        const std::string where =
            problem.index < 0 ? file.path : EntryLabel(file.archive, static_cast<uint32_t>(problem.index));
        const std::string status = problem.status != 0 ? std::string(TivenAgentStatusName(problem.status)) + ": " : "";
        printf("%s: %s%s\n", where.c_str(), problem.status == STATUS_INVALID_COMMAND ? "" : status.c_str(),
               problem.text.c_str());
    }
    if (!problems.empty()) {
        printf("%s: %zu problem%s in %u entries\n", file.path.c_str(), problems.size(), problems.size() == 1 ? "" : "s",
               file.count);
        return EXIT_REFUSED;
    }
    printf("%s: %u entries, every entry plays\n", file.path.c_str(), file.count);
    return EXIT_OK;
}

// A name that, with an extension, is a plain file name inside the directory: nothing that could
// climb out of it or name it, no separators, no control characters.
bool IsSafeFileName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strstr(name, "..") != nullptr) {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

const char* ExtensionForType(uint32_t type)
{
    if (type == ODA_TYPE_WAVE) {
        return ".wav";
    }
    return type == ODA_TYPE_MIDI ? ".mid" : ".bin";
}

// Writes one file in the directory `dirFd`, never through a link: without `force` an existing
// name is an error (EEXIST); with it the old file is removed first, not written through, and the
// new one gets its permission bits.
bool WriteEntryFile(int dirFd, const std::string& name, const uint8_t* data, size_t size, bool force)
{
    struct stat old;
    const bool replacing =
        force && fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (force && unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return false;
    }
    const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const bool written = (!replacing || fchmod(fd, old.st_mode & 0777) == 0) && WriteAll(fd, data, size);
    const int writeErrno = errno;
    if (close(fd) != 0 || !written) {
        unlinkat(dirFd, name.c_str(), 0);
        errno = written ? errno : writeErrno;
        return false;
    }
    return true;
}

int RunExtract(const Arguments& args)
{
    CatchStopSignals();
    ArchiveFile file;
    if (!OpenArchive(args, args.Operands()[0], file)) {
        return EXIT_USAGE;
    }
    const std::string& dir = args.Operands()[1];
    std::error_code created;
    std::filesystem::create_directories(dir, created);
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        // A directory that is still missing is explained by why it could not be made.
        const int reason = errno == ENOENT && created ? created.value() : errno;
        args.Error("cannot use '%s' as the directory to extract into: %s", dir.c_str(), strerror(reason));
        return EXIT_USAGE;
    }

    // The archive itself may lie in DIR under an entry's name: it is never written over.
    struct stat source;
    const bool sourceIsFile = file.path != "-" && stat(file.path.c_str(), &source) == 0;
    const SoundArchive& archive = file.archive;
    const bool force = args.Has("force");
    int status = EXIT_OK;
    std::map<std::string, uint32_t> written;  // file name -> entry, so no entry overwrites another
    for (uint32_t i = 0; i < file.entriesInFile && StopSignal() == 0; ++i) {
        const void* data = archive.GetData(i);
        if (data == nullptr) {
            args.Error("%s: data outside the archive; not extracted", EntryLabel(archive, i).c_str());
            status = EXIT_REFUSED;
            continue;
        }
        const char* extension = ExtensionForType(archive.GetType(i));
        const char* name = archive.GetName(i);
        const bool safe = IsSafeFileName(name);
        std::string fileName = std::string(safe ? name : "entry-" + std::to_string(i)) + extension;
        if (!safe) {
            args.Warning("entry %u: name \"%s\" is not a safe file name; writing it as %s", i, NameText(name).c_str(),
                         fileName.c_str());
        }
        if (written.count(fileName) != 0) {
            const std::string taken = fileName;
            const std::string base = "entry-" + std::to_string(i);
            fileName = base + extension;
            for (uint32_t n = 2; written.count(fileName) != 0; ++n) {
                fileName = base + "-" + std::to_string(n) + extension;
            }
            args.Warning("entry %u: %s is already entry %u's; writing it as %s", i, NameText(taken.c_str()).c_str(),
                         written[taken], fileName.c_str());
        }
        // A safe name may still hold bytes a terminal acts on: it is shown escaped.
        const std::string path = (std::filesystem::path(dir) / NameText(fileName.c_str())).string();
        struct stat target;
        if (sourceIsFile && fstatat(dirFd, fileName.c_str(), &target, 0) == 0 && target.st_dev == source.st_dev &&
            target.st_ino == source.st_ino) {
            args.Error("entry %u: %s is the archive being read; not overwritten", i, path.c_str());
            status = EXIT_REFUSED;
            continue;
        }
        if (!WriteEntryFile(dirFd, fileName, static_cast<const uint8_t*>(data), EntrySize(archive, i), force)) {
            if (errno == EEXIST) {
                args.Error("entry %u: %s exists; not overwritten (--force overwrites it)", i, path.c_str());
            } else {
                args.Error("entry %u: cannot write %s: %s", i, path.c_str(), strerror(errno));
            }
            status = EXIT_REFUSED;
            continue;
        }
        written[fileName] = i;
        printf("entry %u: %s\n", i, path.c_str());
    }
    close(dirFd);
    if (StopSignal() != 0) {
        args.Error("stopped by %s; the entries extracted until then are kept", StopSignalName(StopSignal()));
        return EXIT_REFUSED;
    }
    const std::string missing = MissingEntries(file);
    if (!missing.empty()) {
        args.Error("%s: %s; not extracted", file.path.c_str(), missing.c_str());
        status = EXIT_REFUSED;
    }
    return status;
}

}  // namespace

Command OdaCommands()
{
    return WithExamples(
        CommandGroup(
            "oda", "build, list, check and extract sound archives",
            "Builds, lists, checks and extracts ODA sound archives: the archive the agent plays its sounds\n"
            "from, each sound named by its index.",
            {
                WithExamples(
                    {"pack",
                     "pack sound files into an archive, one entry per file",
                     RunPack,
                     "OUT.oda FILE...",
                     "Writes the archive OUT.oda with one entry per FILE, in the order given. A WAV file becomes a\n"
                     "\"WAVE\" entry, MIDI data (a file that begins \"MThd\") a \"MIDI\" entry; each entry is named\n"
                     "after its file, without the directory and the extension. The agent plays mono PCM WAV files\n"
                     "at 8000 Hz 8-bit or 16000 Hz 16-bit: any other file is refused with the reason, and nothing\n"
                     "is written, unless --convert is given: then such a file is mixed to mono and resampled to\n"
                     "16000 Hz 16-bit (or 8000 Hz 8-bit); files the agent plays are packed as they are. OUT.oda is\n"
                     "replaced as a whole or not at all, and only when it is an ODA archive or empty unless --force\n"
                     "is given; OUT.oda \"-\" writes the archive to standard output. On a terminal, a long conversion\n"
                     "shows how far it has come on standard error. Exits with 1 when a file is refused or the\n"
                     "archive cannot be written, with 2 when a FILE cannot be read or OUT.oda cannot be made.",
                     {
                         {"convert", nullptr,
                          "convert each file the agent does not play, of any format libsndfile reads"},
                         {"format", "16k16|8k8", "what --convert makes: 16k16 (16000 Hz 16-bit, the default) or 8k8"},
                         {"force", nullptr, "replace OUT.oda even when it is not an ODA archive"},
                         {"quality", "best|medium|fast",
                          "the resampler --convert uses: best (97% of the band, slowest), medium (90%, the default, "
                          "near "
                          "sox's "
                          "default) or fast (80%, fastest)"},
                     },
                     2,
                     ANY_NUMBER_OF_OPERANDS},
                    {
                        {"pack two sounds the agent plays", "quavertell oda pack sounds.oda chime.wav beep.wav"},
                        {"convert a FLAC file at the best quality and pack it",
                         "quavertell oda pack --convert --quality best voice.oda voice.flac"},
                    }),
                WithExamples(
                    {"list",
                     "list an archive's entries and what playing each one gives",
                     RunList,
                     "FILE.oda",
                     "Lists every entry of FILE.oda: its index, type, name and size, its format and length when it\n"
                     "is a WAV file, and the status the agent answers a play command for its index with. The agent\n"
                     "plays every entry as a WAV file, whatever its type: a MIDI entry answers STATUS_INVALID_WAV.\n"
                     "FILE.oda \"-\" reads the archive from standard input. Exits with 1 when part of the archive\n"
                     "cannot be read: entries whose data lie outside it, or a directory that runs past its end.\n\n"
                     "With --json, one JSON object: \"archive\" (the path), \"count\" (entries the header declares),\n"
                     "\"entries\" (an array of {\"index\", \"type\", \"name\" (null when not terminated), \"size\" "
                     "(null\n"
                     "when the data lie outside the archive), \"format\", \"seconds\" (null when unknown), "
                     "\"status\",\n"
                     "\"statusName\", \"refusal\" (why it does not play; null when it does)}) and \"missing\" (which\n"
                     "entries lie past the end of the file; null when none). Names are the entry's bytes, valid UTF-8\n"
                     "as it is and every other byte as the text \\xNN.",
                     {
                         {"json", nullptr, "print one JSON object instead of the table"},
                     },
                     1,
                     1},
                    {
                        {"list the demo archive's entries", "quavertell oda list demo.oda"},
                        {"the same as JSON, for a script", "quavertell oda list --json demo.oda"},
                    }),
                WithExamples(
                    {"check",
                     "report every problem of an archive; exit 0 when every entry plays",
                     RunCheck,
                     "FILE.oda",
                     "Reports every problem of FILE.oda with its entry's index: a directory or data outside the\n"
                     "archive, a name without its terminating NUL, an entry the agent would not play and why, with\n"
                     "the status a play command for it gets. The agent plays every entry as a WAV file, whatever its\n"
                     "type, so a MIDI entry is a problem too. FILE.oda \"-\" reads the archive from standard input.\n"
                     "Exits with 0 when there is none, so that every entry plays, and with 1 otherwise.\n\n"
                     "With --json, one JSON object: \"archive\" (the path), \"count\" (entries the header declares),\n"
                     "\"problems\" (an array of {\"index\" (null for the archive as a whole), \"name\", \"status\" "
                     "(what\n"
                     "playing the entry gives; null when the problem does not change it), \"statusName\",\n"
                     "\"problem\"}) and \"everyEntryPlays\".",
                     {
                         {"json", nullptr, "print one JSON object instead of the lines"},
                     },
                     1,
                     1},
                    {
                        {"check that every entry of an archive plays", "quavertell oda check sounds.oda"},
                    }),
                WithExamples(
                    {"extract",
                     "write each entry of an archive to a file",
                     RunExtract,
                     "FILE.oda DIR",
                     "Writes each entry of FILE.oda to a file in DIR (made when missing), named after the entry\n"
                     "with .wav for a WAVE entry, .mid for MIDI and .bin for any other type. A name that is not a\n"
                     "plain file name (empty, \".\", with \"/\", \"..\" or control characters) is replaced by one\n"
                     "made from the entry's index, as in entry-3.wav, with a warning. Nothing is written outside\n"
                     "DIR, the archive being read is never written over, and no existing file is overwritten\n"
                     "without --force. Exits with 1 when an entry is not extracted: its data lie outside the\n"
                     "archive, or its file exists or cannot be written.",
                     {
                         {"force", nullptr, "replace files that exist already"},
                     },
                     2,
                     2},
                    {
                        {"write every entry of the demo archive into the folder sounds",
                         "quavertell oda extract demo.oda sounds"},
                    }),
            }),
        {
            {"list the demo archive's entries", "quavertell oda list demo.oda"},
            {"see the options of pack", "quavertell help oda pack"},
        });
}

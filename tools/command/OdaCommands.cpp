// `quavertell oda ...`: packing, listing, checking and extracting ODA sound archives.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/os/RegularFile.h"
#include "sounddata/SoundArchive.h"
#include "tools/command/ArchiveFile.h"
#include "tools/command/Commands.h"
#include "tools/command/EntryArgument.h"
#include "tools/command/JsonWriter.h"
#include "tools/command/ProgressLine.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/FileKind.h"
#include "tools/toolkit/PlayCheck.h"
#include "tools/toolkit/SoundFormatText.h"
#include "tools/toolkit/SoundPacking.h"
#include "tools/toolkit/StopSignals.h"
#include "tools/toolkit/TextTable.h"

namespace {

// Errors said one by one about entries before the rest are summed up in one line.
const uint32_t ENTRY_ERRORS_SHOWN = 20;

// Puts the output written in its place, unless a stop signal came while it was written; false,
// having said why, when it is not.
bool CommitUnlessStopped(const Arguments& args, OutputFile& output, const std::string& out)
{
    if (StopSignal() != 0) {
        args.Error("stopped by %s; %s not written", StopSignalName(StopSignal()), out.c_str());
        return false;
    }
    std::string error;
    if (!output.Commit(error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        return false;
    }
    return true;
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
    if (!args.Has("force") && HoldsSomethingElse(out, FILE_KIND_ODA)) {
        return args.UsageError("'%s' exists and is not an ODA archive; not replaced (--force replaces it)",
                               out.c_str());
    }
    // The archive comes first, as tar's does; a sound's name there is most likely the two swapped.
    const std::string misnamed = OutputNameMismatch(out, FILE_KIND_ODA);
    if (!misnamed.empty() && !args.Has("force")) {
        return args.UsageError("the archive to write, '%s': %s (the archive comes first: OUT.oda FILE...; --force "
                               "writes it all the same)",
                               out.c_str(), misnamed.c_str());
    }
    OutputFile output;
    std::string error;
    if (!output.Open(out, error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    // With the archive on standard output, what is said of it goes to standard error.
    FILE* report = output.InPlace() && IsSameFile(out, "-") ? stderr : stdout;
    // Each entry goes to the archive's file as it is made, so memory stays that of one input: an
    // output that cannot be sought back to (a pipe) gets it from a scratch file at the end.
    FILE* scratch = nullptr;
    if (output.InPlace() && (scratch = OpenScratchFile(error)) == nullptr) {
        args.Error("cannot make the scratch file the archive is made in: %s", error.c_str());
        return EXIT_USAGE;
    }
    FILE* building = scratch != nullptr ? scratch : output.Stream();
    OdaFileWriter archive;
    if (!archive.Begin(building, static_cast<uint32_t>(inputs.size()), error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        if (scratch != nullptr) fclose(scratch);
        return EXIT_REFUSED;
    }
    options.archive = &archive;

    const bool asJson = args.Has("json");
    std::vector<OdaEntry> entries;         // each entry's type and name; its data are in the archive
    std::vector<std::string> conversions;  // of each entry; empty when packed as it was
    std::vector<uint64_t> sizes;           // of each entry's data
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
        const auto started = std::chrono::steady_clock::now();
        auto shown = started - std::chrono::seconds(1);  // rewritten a few times a second, and at the end
        options.conversion.progress = [&](double done, double total) {
            const auto now = std::chrono::steady_clock::now();
            if (progress.Shown() && (now - shown >= std::chrono::milliseconds(200) || done >= total)) {
                const double elapsed = std::chrono::duration<double>(now - started).count();
                progress.Show("converting " + NameText(input.c_str()) + ": " + SoundProgressText(done, total, elapsed));
                shown = now;
            }
        };
        const bool made = MakeEntry(EntryNameForPath(input), std::move(bytes), options, packed, error);
        progress.Clear();
        if (!made && StopSignal() != 0) {
            // Interrupted, not refused: the file may well convert.
            args.Error("%s: stopped by %s while converting it", input.c_str(), StopSignalName(StopSignal()));
            status = EXIT_REFUSED;
            break;
        }
        if (!made) {
            args.Error("%s: refused: %s", input.c_str(), error.c_str());
            status = status == EXIT_OK ? EXIT_REFUSED : status;
            continue;
        }
        if (!packed.conversion.empty() && !asJson) {
            fprintf(report, "%s: converted from %s\n", input.c_str(), packed.conversion.c_str());
        }
        if (!packed.caution.empty()) {
            args.Warning("%s: %s", input.c_str(), packed.caution.c_str());
        }
        const int64_t earlier = EarlierEntryNamed(entries, packed.entry.name);
        if (earlier >= 0) {
            const std::string name = NameText(packed.entry.name.c_str());
            args.Warning("%s: entry %zu is named '%s' as entry %lld is: 'play %s' plays entry %lld, this one only by "
                         "its index",
                         input.c_str(), entries.size(), name.c_str(), static_cast<long long>(earlier), name.c_str(),
                         static_cast<long long>(earlier));
        }
        conversions.push_back(packed.conversion);
        sizes.push_back(archive.EntrySize());
        entries.push_back(std::move(packed.entry));
    }
    if (status == EXIT_OK && !archive.Finish(error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        status = EXIT_REFUSED;
    }
    if (status == EXIT_OK && scratch != nullptr && !CopyWholeFile(scratch, output.Stream(), error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        status = EXIT_REFUSED;
    }
    if (scratch != nullptr) {
        fclose(scratch);
    }
    if (status != EXIT_OK) {
        args.Error("%s not written", out.c_str());
        return status;
    }
    if (!CommitUnlessStopped(args, output, out)) {
        return EXIT_REFUSED;
    }
    if (asJson) {
        JsonWriter json;
        json.BeginObject().Key("archive").String(out).Key("entries").BeginArray();
        for (size_t i = 0; i < entries.size(); ++i) {
            json.BeginObject().Key("index").Integer(static_cast<int64_t>(i)).Key("file").String(inputs[i]);
            json.Key("name").String(entries[i].name).Key("type").String(TypeCodeText(entries[i].type));
            json.Key("size").Integer(static_cast<int64_t>(sizes[i]));
            json.Key("convertedFrom").String(conversions[i].empty() ? nullptr : conversions[i].c_str()).EndObject();
        }
        json.EndArray().Key("size").Integer(static_cast<int64_t>(archive.Size())).EndObject().PrintLine(report);
        return EXIT_OK;
    }
    fprintf(report, "wrote %s: %zu entr%s, %llu bytes\n", out.c_str(), entries.size(),
            entries.size() == 1 ? "y" : "ies", static_cast<unsigned long long>(archive.Size()));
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
    return {index,   TypeCodeText(archive.GetType(index)),    archive.GetName(index),
            hasData, hasData ? EntrySize(archive, index) : 0, JudgeEntry(archive, index)};
}

// Entries read before the directory's pages behind them are let go.
const uint32_t DIRECTORY_PAGES_KEPT_ENTRIES = 1 << 14;

// Every so many entries of a pass over the directory, lets go of the pages read.
void ForgetReadDirectory(const ArchiveFile& file, uint32_t index)
{
    if (index % DIRECTORY_PAGES_KEPT_ENTRIES == 0) {
        file.ForgetDirectoryBefore(index);
    }
}

// Bytes of `list`'s rows kept between its two passes over the directory, at most.
const size_t LIST_ROWS_KEPT_BYTES = 16 << 20;
const size_t LIST_COLUMNS = 7;

// Bytes of a long JSON document kept before they are written out.
const size_t JSON_KEPT = 1 << 16;

// An entry's "name" for display and, when its bytes are not UTF-8 that JSON holds as they are,
// "nameBytes": every byte in hex, so that such a name stays told apart from one that holds the
// escape's characters. Null for a name without its NUL.
void EntryNameFields(JsonWriter& json, const char* name)
{
    json.Key("name").String(name).Key("nameBytes");
    if (name == nullptr || IsValidUtf8(name, strlen(name))) {
        json.Null();
        return;
    }
    static const char HEX_DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (const char* p = name; *p != '\0'; ++p) {
        hex += HEX_DIGITS[static_cast<unsigned char>(*p) >> 4];
        hex += HEX_DIGITS[static_cast<unsigned char>(*p) & 0x0F];
    }
    json.String(hex);
}

// The format fields of a verdict, each null when the file does not say.
void FormatFields(JsonWriter& json, const PlayVerdict& verdict)
{
    const bool known = !verdict.format.empty();
    const std::pair<const char*, uint32_t> fields[] = {{"formatTag", verdict.formatTag},
                                                       {"rate", verdict.samplingRate},
                                                       {"bits", verdict.bitsPerSample},
                                                       {"channels", verdict.channels}};
    for (const auto& field : fields) {
        json.Key(field.first);
        known ? json.Integer(field.second) : json.Null();
    }
    json.Key("format").String(known ? verdict.format.c_str() : nullptr).Key("seconds");
    verdict.seconds >= 0 ? json.Real(verdict.seconds) : json.Null();
}

// NameText(name), as a view of `name` itself when it holds only printable ASCII, as nearly every
// name does, else of `escaped`, which keeps its capacity. Its width into `width`.
std::string_view NameView(const char* name, std::string& escaped, size_t& width)
{
    const char* end = name;
    while (end != nullptr && *end >= 0x20 && *end < 0x7f && *end != '\\') {
        ++end;
    }
    if (end != nullptr && *end == '\0') {
        width = static_cast<size_t>(end - name);
        return std::string_view(name, width);
    }
    escaped = NameText(name);
    width = TextTable::Width(escaped);
    return escaped;
}

// The cells of `list`'s row for an entry: views of the entry's report and of the row's own
// buffers, which keep their capacity from entry to entry, so that a row allocates nothing.
class ListRow {
public:
    // Valid while `entry` lives and until the next call. Each cell's width goes to `widths`:
    // only the names can be other than ASCII, and their escaping sees when they are not.
    const std::string_view* Cells(const EntryReport& entry, size_t* widths)
    {
        const PlayVerdict& verdict = entry.verdict;
        cells[0] = Number(entry.index, index);
        cells[1] = NameView(entry.type.c_str(), type, widths[1]);
        cells[2] = NameView(entry.name, name, widths[2]);
        cells[3] = entry.hasData ? Number(entry.size, size) : "-";
        cells[4] = verdict.format.empty() ? std::string_view("-") : std::string_view(verdict.format);
        cells[5] = SecondsText(verdict.seconds, seconds);
        cells[6] = TivenAgentStatusName(verdict.status);
        for (const size_t ascii : ASCII_CELLS) {
            widths[ascii] = cells[ascii].size();
        }
        return cells;
    }

private:
    // The cells made of digits and words of the listing's own.
    static constexpr size_t ASCII_CELLS[] = {0, 3, 4, 5, 6};

    template <typename Integer, size_t N>
    static std::string_view Number(Integer value, char (&text)[N])
    {
        const std::to_chars_result written = std::to_chars(text, text + N, value);
        return std::string_view(text, static_cast<size_t>(written.ptr - text));
    }

    char index[16];
    char size[24];
    char seconds[SECONDS_TEXT_SIZE];
    std::string type;
    std::string name;
    std::string_view cells[LIST_COLUMNS];
};

// Rows are written to standard output this many bytes at a time.
const size_t LIST_OUTPUT_BLOCK = 1 << 16;

// Lists the entries as they are read, never keeping them: an archive's directory may be as long
// as its file. The table is fitted in a first pass over the directory and printed in a second.
int RunList(const Arguments& args)
{
    ArchiveFile file;
    if (!OpenArchive(args, args.Operands()[0], file)) {
        return EXIT_USAGE;
    }
    const std::string missing = MissingEntries(file);
    double totalSeconds = 0;
    uint32_t withoutData = 0;
    if (args.Has("json")) {
        JsonWriter json;
        json.BeginObject().Key("archive").String(file.path).Key("count").Integer(file.count);
        json.Key("entries").BeginArray();
        for (uint32_t i = 0; i < file.entriesInFile; ++i) {
            ForgetReadDirectory(file, i);
            const EntryReport entry = ReportEntry(file.archive, i);
            const PlayVerdict& verdict = entry.verdict;
            json.BeginObject().Key("index").Integer(entry.index).Key("type").String(entry.type);
            EntryNameFields(json, entry.name);
            json.Key("size");
            entry.hasData ? json.Integer(static_cast<int64_t>(entry.size)) : json.Null();
            FormatFields(json, verdict);
            json.Key("status").Integer(verdict.status).Key("statusName").String(TivenAgentStatusName(verdict.status));
            json.Key("refusal").String(verdict.refusal.empty() ? nullptr : verdict.refusal.c_str()).EndObject();
            json.Flush(stdout, JSON_KEPT);
            totalSeconds += std::max(0.0, verdict.seconds);
            withoutData += entry.hasData ? 0 : 1;
        }
        json.EndArray().Key("totalSeconds").Real(totalSeconds);
        json.Key("missing").String(missing.empty() ? nullptr : missing.c_str()).EndObject();
        json.PrintLine(stdout);
    } else {
        TextTable table({">index", "type", "name", ">size", "format", ">duration", "play"});
        // The rows of the first pass are kept for the second, their cells end to end with the
        // length of each, up to a bound: most directories are read once, and none takes more
        // memory than the bound. A row whose cells are all as wide as they are long (ASCII, as
        // nearly every row is) is not measured again when it is printed.
        std::string kept;
        std::vector<uint32_t> keptLengths;
        std::vector<char> keptMeasured;
        kept.reserve(std::min<size_t>(LIST_ROWS_KEPT_BYTES + 4096, size_t{96} * file.entriesInFile));
        keptMeasured.reserve(std::min<size_t>(LIST_ROWS_KEPT_BYTES / 32, file.entriesInFile));
        keptLengths.reserve(keptMeasured.capacity() * LIST_COLUMNS);
        uint32_t keptRows = 0;
        ListRow row;
        size_t widths[LIST_COLUMNS];
        for (uint32_t i = 0; i < file.entriesInFile; ++i) {
            ForgetReadDirectory(file, i);
            const EntryReport entry = ReportEntry(file.archive, i);
            const std::string_view* cells = row.Cells(entry, widths);
            table.FitWidths(widths, LIST_COLUMNS);
            totalSeconds += std::max(0.0, entry.verdict.seconds);
            withoutData += entry.hasData ? 0 : 1;
            if (kept.size() < LIST_ROWS_KEPT_BYTES) {
                bool measured = true;
                size_t rowBytes = 0;
                for (size_t cell = 0; cell < LIST_COLUMNS; ++cell) {
                    rowBytes += cells[cell].size();
                    keptLengths.push_back(static_cast<uint32_t>(cells[cell].size()));
                    measured = measured && widths[cell] == cells[cell].size();
                }
                // Grown once a row and the cells copied in, not appended one by one.
                size_t at = kept.size();
                kept.resize(at + rowBytes);
                for (size_t cell = 0; cell < LIST_COLUMNS; ++cell) {
                    memcpy(&kept[at], cells[cell].data(), cells[cell].size());
                    at += cells[cell].size();
                }
                keptMeasured.push_back(measured);
                ++keptRows;
            }
        }
        std::string out;
        out.reserve(LIST_OUTPUT_BLOCK + 4096);
        auto flush = [&out](bool last) {
            if (last || out.size() >= LIST_OUTPUT_BLOCK) {
                fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        };
        table.PrintHeading(stdout);
        std::string_view views[LIST_COLUMNS];
        size_t at = 0;
        const uint32_t* length = keptLengths.data();
        for (uint32_t printed = 0; printed < keptRows; ++printed) {
            for (size_t cell = 0; cell < LIST_COLUMNS; ++cell) {
                views[cell] = std::string_view(kept).substr(at, *length);
                widths[cell] = keptMeasured[printed] ? *length : TextTable::Width(views[cell]);
                at += *length++;
            }
            table.AppendRow(out, views, widths, LIST_COLUMNS);
            flush(false);
        }
        for (uint32_t i = keptRows; i < file.entriesInFile; ++i) {
            ForgetReadDirectory(file, i);
            const EntryReport entry = ReportEntry(file.archive, i);
            table.AppendRow(out, row.Cells(entry, widths), widths, LIST_COLUMNS);
            flush(false);
        }
        flush(true);
        printf("%u entr%s, %s in all\n", file.entriesInFile, file.entriesInFile == 1 ? "y" : "ies",
               SecondsText(totalSeconds).c_str());
    }
    int status = EXIT_OK;
    if (withoutData > 0) {
        // Said once per entry while there are few; a directory of thousands is summed up.
        uint32_t said = 0;
        for (uint32_t i = 0; i < file.entriesInFile && said < ENTRY_ERRORS_SHOWN; ++i) {
            if (file.archive.GetData(i) == nullptr) {
                args.Error("%s: data outside the archive", EntryLabel(file.archive, i).c_str());
                ++said;
            }
        }
        if (withoutData > said) {
            args.Error("%s: %u more entries with data outside the archive", file.path.c_str(), withoutData - said);
        }
        status = EXIT_REFUSED;
    }
    if (!missing.empty()) {
        args.Error("%s: %s", file.path.c_str(), missing.c_str());
        status = EXIT_REFUSED;
    }
    return status;
}

// Reports each problem as it is found, never keeping them: an archive's directory may be as long
// as its file.
int RunCheck(const Arguments& args)
{
    ArchiveFile file;
    if (!OpenArchive(args, args.Operands()[0], file)) {
        return EXIT_USAGE;
    }
    const bool asJson = args.Has("json");
    JsonWriter json;
    uint64_t problems = 0;
    // index -1: the archive's own; name: the entry's, null when it has none to show; status: 0
    // when the problem does not stop it playing.
    auto report = [&](int64_t index, const char* name, int32_t status, const std::string& text) {
        ++problems;
        if (asJson) {
            json.BeginObject().Key("index");
            index >= 0 ? json.Integer(index) : json.Null();
            EntryNameFields(json, name);
            json.Key("status");
            status != 0 ? json.Integer(status) : json.Null();
            json.Key("statusName").String(status != 0 ? TivenAgentStatusName(status) : nullptr);
            json.Key("problem").String(text).EndObject();
            json.Flush(stdout, JSON_KEPT);
            return;
        }
        const std::string where = index < 0 ? file.path : EntryLabel(file.archive, static_cast<uint32_t>(index));
        const bool said = status == 0 || status == STATUS_INVALID_COMMAND;
        printf("%s: %s%s%s\n", where.c_str(), said ? "" : TivenAgentStatusName(status), said ? "" : ": ", text.c_str());
    };
    if (asJson) {
        json.BeginObject().Key("archive").String(file.path).Key("count").Integer(file.count);
        json.Key("problems").BeginArray();
    }
    for (uint32_t i = 0; i < file.entriesInFile; ++i) {
        ForgetReadDirectory(file, i);
        const EntryReport entry = ReportEntry(file.archive, i);
        if (entry.name == nullptr) {
            report(i, nullptr, 0, "name not terminated within its " + std::to_string(ODA_NAME_SIZE) + " bytes");
        }
        const int32_t status = entry.verdict.status;
        if (!entry.hasData) {
            report(i, entry.name, status, "data outside the archive");
        } else if (status != STATUS_COMPLETED) {
            const bool wave = file.archive.GetType(i) == ODA_TYPE_WAVE;
            const std::string type =
                wave ? "" : "a " + NameText(entry.type.c_str()) + " entry, which the agent plays as a WAV file: ";
            report(i, entry.name, status, type + entry.verdict.refusal);
        } else if (!entry.verdict.caution.empty()) {
            // It plays, so it is no problem; but not as its file says.
            args.Warning("%s: %s", EntryLabel(file.archive, i).c_str(), entry.verdict.caution.c_str());
        }
    }
    const std::string missing = MissingEntries(file);
    if (!missing.empty()) {
        report(-1, nullptr, 0, missing);
    }
    if (asJson) {
        json.EndArray().Key("problemCount").Integer(static_cast<int64_t>(problems));
        json.Key("everyEntryPlays").Bool(problems == 0).EndObject();
        json.PrintLine(stdout);
    } else if (problems != 0) {
        printf("%s: %llu problem%s in %u entries\n", file.path.c_str(), static_cast<unsigned long long>(problems),
               problems == 1 ? "" : "s", file.count);
    } else {
        printf("%s: %u entries, every entry plays\n", file.path.c_str(), file.count);
    }
    return problems == 0 ? EXIT_OK : EXIT_REFUSED;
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

// The entries the ENTRY operands name (indices or names; each once, in the order given), or every
// entry of the directory when none is named. False, having said why, for a word that names none.
bool ChosenEntries(const Arguments& args, const ArchiveFile& file, size_t firstEntryOperand,
                   std::vector<uint32_t>& chosen)
{
    const std::vector<std::string>& operands = args.Operands();
    std::set<uint32_t> taken;
    for (size_t i = firstEntryOperand; i < operands.size(); ++i) {
        int32_t index = -1;
        std::string error;
        if (!ResolveEntry(operands[i], &file.archive, file.entriesInFile, file.path, &index, error)) {
            args.UsageError("%s", error.c_str());
            return false;
        }
        if (index < 0 || static_cast<uint32_t>(index) >= file.entriesInFile) {
            const std::string holds = file.entriesInFile == 0
                                          ? "holds no entries"
                                          : "holds entries 0 to " + std::to_string(file.entriesInFile - 1);
            args.UsageError("no entry %d: %s %s", index, file.path.c_str(), holds.c_str());
            return false;
        }
        if (taken.insert(static_cast<uint32_t>(index)).second) {
            chosen.push_back(static_cast<uint32_t>(index));
        }
    }
    return true;
}

// The file name entry `index` is written as: its own name with the extension of its type when
// that is a plain file name, else one made from its index; and one not taken by an entry before
// it in this run. Warns when it is not the entry's own.
std::string EntryFileName(const Arguments& args, const SoundArchive& archive, uint32_t index,
                          std::map<std::string, uint32_t>& written)
{
    const char* extension = ExtensionForType(archive.GetType(index));
    const char* name = archive.GetName(index);
    const bool safe = IsSafeFileName(name);
    std::string fileName = std::string(safe ? name : "entry-" + std::to_string(index)) + extension;
    if (!safe) {
        args.Warning("entry %u: name \"%s\" is not a safe file name; writing it as %s", index, NameText(name).c_str(),
                     fileName.c_str());
    }
    if (written.count(fileName) != 0) {
        const std::string taken = fileName;
        const std::string base = "entry-" + std::to_string(index);
        fileName = base + extension;
        for (uint32_t n = 2; written.count(fileName) != 0; ++n) {
            fileName = base + "-" + std::to_string(n) + extension;
        }
        args.Warning("entry %u: %s is already entry %u's; writing it as %s", index, NameText(taken.c_str()).c_str(),
                     written[taken], fileName.c_str());
    }
    return fileName;
}

// `oda extract -o FILE ARCHIVE ENTRY`: the one entry's bytes to FILE, "-" standard output.
int ExtractOneEntry(const Arguments& args, const ArchiveFile& file, uint32_t index)
{
    const std::string out = args.Value("output");
    const void* data = file.archive.GetData(index);
    if (data == nullptr) {
        args.Error("%s: data outside the archive; not extracted", EntryLabel(file.archive, index).c_str());
        return EXIT_REFUSED;
    }
    if (file.path != "-" && IsSameFile(out, file.path)) {
        args.UsageError("'%s' is the archive being read; not overwritten", out.c_str());
        return EXIT_USAGE;
    }
    // A link is followed, as the write would follow it: the file it leads to is what is kept.
    struct stat existing;
    if (!args.Has("force") && DescriptorForName(out) < 0 && stat(out.c_str(), &existing) == 0 &&
        S_ISREG(existing.st_mode)) {
        return args.UsageError("'%s' exists; not overwritten (--force overwrites it)", out.c_str());
    }
    OutputFile output;
    std::string error;
    if (!output.Open(out, error)) {
        args.Error("cannot write '%s': %s", out.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    const size_t size = EntrySize(file.archive, index);
    fwrite(data, 1, size, output.Stream());
    if (!CommitUnlessStopped(args, output, out)) {
        return EXIT_REFUSED;
    }
    if (args.Has("json")) {
        JsonWriter json;
        json.BeginObject().Key("archive").String(file.path).Key("directory").Null();
        json.Key("extracted").BeginArray().BeginObject().Key("index").Integer(index);
        EntryNameFields(json, file.archive.GetName(index));
        json.Key("file").String(out).Key("size").Integer(static_cast<int64_t>(size)).EndObject().EndArray();
        json.EndObject().PrintLine(IsSameFile(out, "-") ? stderr : stdout);
    }
    return EXIT_OK;
}

int RunExtract(const Arguments& args)
{
    CatchStopSignals();
    const bool toOneFile = args.Has("output");
    if (toOneFile && args.Operands().size() != 2) {
        return args.UsageError("-o writes one entry: give the archive and one ENTRY");
    }
    if (toOneFile && args.Value("output").empty()) {
        return args.UsageError("-o needs a file name ('-' for standard output)");
    }
    if (!toOneFile && args.Operands().size() < 2) {
        return args.UsageError("give the archive and the directory to extract into (or -o FILE and one ENTRY)");
    }
    if (!toOneFile && args.Operands()[1] == "-") {
        return args.UsageError("'-' is no directory to extract into: '-o - ENTRY' writes one entry to standard output");
    }
    ArchiveFile file;
    if (!OpenArchive(args, args.Operands()[0], file)) {
        return EXIT_USAGE;
    }
    std::vector<uint32_t> chosen;
    if (!ChosenEntries(args, file, toOneFile ? 1 : 2, chosen)) {
        return EXIT_USAGE;
    }
    if (toOneFile) {
        return ExtractOneEntry(args, file, chosen[0]);
    }
    const std::string missing = MissingEntries(file);
    const bool every = chosen.empty();
    if (every && !missing.empty()) {
        // A header that declares more than the file holds says the directory is not to be trusted:
        // what it does hold is extracted only by name, never by the million.
        args.Error("%s: %s; nothing extracted (name the ENTRY arguments to extract from what it holds)",
                   file.path.c_str(), missing.c_str());
        return EXIT_REFUSED;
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
    const bool asJson = args.Has("json");
    JsonWriter json;
    if (asJson) {
        json.BeginObject().Key("archive").String(file.path).Key("directory").String(dir).Key("extracted").BeginArray();
    }
    int status = EXIT_OK;
    std::map<std::string, uint32_t> written;  // file name -> entry, so no entry overwrites another
    const uint32_t count = every ? file.entriesInFile : static_cast<uint32_t>(chosen.size());
    for (uint32_t n = 0; n < count && StopSignal() == 0; ++n) {
        const uint32_t i = every ? n : chosen[n];
        const void* data = archive.GetData(i);
        if (data == nullptr) {
            args.Error("%s: data outside the archive; not extracted", EntryLabel(archive, i).c_str());
            status = EXIT_REFUSED;
            continue;
        }
        const std::string fileName = EntryFileName(args, archive, i, written);
        // A safe name may still hold bytes a terminal acts on: it is shown escaped.
        const std::string path = (std::filesystem::path(dir) / NameText(fileName.c_str())).string();
        struct stat target;
        if (sourceIsFile && fstatat(dirFd, fileName.c_str(), &target, 0) == 0 && target.st_dev == source.st_dev &&
            target.st_ino == source.st_ino) {
            args.Error("entry %u: %s is the archive being read; not overwritten", i, path.c_str());
            status = EXIT_REFUSED;
            continue;
        }
        const size_t size = EntrySize(archive, i);
        if (!WriteFileInDirectory(dirFd, fileName, static_cast<const uint8_t*>(data), size, force)) {
            struct stat existing;
            const bool folder =
                fstatat(dirFd, fileName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode);
            if (folder) {
                // --force replaces files, never a folder and what it holds.
                args.Error("entry %u: %s is a folder; not overwritten", i, path.c_str());
            } else if (errno == EEXIST) {
                args.Error("entry %u: %s exists; not overwritten (--force overwrites it)", i, path.c_str());
            } else {
                args.Error("entry %u: cannot write %s: %s", i, path.c_str(), strerror(errno));
            }
            status = EXIT_REFUSED;
            continue;
        }
        written[fileName] = i;
        if (asJson) {
            json.BeginObject().Key("index").Integer(i);
            EntryNameFields(json, archive.GetName(i));
            json.Key("file").String(path).Key("size").Integer(static_cast<int64_t>(size)).EndObject();
            json.Flush(stdout, JSON_KEPT);
        } else {
            printf("entry %u: %s\n", i, path.c_str());
        }
    }
    close(dirFd);
    if (asJson) {
        json.EndArray().EndObject().PrintLine(stdout);
    }
    if (StopSignal() != 0) {
        args.Error("stopped by %s; the entries extracted until then are kept", StopSignalName(StopSignal()));
        return EXIT_REFUSED;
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
                     "archive cannot be written, with 2 when a FILE cannot be read or OUT.oda cannot be made.\n\n"
                     "With --json, one JSON object: \"archive\" (OUT.oda), \"entries\" (an array of {\"index\",\n"
                     "\"file\" (the FILE), \"name\", \"type\", \"size\", \"convertedFrom\" (what the file was; null\n"
                     "when packed as it was)}) and \"size\" (of the archive); on standard error when the archive\n"
                     "goes to standard output. With --json, every command says its errors, warnings and closing\n"
                     "notes as one JSON object on standard error at its end: {\"command\", \"exitStatus\",\n"
                     "\"errors\", \"warnings\", \"notes\"}.",
                     {
                         {"convert", nullptr,
                          "convert each file the agent does not play, of any format libsndfile reads"},
                         {"format", "16k16|8k8", "what --convert makes: 16k16 (16000 Hz 16-bit, the default) or 8k8"},
                         {"force", nullptr,
                          "replace OUT.oda even when it is not an ODA archive, and write it under a name that says "
                          "another format"},
                         {"json", nullptr, "say what was written as one JSON object instead of the lines"},
                         {"quality", "best|medium|fast",
                          "libsoxr's recipe --convert resamples with: best (very high quality, 28-bit precision), "
                          "medium (high quality, 20-bit, the default, as sox's own) or fast (low quality, 16-bit)"},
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
                     "is a WAV file, and the status the agent answers a play command for its index with, then how\n"
                     "many entries there are and how long their sounds last in all. The agent plays every entry as\n"
                     "a WAV file, whatever its type: a MIDI entry answers STATUS_INVALID_WAV. FILE.oda \"-\" reads\n"
                     "the archive from standard input. Exits with 1 when part of the archive cannot be read:\n"
                     "entries whose data lie outside it, or a directory that runs past its end.\n\n"
                     "With --json, one JSON object: \"archive\" (the path), \"count\" (entries the header declares),\n"
                     "\"entries\" (an array of {\"index\", \"type\", \"name\" (null when not terminated), "
                     "\"nameBytes\"\n"
                     "(the name's bytes in hex when they are not UTF-8, else null), \"size\" (null when the data lie\n"
                     "outside the archive), \"formatTag\", \"rate\" (Hz), \"bits\", \"channels\" (each null when the\n"
                     "file does not say), \"format\" (the same in words), \"seconds\" (null when unknown), "
                     "\"status\",\n"
                     "\"statusName\", \"refusal\" (why it does not play; null when it does)}), \"totalSeconds\" (of\n"
                     "the entries' known lengths) and \"missing\" (which entries lie past the end of the file; null\n"
                     "when none). A name shows valid UTF-8 as it is and every other byte as the text \\xNN.",
                     {
                         {"json", nullptr, "print one JSON object instead of the table"},
                         {"names", nullptr, "print only the entries' names, one a line, for scripts and completion", 0,
                          PrintEntryNames},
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
                     "A WAV entry cut short (its \"data\" chunk runs past it) plays, and is warned of.\n"
                     "Exits with 0 when there is none, so that every entry plays, and with 1 otherwise.\n\n"
                     "With --json, one JSON object: \"archive\" (the path), \"count\" (entries the header declares),\n"
                     "\"problems\" (an array of {\"index\" (null for the archive as a whole), \"name\", \"nameBytes\"\n"
                     "(as in list), \"status\" (what playing the entry gives; null when the problem does not change\n"
                     "it), \"statusName\", \"problem\"}), \"problemCount\" and \"everyEntryPlays\".",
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
                     "write entries of an archive to files, or one entry to a file",
                     RunExtract,
                     "FILE.oda DIR [ENTRY...]",
                     "Writes each entry of FILE.oda, or the ENTRY ones (an index, or a name for the first entry of\n"
                     "that name), to a file in DIR (made when missing), named after the entry with .wav for a WAVE\n"
                     "entry, .mid for MIDI and .bin for any other type. A name that is not a plain file name\n"
                     "(empty, \".\", with \"/\", \"..\" or control characters) is replaced by one made from the\n"
                     "entry's index, as in entry-3.wav, with a warning. Nothing is written outside DIR, the archive\n"
                     "being read is never written over, and no existing file is overwritten without --force. Each\n"
                     "file is written under a temporary name and renamed into place, so an old file is replaced\n"
                     "whole or kept as it was, whatever stops the extraction. A directory that runs past the end\n"
                     "of the archive is extracted only from the entries named. \"-o FILE FILE.oda ENTRY\" writes the "
                     "one ENTRY\n"
                     "to FILE instead, with no DIR (\"-\": standard output). Exits with 1 when an entry is not\n"
                     "extracted: its data lie outside the archive, or its file exists or cannot be written.\n\n"
                     "With --json, one JSON object: \"archive\", \"directory\" (null with -o), \"extracted\" (an\n"
                     "array of {\"index\", \"name\", \"nameBytes\" (as in list), \"file\", \"size\"}); on standard\n"
                     "error when the entry goes to standard output.",
                     {
                         {"force", nullptr, "replace files that exist already"},
                         {"json", nullptr, "print one JSON object instead of the lines"},
                         {"output", "FILE", "write the one ENTRY to FILE (\"-\": standard output) instead of a folder",
                          'o'},
                     },
                     2,
                     ANY_NUMBER_OF_OPERANDS},
                    {
                        {"write every entry of the demo archive into the folder sounds",
                         "quavertell oda extract demo.oda sounds"},
                        {"write the entry named chime to standard output",
                         "quavertell oda extract -o - demo.oda chime > chime.wav"},
                    }),
            }),
        {
            {"list the demo archive's entries", "quavertell oda list demo.oda"},
            {"see the options of pack", "quavertell help oda pack"},
        });
}

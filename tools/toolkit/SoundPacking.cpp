// Deciding what each packed file becomes, and converting the ones the agent does not play.
#include "tools/toolkit/SoundPacking.h"

#include <algorithm>
#include <filesystem>

#include "agent/TivenAgentRecords.h"
#include "sounddata/SoundArchive.h"
#include "sounddata/WavSound.h"
#include "tools/toolkit/FileKind.h"
#include "tools/toolkit/PlayCheck.h"
#include "tools/toolkit/WavWriter.h"

namespace {

const uint32_t MIDI_ID_HEADER = FourCC('M', 'T', 'h', 'd');  // a standard MIDI file's first chunk

// The length is checked first because ReadLE32 takes four bytes: a file too short to hold the code
// at `offset` simply doesn't match.
bool BeginsWith(const std::vector<uint8_t>& bytes, size_t offset, uint32_t code)
{
    return bytes.size() >= offset + 4 && ReadLE32(bytes.data() + offset) == code;
}

// Samples of a conversion judged by the agent's reader: enough for its first pieces.
const size_t JUDGED_SAMPLE_BYTES = 1 << 16;

// Keeps `bytes` as the entry's data: in the archive being written, or in the entry.
bool Keep(uint32_t type, std::vector<uint8_t>& bytes, const PackOptions& options, PackedFile& packed,
          std::string& refusal)
{
    packed.entry.type = type;
    if (options.archive == nullptr) {
        packed.entry.data = std::move(bytes);
        return true;
    }
    // BeginEntry takes the name from `packed`, so it must be set before Keep is called.
    return options.archive->BeginEntry(type, packed.entry.name, refusal) &&
           options.archive->Append(bytes.data(), bytes.size(), refusal);
}

// Streams the samples through a sink behind a blank header, fills the header in once their size is
// known, and has the agent's reader judge the result before the entry counts as made.
bool Convert(std::vector<uint8_t>& bytes, const PackOptions& options, PackedFile& packed, std::string& refusal)
{
    OdaFileWriter* archive = options.archive;
    std::vector<uint8_t>& data = packed.entry.data;
    // The WAV header takes its place before the samples once their size is known.
    data.assign(WAV_CANONICAL_HEADER_SIZE, 0);
    if (archive != nullptr && !(archive->BeginEntry(ODA_TYPE_WAVE, packed.entry.name, refusal) &&
                                archive->Append(data.data(), data.size(), refusal))) {
        return false;
    }
    const SampleSink sink = [&](const uint8_t* samples, size_t size, std::string& error) {
        // In the archive, only the first samples are kept, for the judgement below.
        const size_t most = WAV_CANONICAL_HEADER_SIZE + JUDGED_SAMPLE_BYTES;
        // With 60000 sample bytes already kept, a piece of 10000 adds only 5536, making 65536;
        // later pieces add none. The inner min keeps the unsigned subtraction from wrapping.
        const size_t kept = archive == nullptr ? size : std::min(size, most - std::min(data.size(), most));
        data.insert(data.end(), samples, samples + kept);
        return archive == nullptr || archive->Append(samples, size, error);
    };
    const uint64_t room = archive != nullptr ? archive->Room() : ODA_MAX_ARCHIVE_SIZE - WAV_CANONICAL_HEADER_SIZE;
    ConvertedSound converted;
    if (!ConvertSamples(bytes, options.conversion, room, sink, converted, refusal)) {
        return false;
    }
    const SpeakerFormat& target = PlayableSpeakerFormat(options.conversion.format);
    const std::vector<uint8_t> header =
        WavHeader(target.samplingRate, 1, target.bitsPerSample, converted.dataBytes, false);
    std::copy(header.begin(), header.end(), data.begin());
    // Judged as the agent would read it: in the archive, from a file of the samples kept.
    std::vector<uint8_t> judged;
    // The copy's header declares only the samples kept. The real header gives the full size, which
    // would not match this shortened data.
    if (archive != nullptr) {
        judged = data;
        const std::vector<uint8_t> keptHeader =
            WavHeader(target.samplingRate, 1, target.bitsPerSample, data.size() - WAV_CANONICAL_HEADER_SIZE, false);
        std::copy(keptHeader.begin(), keptHeader.end(), judged.begin());
    }
    const std::vector<uint8_t>& file = archive != nullptr ? judged : data;
    const PlayVerdict verdict = JudgeSound(file.data(), static_cast<uint32_t>(file.size()));
    if (verdict.status != STATUS_COMPLETED) {
        refusal = "converted from " + converted.source + ", it is still refused: " + verdict.refusal;
        return false;
    }
    const uint8_t pad = 0;  // RIFF's, after samples of an odd size
    if (archive != nullptr) {
        // The header replaces the zeros appended first. The pad byte follows the samples but isn't
        // counted in the data size given to WavHeader: 5 bytes of samples are declared as 5 and
        // take up 6.
        if (!archive->Rewrite(0, header.data(), header.size(), refusal) ||
            ((converted.dataBytes & 1) != 0 && !archive->Append(&pad, 1, refusal))) {
            return false;
        }
        // What is left here is only the part kept for judging, not the entry's data.
        data.clear();
    } else if ((converted.dataBytes & 1) != 0) {
        data.push_back(pad);
    }
    packed.entry.type = ODA_TYPE_WAVE;
    packed.conversion = converted.source + " to " + verdict.format;
    return true;
}

}  // namespace

// Only the last extension goes: "a/song.tar.gz" gives "song.tar". Files of one base name in
// different directories get the same entry name.
std::string EntryNameForPath(const std::string& path) { return std::filesystem::path(path).stem().string(); }

bool MakeEntry(const std::string& name, std::vector<uint8_t> bytes, const PackOptions& options, PackedFile& packed,
               std::string& refusal)
{
    // A name of exactly ODA_NAME_SIZE bytes is refused too, as one byte is left for the
    // terminating NUL.
    if (name.size() >= ODA_NAME_SIZE) {
        refusal = "its entry name \"" + name + "\" is longer than " + std::to_string(ODA_NAME_SIZE - 1) + " bytes";
        return false;
    }
    if (name.find('\0') != std::string::npos) {
        refusal = "its entry name holds a NUL byte, where the archive's copy of it would end";
        return false;
    }
    if (bytes.size() > ODA_MAX_ARCHIVE_SIZE) {
        refusal = "it is larger than an archive can hold";
        return false;
    }
    // Clears what an earlier file left in `packed`; the refusals above leave it untouched.
    packed = PackedFile();
    packed.entry.name = name;

    // MIDI data is kept unjudged, and is never converted even with options.convert.
    if (BeginsWith(bytes, 0, MIDI_ID_HEADER)) {
        return Keep(ODA_TYPE_MIDI, bytes, options, packed, refusal);
    }
    if (BeginsWith(bytes, 0, WAV_ID_RIFF) && BeginsWith(bytes, WAV_FORM_OFFSET, WAV_ID_WAVE)) {
        const PlayVerdict verdict = JudgeSound(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // A WAV file the agent plays is packed unchanged even with options.convert, so only
        // refused ones go through conversion.
        if (verdict.status == STATUS_COMPLETED) {
            packed.caution = verdict.caution;
            return Keep(ODA_TYPE_WAVE, bytes, options, packed, refusal);
        }
        if (!options.convert) {
            refusal = verdict.refusal + " (--convert converts it)";
            return false;
        }
        return Convert(bytes, options, packed, refusal);
    }
    if (!options.convert) {
        // Say what it is when its first bytes tell.
        const FileKind kind = SniffFileKind(bytes.data(), bytes.size());
        if (kind == FILE_KIND_MP3 || kind == FILE_KIND_OGG || kind == FILE_KIND_FLAC) {
            refusal = std::string(FileKindName(kind)) + ", not a WAV file the agent plays (--convert converts it)";
        } else if (kind == FILE_KIND_ODA) {
            refusal = "an ODA archive itself, not a sound to pack ('quavertell oda extract' takes its sounds out)";
        } else if (bytes.empty()) {
            refusal = "it is empty";
        } else {
            refusal =
                "not a WAV file (RIFF WAVE) or MIDI data (MThd) (--convert converts audio files of other formats)";
        }
        return false;
    }
    return Convert(bytes, options, packed, refusal);
}

// Compares whole names, case included, from the front: for "a", "b", "a", the name "a" gives 0.
int64_t EarlierEntryNamed(const std::vector<OdaEntry>& entries, const std::string& name)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) return static_cast<int64_t>(i);
    }
    return -1;
}

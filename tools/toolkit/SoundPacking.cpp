// Deciding what each packed file becomes, and converting the ones the agent does not play.
#include "tools/toolkit/SoundPacking.h"

#include <filesystem>

#include "agent/TivenAgentRecords.h"
#include "sounddata/SoundArchive.h"
#include "sounddata/WavSound.h"
#include "tools/toolkit/FileKind.h"
#include "tools/toolkit/PlayCheck.h"

namespace {

const uint32_t MIDI_ID_HEADER = FourCC('M', 'T', 'h', 'd');  // a standard MIDI file's first chunk

bool BeginsWith(const std::vector<uint8_t>& bytes, size_t offset, uint32_t code)
{
    return bytes.size() >= offset + 4 && ReadLE32(bytes.data() + offset) == code;
}

bool Convert(std::vector<uint8_t>& bytes, const PackOptions& options, PackedFile& packed, std::string& refusal)
{
    ConvertedSound converted;
    if (!ConvertToPlayable(bytes, options.conversion, converted, refusal)) {
        return false;
    }
    const PlayVerdict verdict = JudgeSound(converted.wav.data(), static_cast<uint32_t>(converted.wav.size()));
    if (verdict.status != STATUS_COMPLETED) {
        refusal = "converted from " + converted.source + ", it is still refused: " + verdict.refusal;
        return false;
    }
    packed.entry.type = ODA_TYPE_WAVE;
    packed.entry.data = std::move(converted.wav);
    packed.conversion = converted.source + " to " + verdict.format;
    return true;
}

}  // namespace

std::string EntryNameForPath(const std::string& path) { return std::filesystem::path(path).stem().string(); }

bool MakeEntry(const std::string& name, std::vector<uint8_t> bytes, const PackOptions& options, PackedFile& packed,
               std::string& refusal)
{
    if (name.size() >= ODA_NAME_SIZE) {
        refusal = "its entry name \"" + name + "\" is longer than " + std::to_string(ODA_NAME_SIZE - 1) + " bytes";
        return false;
    }
    if (bytes.size() > ODA_MAX_ARCHIVE_SIZE) {
        refusal = "it is larger than an archive can hold";
        return false;
    }
    packed = PackedFile();
    packed.entry.name = name;

    if (BeginsWith(bytes, 0, MIDI_ID_HEADER)) {
        packed.entry.type = ODA_TYPE_MIDI;
        packed.entry.data = std::move(bytes);
        return true;
    }
    if (BeginsWith(bytes, 0, WAV_ID_RIFF) && BeginsWith(bytes, WAV_FORM_OFFSET, WAV_ID_WAVE)) {
        const PlayVerdict verdict = JudgeSound(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (verdict.status == STATUS_COMPLETED) {
            packed.entry.type = ODA_TYPE_WAVE;
            packed.entry.data = std::move(bytes);
            return true;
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
        } else {
            refusal = "not a WAV file (RIFF WAVE) or MIDI data (MThd) (--convert converts audio files of other formats)";
        }
        return false;
    }
    return Convert(bytes, options, packed, refusal);
}

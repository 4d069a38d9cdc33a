// Dry runs of the agent's WAV reader, and the reasons for a refusal in words.
#include "tools/toolkit/PlayCheck.h"

#include <vector>

#include "agent/SoundBuffer.h"
#include "agent/TivenAgentRecords.h"
#include "platform/OPENR.h"
#include "platform/OSoundVectorData.h"
#include "sounddata/LittleEndian.h"
#include "sounddata/WavSound.h"
#include "tools/toolkit/SoundFormatText.h"

namespace {

const SpeakerFormat& LOW = SPEAKER_FORMAT_8K_8BIT;

// From here on a "data" chunk's size is what writers put in a WAV whose length they could not
// know (sox 0x7FFFF000, others 0xFFFFFFFF), not a length.
const uint32_t STREAMED_DATA_SIZE = 0x7FFFF000;
const SpeakerFormat& HIGH = SPEAKER_FORMAT_16K_16BIT;

std::string Hz(uint32_t rate) { return std::to_string(rate) + " Hz"; }

std::string Bits(uint32_t bits) { return std::to_string(bits) + "-bit"; }

// Said after each refusal of a format.
std::string WhatTheAgentPlays()
{
    return "; the agent plays mono PCM at " + Hz(LOW.samplingRate) + " " + Bits(LOW.bitsPerSample) + " or " +
           Hz(HIGH.samplingRate) + " " + Bits(HIGH.bitsPerSample);
}

std::string AtByte(uint32_t offset) { return " at byte " + std::to_string(offset); }

// Files written with a pad byte after each chunk of odd size, as the RIFF form has it: the
// agent's reader does not skip one, and so walks past the "data" chunk. The offset of the first
// such chunk when a walk that skips pad bytes finds "data" before `walkEnd`, else -1.
int64_t PaddedChunkBeforeData(const uint8_t* bytes, uint64_t walkEnd)
{
    int64_t firstOdd = -1;
    for (uint64_t position = WAV_FIRST_CHUNK; position + WAV_CHUNK_HEADER_SIZE <= walkEnd;) {
        if (ReadLE32(bytes + position) == WAV_ID_DATA) return firstOdd;
        const uint32_t size = ReadLE32(bytes + position + 4);
        if (size % 2 != 0 && firstOdd < 0) firstOdd = static_cast<int64_t>(position);
        position += WAV_CHUNK_HEADER_SIZE + static_cast<uint64_t>(size) + size % 2;
    }
    return -1;
}

// Why the agent's reader refused the file or found no sound in it, in words, from what its Load
// reported: the cause, where in the file, and the value it refused.
std::string Refusal(const WavDiagnostic& why, const uint8_t* bytes)
{
    const std::string chunk = ", in the \"fmt \" chunk" + AtByte(why.offset);
    switch (static_cast<WavCause>(why.cause)) {
        case WAV_CAUSE_NO_RIFF:
            return "not a WAV file (it does not begin with \"RIFF\")";
        case WAV_CAUSE_NO_WAVE:
            return "not a WAV file (a RIFF file, but not of form \"WAVE\")";
        case WAV_CAUSE_FORMAT_TAG:
            return "format tag " + std::to_string(why.value) + ", not " + std::to_string(WAV_FORMAT_PCM) + " (PCM)" +
                   chunk + WhatTheAgentPlays();
        case WAV_CAUSE_FORMAT_SHORT:
            return "its \"fmt \" chunk" + AtByte(why.offset) + " is cut short: the file ends " +
                   std::to_string(why.value) + " bytes into the " + std::to_string(WAV_FMT_SIZE) +
                   " that the agent reads";
        case WAV_CAUSE_FORMAT_MISSING:
            return "no \"fmt \" chunk before the \"data\" chunk" + AtByte(why.offset);
        case WAV_CAUSE_CHANNELS:
            return std::to_string(why.value) + " channels, not mono" + chunk + WhatTheAgentPlays();
        case WAV_CAUSE_RATE:
            return Hz(why.value) + ", not " + std::to_string(LOW.samplingRate) + " or " + Hz(HIGH.samplingRate) +
                   chunk + WhatTheAgentPlays();
        case WAV_CAUSE_BITS: {
            // The rate passed, so its low 16 bits are one of the two: the rate the agent would use.
            const SpeakerFormat& atRate = static_cast<uint16_t>(why.samplingRate) == LOW.samplingRate ? LOW : HIGH;
            return Bits(why.value) + " at " + Hz(atRate.samplingRate) + ", not " + Bits(atRate.bitsPerSample) + chunk +
                   WhatTheAgentPlays();
        }
        case WAV_CAUSE_NO_DATA: {
            const int64_t padded = PaddedChunkBeforeData(bytes, why.offset);
            if (padded >= 0) {
                return "no sound: the chunk" + AtByte(static_cast<uint32_t>(padded)) +
                       " has an odd size and a pad byte after it, which the agent does not skip, so it never "
                       "reaches the \"data\" chunk";
            }
            return "no sound (no \"data\" chunk with samples before the chunks end" + AtByte(why.offset) + ")";
        }
        case WAV_CAUSE_EMPTY_DATA:
            return "no sound (the \"data\" chunk" + AtByte(why.offset) + " is empty)";
        case WAV_CAUSE_SOUND:
            break;
    }
    // The sound is there, yet its first piece could not be made.
    return "its pieces do not fit the agent's sound buffers";
}

void SetFormat(PlayVerdict& verdict, uint16_t formatTag, uint16_t channels, uint32_t samplingRate,
               uint16_t bitsPerSample)
{
    verdict.format = DescribePcm(formatTag, channels, samplingRate, bitsPerSample);
    verdict.formatTag = formatTag;
    verdict.channels = channels;
    verdict.samplingRate = samplingRate;
    verdict.bitsPerSample = bitsPerSample;
}

}  // namespace

PlayVerdict JudgeSound(const void* file, uint32_t size)
{
    WavSound sound;
    WavDiagnostic why;
    sound.Load(file, size, &why);
    const uint32_t soundBytes = sound.BytesLeft();

    std::vector<uint32_t> storage((SoundVectorDataSize(1, SOUND_BUFFER_SIZE) + 3) / 4);
    OSoundVectorData* record = reinterpret_cast<OSoundVectorData*>(storage.data());
    record->numBlocks = 1;
    record->info[0].dataOffset = SoundVectorDataSize(1, 0);
    record->info[0].maxDataSize = SOUND_BUFFER_SIZE;
    const WavStatus copied = sound.CopyUnit(record);

    PlayVerdict verdict;
    const OSoundInfo& info = sound.Info();
    if (copied == WAV_OK) {
        verdict.status = STATUS_COMPLETED;
        SetFormat(verdict, info.format, info.channels, info.samplingRate, info.bitsPerSample);
        verdict.seconds = SoundSeconds(soundBytes, info.channels, info.samplingRate, info.bitsPerSample);
        // The reader plays the samples that are there; a file cut short (a copy or a download
        // that stopped) is said, since its end is missing. A WAV written to a pipe could not go
        // back for its sizes and declares the largest instead: its end is all there.
        const uint32_t declared = ReadLE32(static_cast<const uint8_t*>(file) + why.offset + 4);
        if (declared > soundBytes && declared < STREAMED_DATA_SIZE) {
            verdict.caution = "its \"data\" chunk" + AtByte(why.offset) + " declares " + std::to_string(declared) +
                              " bytes of sound, but the file ends after " + std::to_string(soundBytes) +
                              ": it plays cut short, " + SecondsText(verdict.seconds) + " of " +
                              SecondsText(SoundSeconds(declared, info.channels, info.samplingRate, info.bitsPerSample));
        }
        return verdict;
    }
    verdict.status = STATUS_INVALID_WAV;
    verdict.refusal = Refusal(why, static_cast<const uint8_t*>(file));
    // A refused file is described as it declares itself: by the "fmt " chunk that was refused, or
    // the one read last. A chunk cut short has no fields to show.
    if (why.formatRead && why.cause != WAV_CAUSE_FORMAT_SHORT) {
        SetFormat(verdict, why.formatTag, why.channels, why.samplingRate, why.bitsPerSample);
    }
    if (why.cause == WAV_CAUSE_EMPTY_DATA) {
        verdict.seconds = 0;
    }
    return verdict;
}

PlayVerdict JudgeEntry(const SoundArchive& archive, uint32_t index)
{
    const void* data = archive.GetData(index);
    if (data == nullptr) {
        PlayVerdict verdict;
        verdict.status = STATUS_INVALID_COMMAND;
        verdict.refusal = "the archive holds no data for it";
        return verdict;
    }
    return JudgeSound(data, static_cast<uint32_t>(archive.GetSize(index)));
}

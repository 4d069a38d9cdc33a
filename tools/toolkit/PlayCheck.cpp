// Dry runs of the agent's WAV reader, and the reasons for a refusal in words.
#include "tools/toolkit/PlayCheck.h"

#include <vector>

#include "tools/toolkit/AgentStatus.h"
#include "platform/OSoundVectorData.h"
#include "agent/SoundBuffer.h"
#include "tools/toolkit/WavLayout.h"
#include "sounddata/WavSound.h"

namespace {

const char* const WHAT_THE_AGENT_PLAYS = "; the agent plays mono PCM at 8000 Hz 8-bit or 16000 Hz 16-bit";

std::string Refusal(WavStatus status, const OSoundInfo& info, const WavLayout& layout)
{
    switch (status) {
    case WAV_NO_RIFF:
        return "not a WAV file (it does not begin with \"RIFF\")";
    case WAV_NO_WAVE:
        return "not a WAV file (a RIFF file, but not of form \"WAVE\")";
    case WAV_BAD_FORMAT:
        if (!layout.formatFound) {
            return "no \"fmt \" chunk before the \"data\" chunk";
        }
        if (!layout.formatComplete) {
            return "its \"fmt \" chunk is cut short";
        }
        return "format tag " + std::to_string(info.format) + ", not 1 (PCM)" + WHAT_THE_AGENT_PLAYS;
    case WAV_BAD_CHANNELS:
        return std::to_string(info.channels) + " channels, not mono" + WHAT_THE_AGENT_PLAYS;
    case WAV_BAD_RATE:
        // The reader keeps only the low 16 bits of the rate; the file's own field has them all.
        return std::to_string(layout.sampleRate) + " Hz, not 8000 or 16000 Hz" + WHAT_THE_AGENT_PLAYS;
    case WAV_BAD_BITS:
        return std::to_string(info.bitsPerSample) + "-bit at " + std::to_string(info.samplingRate) +
               " Hz, not " + (info.samplingRate == 8000 ? "8" : "16") + "-bit" + WHAT_THE_AGENT_PLAYS;
    case WAV_END_OF_DATA:
        return "no sound (no \"data\" chunk, or an empty one)";
    case WAV_BUFFER_TOO_SMALL:
        return "its pieces do not fit the agent's sound buffers";
    default:
        return "refused by the WAV reader with status " + std::to_string(status);
    }
}

}  // namespace

PlayVerdict JudgeSound(const void* file, uint32_t size)
{
    WavSound sound;
    const WavStatus loaded = sound.Load(file, size);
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
        verdict.format = DescribePcm(info.format, info.channels, info.samplingRate, info.bitsPerSample);
        verdict.seconds = SoundSeconds(soundBytes, info.channels, info.samplingRate, info.bitsPerSample);
        return verdict;
    }
    const WavLayout layout = ReadWavLayout(static_cast<const uint8_t*>(file), size);
    verdict.status = STATUS_INVALID_WAV;
    verdict.refusal = Refusal(loaded != WAV_OK ? loaded : copied, info, layout);
    verdict.format = DescribeFormat(layout);
    if (layout.formatComplete && layout.dataFound) {
        verdict.seconds = SoundSeconds(layout.dataBytes, layout.channels, layout.sampleRate, layout.bitsPerSample);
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

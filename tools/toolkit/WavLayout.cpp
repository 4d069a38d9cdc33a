// Reading a WAV file's format and data size, every bound checked before the read.
#include "tools/toolkit/WavLayout.h"

#include <string.h>

#include "sounddata/LittleEndian.h"

namespace {

const uint32_t WAV_FORM_OFFSET = 8;
const uint32_t WAV_FIRST_CHUNK = 12;
const uint32_t WAV_CHUNK_HEADER_SIZE = 8;
const uint32_t WAV_FMT_FIELDS_SIZE = 16;
const uint16_t WAV_FORMAT_PCM = 1;

// The agent's rule for a "fmt " chunk: PCM, mono, and 8 bits at 8000 Hz or 16 at 16000 Hz (of the
// rate it keeps the low 16 bits).
bool IsPlayableFormat(const WavLayout& layout)
{
    const uint16_t rate = static_cast<uint16_t>(layout.sampleRate);
    return layout.formatTag == WAV_FORMAT_PCM && layout.channels == 1 &&
           ((rate == 8000 && layout.bitsPerSample == 8) || (rate == 16000 && layout.bitsPerSample == 16));
}

bool HasTag(const uint8_t* p, const char* tag)
{
    return memcmp(p, tag, 4) == 0;
}

}  // namespace

WavLayout ReadWavLayout(const uint8_t* file, size_t size)
{
    WavLayout layout;
    if (size < WAV_FIRST_CHUNK || !HasTag(file, "RIFF") || !HasTag(file + WAV_FORM_OFFSET, "WAVE")) {
        return layout;
    }
    layout.riffWave = true;

    // 64-bit offsets: no declared size can wrap a bound around.
    uint64_t walkEnd = WAV_FORM_OFFSET + static_cast<uint64_t>(ReadLE32(file + 4));
    if (walkEnd > size) {
        walkEnd = size;
    }
    uint64_t position = WAV_FIRST_CHUNK;
    while (walkEnd > position + WAV_CHUNK_HEADER_SIZE) {
        const uint8_t* chunk = file + position;
        const uint64_t body = position + WAV_CHUNK_HEADER_SIZE;
        const uint64_t bodyEnd = body + ReadLE32(chunk + 4);
        if (HasTag(chunk, "fmt ")) {
            // The agent reads every "fmt " chunk before the "data" chunk, the later replacing the
            // earlier, and stops at the first it refuses: describe the one it read last.
            layout.formatFound = true;
            layout.formatComplete = body + WAV_FMT_FIELDS_SIZE <= size;
            if (!layout.formatComplete) {
                break;
            }
            layout.formatTag = ReadLE16(file + body);
            layout.channels = ReadLE16(file + body + 2);
            layout.sampleRate = ReadLE32(file + body + 4);
            layout.bitsPerSample = ReadLE16(file + body + 14);
            if (!IsPlayableFormat(layout)) {
                break;
            }
        } else if (HasTag(chunk, "data")) {
            layout.dataFound = true;
            layout.dataBytes = static_cast<uint32_t>((bodyEnd < size ? bodyEnd : size) - body);
            break;
        }
        position = bodyEnd;
    }
    return layout;
}

std::string DescribeChannels(uint16_t channels)
{
    if (channels == 1) {
        return "mono";
    }
    return channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

std::string DescribePcm(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    std::string text = std::to_string(sampleRate) + " Hz " + std::to_string(bitsPerSample) + "-bit " +
                       DescribeChannels(channels);
    if (formatTag != WAV_FORMAT_PCM) {
        text += ", format tag " + std::to_string(formatTag);
    }
    return text;
}

std::string DescribeFormat(const WavLayout& layout)
{
    if (!layout.formatComplete) {
        return "";
    }
    return DescribePcm(layout.formatTag, layout.channels, layout.sampleRate, layout.bitsPerSample);
}

double SoundSeconds(uint32_t dataBytes, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    const double bytesPerSecond = static_cast<double>(sampleRate) * channels * (bitsPerSample / 8);
    return bytesPerSecond > 0 ? dataBytes / bytesPerSecond : -1.0;
}

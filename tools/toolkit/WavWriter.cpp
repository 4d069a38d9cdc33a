// Canonical PCM WAV files, built byte by byte so the output is the same on every host.
#include "tools/toolkit/WavWriter.h"

#include "sounddata/WavSound.h"
#include "tools/toolkit/LittleEndianStore.h"

std::vector<uint8_t> FormatBody(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    std::vector<uint8_t> body;
    body.reserve(WAV_FMT_SIZE);
    AppendLE16(body, formatTag);
    AppendLE16(body, channels);
    AppendLE32(body, sampleRate);
    AppendLE32(body, sampleRate * blockAlign);
    AppendLE16(body, blockAlign);
    AppendLE16(body, bitsPerSample);
    return body;
}

std::vector<uint8_t> MakeWav(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, const uint8_t* samples,
                             size_t bytes)
{
    const uint32_t dataSize = static_cast<uint32_t>(bytes);
    const uint32_t pad = dataSize & 1;
    const std::vector<uint8_t> format = FormatBody(WAV_FORMAT_PCM, channels, sampleRate, bitsPerSample);

    std::vector<uint8_t> out;
    out.reserve(WAV_CANONICAL_HEADER_SIZE + dataSize + pad);
    AppendLE32(out, WAV_ID_RIFF);
    AppendLE32(out, WAV_CANONICAL_HEADER_SIZE - WAV_FORM_OFFSET + dataSize + pad);
    AppendLE32(out, WAV_ID_WAVE);
    AppendLE32(out, WAV_ID_FMT);
    AppendLE32(out, WAV_FMT_SIZE);
    out.insert(out.end(), format.begin(), format.end());
    AppendLE32(out, WAV_ID_DATA);
    AppendLE32(out, dataSize);
    out.insert(out.end(), samples, samples + bytes);
    if (pad != 0) {
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> MakeWav16(uint32_t sampleRate, uint16_t channels, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t sample : samples) {
        AppendLE16(bytes, static_cast<uint16_t>(sample));
    }
    return MakeWav(sampleRate, channels, 16, bytes.data(), bytes.size());
}

std::vector<uint8_t> MakeWav8(uint32_t sampleRate, const std::vector<uint8_t>& samples)
{
    return MakeWav(sampleRate, 1, 8, samples.data(), samples.size());
}

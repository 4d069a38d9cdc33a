// Canonical PCM WAV files, built byte by byte so the output is the same on every host.
#include "tools/toolkit/WavWriter.h"

#include "sounddata/WavSound.h"
#include "tools/toolkit/LittleEndianStore.h"

// Builds WAV headers and whole files in memory as byte vectors, appending each field in file
// order. WavHeader is the centre: it picks plain RIFF or RF64 from the data size and takes its
// "fmt " body from FormatBody. MakeWav puts samples and padding after a plain header, and the
// 16-bit and 8-bit variants reduce to it. Nothing is kept between calls, so a streaming caller can
// ask for a header twice, first with no data and later with the final size.
std::vector<uint8_t> FormatBody(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    std::vector<uint8_t> body;
    body.reserve(WAV_FMT_SIZE);
    AppendLE16(body, formatTag);
    AppendLE16(body, channels);
    AppendLE32(body, sampleRate);
    // For 16000 Hz 16-bit mono, blockAlign is 2 and this gives 32000.
    AppendLE32(body, sampleRate * blockAlign);
    AppendLE16(body, blockAlign);
    AppendLE16(body, bitsPerSample);
    return body;
}

namespace {

const uint32_t WAV_ID_RF64 = FourCC('R', 'F', '6', '4');
const uint32_t WAV_ID_DS64 = FourCC('d', 's', '6', '4');
const uint32_t WAV_ID_JUNK = FourCC('J', 'U', 'N', 'K');
const uint32_t RF64_SIZE_IN_DS64 = 0xFFFFFFFF;  // a 32-bit size that says "read the ds64 chunk"

void AppendLE64(std::vector<uint8_t>& out, uint64_t value)
{
    AppendLE32(out, static_cast<uint32_t>(value));
    AppendLE32(out, static_cast<uint32_t>(value >> 32));
}

}  // namespace

uint64_t RiffDataMax(uint32_t headerSize)
{
    // The RIFF size counts everything after its own 8 bytes, a pad byte included.
    return UINT32_MAX - (headerSize - WAV_FORM_OFFSET) - 1;
}

std::vector<uint8_t> WavHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, uint64_t dataBytes,
                               bool roomForRf64)
{
    const uint32_t headerSize = roomForRf64 ? WAV_STREAM_HEADER_SIZE : WAV_CANONICAL_HEADER_SIZE;
    // Summed in 64 bits, so a large recording does not wrap before the format is chosen. Five data
    // bytes after a 44-byte header give 36 + 5 + 1 = 42.
    const uint64_t riffSize = headerSize - WAV_FORM_OFFSET + dataBytes + (dataBytes & 1);
    const bool rf64 = roomForRf64 && dataBytes > RiffDataMax(headerSize);
    const uint16_t blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));

    std::vector<uint8_t> out;
    out.reserve(headerSize);
    AppendLE32(out, rf64 ? WAV_ID_RF64 : WAV_ID_RIFF);
    AppendLE32(out, rf64 ? RF64_SIZE_IN_DS64 : static_cast<uint32_t>(riffSize));
    AppendLE32(out, WAV_ID_WAVE);
    if (roomForRf64) {
        // Both tags head a chunk of the same length, so the header is 80 bytes either way and can
        // be rewritten in place without moving the samples after it.
        AppendLE32(out, rf64 ? WAV_ID_DS64 : WAV_ID_JUNK);
        AppendLE32(out, WAV_DS64_BODY_SIZE);
        AppendLE64(out, rf64 ? riffSize : 0);
        AppendLE64(out, rf64 ? dataBytes : 0);
        // blockAlign is 0 for zero channels or under 8 bits, hence the check before dividing.
        AppendLE64(out, rf64 && blockAlign != 0 ? dataBytes / blockAlign : 0);
        AppendLE32(out, 0);  // no table of other chunks' sizes
    }
    const std::vector<uint8_t> format = FormatBody(WAV_FORMAT_PCM, channels, sampleRate, bitsPerSample);
    AppendLE32(out, WAV_ID_FMT);
    AppendLE32(out, WAV_FMT_SIZE);
    out.insert(out.end(), format.begin(), format.end());
    AppendLE32(out, WAV_ID_DATA);
    AppendLE32(out, rf64 ? RF64_SIZE_IN_DS64 : static_cast<uint32_t>(dataBytes));
    return out;
}

std::vector<uint8_t> MakeWav(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, const uint8_t* samples,
                             size_t bytes)
{
    const uint32_t pad = bytes & 1;
    std::vector<uint8_t> out = WavHeader(sampleRate, channels, bitsPerSample, bytes, false);
    out.reserve(out.size() + bytes + pad);
    out.insert(out.end(), samples, samples + bytes);
    // The pad byte counts in the RIFF size but not in the "data" size, which stays odd.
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
        // The cast keeps the bit pattern: -2 becomes 0xFFFE.
        AppendLE16(bytes, static_cast<uint16_t>(sample));
    }
    return MakeWav(sampleRate, channels, 16, bytes.data(), bytes.size());
}

std::vector<uint8_t> MakeWav8(uint32_t sampleRate, const std::vector<uint8_t>& samples)
{
    return MakeWav(sampleRate, 1, 8, samples.data(), samples.size());
}

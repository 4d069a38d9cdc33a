// Sound formats in words.
#include "tools/toolkit/SoundFormatText.h"

#include <stdio.h>

#include "sounddata/WavSound.h"

std::string DescribeChannels(uint16_t channels)
{
    if (channels == 1) {
        return "mono";
    }
    return channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

std::string DescribePcm(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    std::string text =
        std::to_string(sampleRate) + " Hz " + std::to_string(bitsPerSample) + "-bit " + DescribeChannels(channels);
    if (formatTag != WAV_FORMAT_PCM) {
        text += ", format tag " + std::to_string(formatTag);
    }
    return text;
}

double SoundSeconds(uint32_t dataBytes, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    const double bytesPerSecond = static_cast<double>(sampleRate) * channels * (bitsPerSample / 8);
    return bytesPerSecond > 0 ? dataBytes / bytesPerSecond : -1.0;
}

std::string TypeCodeText(uint32_t type)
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

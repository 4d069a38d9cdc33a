// Sound formats in words.
#include "tools/toolkit/SoundFormatText.h"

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

// Widening the speaker's 8-bit pieces and reading its 16-bit ones; the speaker's level.
#include "tools/toolkit/SpeakerSamples.h"

#include <math.h>

#include <algorithm>

bool AppendSpeakerSamples(const SoundPiece& piece, std::vector<int16_t>& samples)
{
    if (piece.bitsPerSample == SPEAKER_FORMAT_8K_8BIT.bitsPerSample) {
        for (uint32_t i = 0; i < piece.size; ++i) {
            const int16_t wide = static_cast<int16_t>(static_cast<int8_t>(piece.data[i]) * 256);
            samples.push_back(wide);
            samples.push_back(wide);
        }
        return true;
    }
    if (piece.bitsPerSample == SPEAKER_FORMAT_16K_16BIT.bitsPerSample) {
        for (uint32_t i = 0; i + 1 < piece.size; i += 2) {
            samples.push_back(static_cast<int16_t>(piece.data[i] | piece.data[i + 1] << 8));
        }
        return true;
    }
    return false;
}

double SpeakerGain(bool muted, uint32_t volume)
{
    if (muted) {
        return 0;
    }
    const double decibels = static_cast<int16_t>(volume & 0xFFFF) / 256.0;
    return pow(10.0, decibels / 20.0);
}

void ApplyGain(double gain, std::vector<int16_t>& samples)
{
    for (int16_t& sample : samples) {
        sample = static_cast<int16_t>(std::clamp(lrint(sample * gain), -32768L, 32767L));
    }
}

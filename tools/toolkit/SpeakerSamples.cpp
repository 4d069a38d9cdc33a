// Widening the speaker's 8-bit pieces and reading its 16-bit ones; the speaker's level.
#include "tools/toolkit/SpeakerSamples.h"

#include <math.h>
#include <string.h>

#include <algorithm>

bool AppendSpeakerSamples(const SoundPiece& piece, std::vector<int16_t>& samples)
{
    // Sized once and written through a pointer: a push per sample checked the capacity each time
    // and took a sixth of a recorded run.
    const size_t at = samples.size();
    if (piece.bitsPerSample == SPEAKER_FORMAT_8K_8BIT.bitsPerSample) {
        samples.resize(at + 2 * static_cast<size_t>(piece.size));
        int16_t* out = samples.data() + at;
        for (uint32_t i = 0; i < piece.size; ++i) {
            const int16_t wide = static_cast<int16_t>(static_cast<int8_t>(piece.data[i]) * 256);
            out[2 * i] = wide;
            out[2 * i + 1] = wide;
        }
        return true;
    }
    if (piece.bitsPerSample == SPEAKER_FORMAT_16K_16BIT.bitsPerSample) {
        const uint32_t count = piece.size / 2;
        samples.resize(at + count);
        int16_t* out = samples.data() + at;
        // Little-endian samples are the host's own: one copy. A big-endian host swaps them.
        memcpy(out, piece.data, static_cast<size_t>(count) * 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (uint32_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(out[i])));
#endif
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

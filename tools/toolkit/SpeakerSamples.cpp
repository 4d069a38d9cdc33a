// Widening the speaker's 8-bit pieces and reading its 16-bit ones; the speaker's level.
#include "tools/toolkit/SpeakerSamples.h"

#include <math.h>
#include <string.h>

#include <algorithm>

long SpeakerSampleCount(const SoundPiece& piece)
{
    if (piece.bitsPerSample == SPEAKER_FORMAT_8K_8BIT.bitsPerSample) return 2 * static_cast<long>(piece.size);
    if (piece.bitsPerSample == SPEAKER_FORMAT_16K_16BIT.bitsPerSample) return static_cast<long>(piece.size / 2);
    return -1;
}

void PutSpeakerSamples(const SoundPiece& piece, int16_t* out)
{
    if (piece.bitsPerSample == SPEAKER_FORMAT_8K_8BIT.bitsPerSample) {
        for (uint32_t i = 0; i < piece.size; ++i) {
            const int16_t wide = static_cast<int16_t>(static_cast<int8_t>(piece.data[i]) * 256);
            out[2 * i] = wide;
            out[2 * i + 1] = wide;
        }
    } else if (piece.bitsPerSample == SPEAKER_FORMAT_16K_16BIT.bitsPerSample) {
        const uint32_t count = piece.size / 2;
        // Little-endian samples are the host's own: one copy. A big-endian host swaps them.
        memcpy(out, piece.data, static_cast<size_t>(count) * 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (uint32_t i = 0; i < count; ++i)
            out[i] = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(out[i])));
#endif
    }
}

bool AppendSpeakerSamples(const SoundPiece& piece, std::vector<int16_t>& samples)
{
    // Sized once and written through a pointer: a push per sample checked the capacity each time
    // and took a sixth of a recorded run.
    const long count = SpeakerSampleCount(piece);
    if (count < 0) return false;
    const size_t at = samples.size();
    samples.resize(at + static_cast<size_t>(count));
    PutSpeakerSamples(piece, samples.data() + at);
    return true;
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

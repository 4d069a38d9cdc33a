// The sounds the benchmarks play: a long sound in each format the agent plays (larger than the
// first-level cache, as a sound streams from memory when it plays), a small WAV for opening and
// loading, and where a WAV's samples start.
#ifndef BENCH_BENCHSOUNDS_H
#define BENCH_BENCHSOUNDS_H

#include <stdint.h>

#include "platform/OPENR.h"
#include "tests/sounddata/SoundFixtures.h"

namespace benchsounds {

using SoundFormat = SpeakerFormat;
constexpr SpeakerFormat LOW = SPEAKER_FORMAT_8K_8BIT;
constexpr SpeakerFormat HIGH = SPEAKER_FORMAT_16K_16BIT;

const uint32_t LONG_SOUND_PIECES = 10 * 1000 / 32;  // ten seconds of sound, in whole pieces
const uint32_t SMALL_SOUND_BYTES = 256;             // one 8-bit piece

// The WAV file: a 16-byte "fmt " chunk, then the samples, so the sound starts at byte 44, 4
// bytes off an 8-byte boundary as in most WAV files.
inline fixtures::Bytes SoundFile(const SoundFormat& format, uint32_t pieces)
{
    return fixtures::Wav(format.samplingRate, format.bitsPerSample,
                         fixtures::Ramp(static_cast<size_t>(format.pieceSize) * pieces));
}
inline fixtures::Bytes LongSound(const SoundFormat& format) { return SoundFile(format, LONG_SOUND_PIECES); }
inline fixtures::Bytes SmallSound()
{
    return fixtures::Wav(LOW.samplingRate, LOW.bitsPerSample, fixtures::Ramp(SMALL_SOUND_BYTES));
}

const size_t SOUND_OFFSET = 44;

}  // namespace benchsounds

#endif

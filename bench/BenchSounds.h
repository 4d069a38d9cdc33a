// The sounds the benchmarks play: a long sound in each format the agent plays (larger than the
// first-level cache, as a sound streams from memory when it plays), a small WAV for opening and
// loading, and where a WAV's samples start.
#ifndef BENCH_BENCHSOUNDS_H
#define BENCH_BENCHSOUNDS_H

#include <stdint.h>

#include "tests/sounddata/SoundFixtures.h"

namespace benchsounds {

struct SoundFormat {
    uint32_t rate;  // Hz
    uint16_t bits;  // per sample
    uint32_t unit;  // bytes of one 32 ms piece
};

const SoundFormat LOW = {8000, 8, 256};
const SoundFormat HIGH = {16000, 16, 1024};

const uint32_t LONG_SOUND_PIECES = 10 * 1000 / 32;  // ten seconds of sound, in whole pieces
const uint32_t SMALL_SOUND_BYTES = 256;             // one 8-bit piece

// The WAV file: a 16-byte "fmt " chunk, then the samples, so the sound starts at byte 44, 4
// bytes off an 8-byte boundary as in most WAV files.
inline fixtures::Bytes SoundFile(const SoundFormat& format, uint32_t pieces)
{
    return fixtures::Wav(format.rate, format.bits, fixtures::Ramp(static_cast<size_t>(format.unit) * pieces));
}
inline fixtures::Bytes LongSound(const SoundFormat& format) { return SoundFile(format, LONG_SOUND_PIECES); }
inline fixtures::Bytes SmallSound() { return fixtures::Wav(LOW.rate, LOW.bits, fixtures::Ramp(SMALL_SOUND_BYTES)); }

const size_t SOUND_OFFSET = 44;

}  // namespace benchsounds

#endif

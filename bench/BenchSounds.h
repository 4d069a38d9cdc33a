// The sounds the benchmarks play: one second of each format the agent plays, as a WAV file built
// with the test fixtures, and the piece size that goes into one sound buffer.
#ifndef BENCH_BENCHSOUNDS_H
#define BENCH_BENCHSOUNDS_H

#include <stdint.h>

#include "tests/sounddata/SoundFixtures.h"

namespace benchsounds {

struct SoundFormat {
    uint32_t rate;      // Hz
    uint16_t bits;      // per sample
    uint32_t unit;      // bytes of one 32 ms piece
    uint32_t soundSize; // bytes of sound: a whole number of pieces, about one second
};

const SoundFormat LOW = {8000, 8, 256, 256 * 32};
const SoundFormat HIGH = {16000, 16, 1024, 1024 * 32};

// The WAV file: a 16-byte "fmt " chunk, then the samples, so the sound starts at byte 44.
inline fixtures::Bytes SoundFile(const SoundFormat& format)
{
    return fixtures::Wav(format.rate, format.bits, fixtures::Ramp(format.soundSize));
}

const size_t SOUND_OFFSET = 44;

}  // namespace benchsounds

#endif

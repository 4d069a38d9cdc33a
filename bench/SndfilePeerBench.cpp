// The peer: libsndfile reading the benchmarks' WAV files from memory, one piece at a time into
// the same record, so CopyUnit's figures can be set against a widely used reader's.
#include <stdio.h>
#include <string.h>

#include <benchmark/benchmark.h>

#include "bench/BenchSounds.h"
#include "tools/toolkit/MemorySoundFile.h"

namespace {

using benchsounds::SoundFormat;

// One piece per iteration with sf_read_raw, which hands out the file's sample bytes as they are
// (no 8-bit conversion): libsndfile's cheapest path from the file to a buffer. At the end of the
// sound it seeks back to the first sample, as CopyUnit's benchmark rewinds.
void Sndfile(benchmark::State& state, const SoundFormat& format)
{
    const fixtures::Bytes bytes = benchsounds::SoundFile(format);
    MemoryFile file = {&bytes, 0};
    SF_INFO info;
    SNDFILE* sound = OpenMemorySoundFile(file, &info);
    if (sound == nullptr) {
        state.SkipWithError(sf_strerror(nullptr));
        return;
    }
    fixtures::SoundRecord record;
    uint8_t* dest = record.get()->Data(0);
    for (auto _ : state) {
        if (sf_read_raw(sound, dest, format.unit) <= 0) {
            sf_seek(sound, 0, SEEK_SET);
            sf_read_raw(sound, dest, format.unit);
        }
        benchmark::ClobberMemory();
    }
    sf_close(sound);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * format.unit);
}

BENCHMARK_CAPTURE(Sndfile, 8000Hz_8bit, benchsounds::LOW);
BENCHMARK_CAPTURE(Sndfile, 16000Hz_16bit, benchsounds::HIGH);

}  // namespace

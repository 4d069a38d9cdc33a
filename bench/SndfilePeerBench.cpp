// The peer: libsndfile reading the benchmarks' WAV files from memory through its virtual I/O,
// so the sound-data figures can be set against a widely used reader's.
#include <stdio.h>

#include <benchmark/benchmark.h>

#include "bench/BenchSounds.h"
#include "tools/toolkit/MemorySoundFile.h"

namespace {

// One 16-bit piece per iteration with sf_read_raw, which hands out the file's sample bytes as
// they are: libsndfile's cheapest path from the file to a buffer. At the end of the sound it
// seeks back to the first sample, as CopyUnit's benchmark rewinds.
void BM_SndfileRead1024(benchmark::State& state)
{
    const fixtures::Bytes bytes = benchsounds::LongSound(benchsounds::HIGH);
    MemoryFile file = {&bytes, 0};
    SF_INFO info;
    SNDFILE* sound = OpenMemorySoundFile(file, &info);
    if (sound == nullptr) {
        state.SkipWithError(sf_strerror(nullptr));
        return;
    }
    fixtures::SoundRecord record;
    uint8_t* dest = record.get()->Data(0);
    const sf_count_t unit = benchsounds::HIGH.pieceSize;
    for (auto _ : state) {
        if (sf_read_raw(sound, dest, unit) <= 0) {
            sf_seek(sound, 0, SEEK_SET);
            sf_read_raw(sound, dest, unit);
        }
        benchmark::ClobberMemory();
    }
    sf_close(sound);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * unit);
}
BENCHMARK(BM_SndfileRead1024);

// Opening the small WAV, which reads and checks its header, and closing it again: what BM_Load
// does for the agent.
void BM_SndfileOpen(benchmark::State& state)
{
    const fixtures::Bytes bytes = benchsounds::SmallSound();
    for (auto _ : state) {
        MemoryFile file = {&bytes, 0};
        SF_INFO info;
        SNDFILE* sound = OpenMemorySoundFile(file, &info);
        if (sound == nullptr) {
            state.SkipWithError(sf_strerror(nullptr));
            return;
        }
        sf_close(sound);
    }
}
BENCHMARK(BM_SndfileOpen);

}  // namespace

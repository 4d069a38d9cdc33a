// Benchmarks of the sound-data layer: one piece through WavSound::CopyUnit next to the limit for
// the same bytes (glibc's memcpy for 16-bit pieces, a plain fixed-length XOR for 8-bit ones),
// loading a WAV, and lookups in sound archives of 16 to 65536 entries.
#include <stdio.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench/AllocationCount.h"
#include "bench/BenchSounds.h"
#include "sounddata/SoundArchive.h"
#include "sounddata/WavSound.h"

namespace {

using benchsounds::SoundFormat;

// The long sound of `format`, made once: a copy and its limit read the same bytes at the same
// addresses, as their records (each at the start of a cache line) are written alike, so that the
// ratio of the two does not follow where the heap happened to put each one's buffers.
const fixtures::Bytes& SharedLongSound(const SoundFormat& format)
{
    static const fixtures::Bytes low = benchsounds::LongSound(benchsounds::LOW);
    static const fixtures::Bytes high = benchsounds::LongSound(benchsounds::HIGH);
    return format.pieceSize == benchsounds::LOW.pieceSize ? low : high;
}

// The next piece's offset in a long sound's samples, back to the start after the last piece.
size_t NextPiece(size_t at, const SoundFormat& format, size_t soundSize)
{
    return at + format.pieceSize < soundSize ? at + format.pieceSize : 0;
}

// glibc's memcpy of one 16-bit piece from the sound's samples where a WAV file puts them. The
// length goes through DoNotOptimize so that the compiler calls memcpy instead of inlining a copy
// of a length it knows.
void BM_Memcpy1024(benchmark::State& state)
{
    const fixtures::Bytes& file = SharedLongSound(benchsounds::HIGH);
    const size_t soundSize = file.size() - benchsounds::SOUND_OFFSET;
    fixtures::SoundRecord record;
    uint8_t* dest = record.get()->Data(0);
    size_t length = benchsounds::HIGH.pieceSize;
    benchmark::DoNotOptimize(length);
    size_t at = 0;
    for (auto _ : state) {
        memcpy(dest, file.data() + benchsounds::SOUND_OFFSET + at, length);
        at = NextPiece(at, benchsounds::HIGH, soundSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * benchsounds::HIGH.pieceSize);
}
BENCHMARK(BM_Memcpy1024);

// The 8-bit conversion at its plainest: XOR 0x80 over 256 bytes, a length fixed at compile time.
// Built as CopyUnit's copies are (an AVX2 version beside the plain one on x86-64, picked when the
// program is loaded), so that the ratio compares code for the same instructions; with GCC only,
// as CopyUnit's (clang 14 takes no other attribute beside the versions).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define XOR_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define XOR_VERSIONS
#endif
XOR_VERSIONS __attribute__((noinline)) void Xor256(uint8_t* __restrict dest, const uint8_t* __restrict src)
{
    for (uint32_t i = 0; i < 256; ++i) dest[i] = static_cast<uint8_t>(src[i] ^ 0x80);
}

void BM_Xor256(benchmark::State& state)
{
    const fixtures::Bytes& file = SharedLongSound(benchsounds::LOW);
    const size_t soundSize = file.size() - benchsounds::SOUND_OFFSET;
    fixtures::SoundRecord record;
    uint8_t* dest = record.get()->Data(0);
    size_t at = 0;
    for (auto _ : state) {
        Xor256(dest, file.data() + benchsounds::SOUND_OFFSET + at);
        at = NextPiece(at, benchsounds::LOW, soundSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * benchsounds::LOW.pieceSize);
}
BENCHMARK(BM_Xor256);

// One piece per iteration, the sound rewound when it is used up, as a sound played again and
// again.
void CopyUnit(benchmark::State& state, const SoundFormat& format)
{
    const fixtures::Bytes& file = SharedLongSound(format);
    fixtures::SoundRecord record;
    WavSound sound;
    if (sound.Load(file.data(), static_cast<uint32_t>(file.size())) != WAV_OK) {
        state.SkipWithError("the sound does not load");
        return;
    }
    const AllocationCounter allocations;
    for (auto _ : state) {
        if (sound.CopyUnit(record.get()) != WAV_OK) {
            sound.Rewind();
            sound.CopyUnit(record.get());
        }
        benchmark::ClobberMemory();
    }
    allocations.Report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * format.pieceSize);
}
void BM_CopyUnit16(benchmark::State& state) { CopyUnit(state, benchsounds::HIGH); }
void BM_CopyUnit8(benchmark::State& state) { CopyUnit(state, benchsounds::LOW); }
BENCHMARK(BM_CopyUnit16);
BENCHMARK(BM_CopyUnit8);

// Checking the small WAV and finding its samples, as the agent does for every play command.
void BM_Load(benchmark::State& state)
{
    const fixtures::Bytes file = benchsounds::SmallSound();
    WavSound sound;
    const AllocationCounter allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sound.Load(file.data(), static_cast<uint32_t>(file.size())));
        benchmark::ClobberMemory();
    }
    allocations.Report(state);
}
BENCHMARK(BM_Load);

// The name of an archive's entry `index`.
std::string SoundName(int64_t index)
{
    char name[24];
    snprintf(name, sizeof(name), "sound-%06d", static_cast<int>(index));
    return name;
}

// An archive of `count` entries named "sound-000000" onwards, all sharing one short WAV's data
// (an entry of the directory points anywhere in the archive), so that even 65536 entries take
// little more than their directory.
fixtures::Bytes MakeArchive(int64_t count)
{
    fixtures::ArchiveBuilder builder;
    const fixtures::Bytes sound = benchsounds::SmallSound();
    const uint32_t dataOffset = ODA_HEADER_SIZE + static_cast<uint32_t>(count) * ODA_ENTRY_SIZE;
    for (int64_t i = 0; i < count; ++i) {
        builder.EntryAt(ODA_TYPE_WAVE, SoundName(i), dataOffset, static_cast<uint32_t>(sound.size()));
    }
    fixtures::Bytes bytes = builder.Build();
    bytes.insert(bytes.end(), sound.begin(), sound.end());
    return bytes;
}

const int64_t ENTRIES_MIN = 16;
const int64_t ENTRIES_MAX = 65536;

// GetData over every index in turn, the lookup the agent makes for each play command: the same
// time for any number of entries.
void BM_GetData(benchmark::State& state)
{
    const int64_t count = state.range(0);
    const fixtures::Bytes bytes = MakeArchive(count);
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());
    uint32_t index = 0;
    const AllocationCounter allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.GetData(index));
        index = index + 1 < count ? index + 1 : 0;
    }
    allocations.Report(state);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetData)->RangeMultiplier(8)->Range(ENTRIES_MIN, ENTRIES_MAX);

// A search for the last entry's name, which passes over every entry: its time per entry is the
// search's speed, the same for any number of entries.
void BM_FindByName(benchmark::State& state)
{
    const int64_t count = state.range(0);
    const fixtures::Bytes bytes = MakeArchive(count);
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());
    const std::string name = SoundName(count - 1);
    const AllocationCounter allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.FindByName(name.c_str()));
    }
    allocations.Report(state);
    state.counters["entries"] = static_cast<double>(count);
    // bench/compare holds the per-entry time linear only while the directory fits in the cache.
    state.counters["directory_bytes"] = static_cast<double>(count) * ODA_ENTRY_SIZE;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_FindByName)->RangeMultiplier(8)->Range(ENTRIES_MIN, ENTRIES_MAX);

}  // namespace

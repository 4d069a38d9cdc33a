// Benchmarks of the sound-data layer: one piece through WavSound::CopyUnit next to plain memcpy of
// the same bytes (the limit), and lookups in a sound archive by index and by name.
#include <stdio.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSounds.h"
#include "sounddata/SoundArchive.h"
#include "sounddata/WavSound.h"

namespace {

using benchsounds::SoundFormat;

// One piece per iteration, the sound rewound when it is used up (once in 32 pieces), as a
// sound played again and again.
void CopyUnit(benchmark::State& state, const SoundFormat& format)
{
    const fixtures::Bytes file = benchsounds::SoundFile(format);
    fixtures::SoundRecord record;
    WavSound sound;
    if (sound.Load(file.data(), static_cast<uint32_t>(file.size())) != WAV_OK) {
        state.SkipWithError("the sound does not load");
        return;
    }
    for (auto _ : state) {
        if (sound.CopyUnit(record.get()) != WAV_OK) {
            sound.Rewind();
            sound.CopyUnit(record.get());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * format.unit);
}

// The same pieces of the same file into the same record with memcpy: what a copy costs at least.
void Memcpy(benchmark::State& state, const SoundFormat& format)
{
    const fixtures::Bytes file = benchsounds::SoundFile(format);
    fixtures::SoundRecord record;
    uint8_t* dest = record.get()->Data(0);
    size_t at = 0;
    for (auto _ : state) {
        memcpy(dest, file.data() + benchsounds::SOUND_OFFSET + at, format.unit);
        at = at + format.unit < format.soundSize ? at + format.unit : 0;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * format.unit);
}

BENCHMARK_CAPTURE(CopyUnit, 8000Hz_8bit, benchsounds::LOW);
BENCHMARK_CAPTURE(CopyUnit, 16000Hz_16bit, benchsounds::HIGH);
BENCHMARK_CAPTURE(Memcpy, 8000Hz_8bit, benchsounds::LOW);
BENCHMARK_CAPTURE(Memcpy, 16000Hz_16bit, benchsounds::HIGH);

const int ARCHIVE_ENTRIES = 64;

// The name of the archive's entry `index`.
std::string SoundName(int64_t index)
{
    char name[16];
    snprintf(name, sizeof(name), "sound-%02d", static_cast<int>(index));
    return name;
}

// An archive of ARCHIVE_ENTRIES short sounds named "sound-00" onwards.
fixtures::Bytes MakeArchive()
{
    fixtures::ArchiveBuilder builder;
    const fixtures::Bytes sound = fixtures::Wav(8000, 8, fixtures::Ramp(256));
    for (int i = 0; i < ARCHIVE_ENTRIES; ++i) {
        builder.Entry(ODA_TYPE_WAVE, SoundName(i), sound);
    }
    return builder.Build();
}

// GetData over every index in turn: the lookup the agent makes for each play command.
void ArchiveGetData(benchmark::State& state)
{
    const fixtures::Bytes bytes = MakeArchive();
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());
    uint32_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.GetData(index));
        index = (index + 1) % ARCHIVE_ENTRIES;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(ArchiveGetData);

// A search for the name at the given index: the directory is scanned up to it, so the directory
// bytes passed over per second are the search's speed.
void ArchiveFindByName(benchmark::State& state)
{
    const fixtures::Bytes bytes = MakeArchive();
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());
    const int64_t target = state.range(0);
    const std::string name = SoundName(target);
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.FindByName(name.c_str()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (target + 1) * ODA_ENTRY_SIZE);
}
BENCHMARK(ArchiveFindByName)->Arg(0)->Arg(ARCHIVE_ENTRIES / 2)->Arg(ARCHIVE_ENTRIES - 1);

// The "OSND" search for the last sound: one pass over the WAVE entries.
void ArchiveFindByTypeAndName(benchmark::State& state)
{
    const fixtures::Bytes bytes = MakeArchive();
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());
    const std::string name = SoundName(ARCHIVE_ENTRIES - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive.FindByTypeAndName(ODA_TYPE_OSND, name.c_str()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ARCHIVE_ENTRIES * ODA_ENTRY_SIZE);
}
BENCHMARK(ArchiveFindByTypeAndName);

}  // namespace

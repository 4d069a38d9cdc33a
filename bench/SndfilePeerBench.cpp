// The peer: libsndfile reading the benchmarks' WAV files from memory, one piece at a time into
// the same record, so CopyUnit's figures can be set against a widely used reader's.
#include <stdio.h>
#include <string.h>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include "BenchSounds.h"

namespace {

using benchsounds::SoundFormat;

// A WAV file in memory as libsndfile's virtual I/O sees it.
struct MemoryFile {
    const fixtures::Bytes* bytes;
    sf_count_t position;
};

sf_count_t Length(void* user)
{
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size());
}

sf_count_t Seek(sf_count_t offset, int whence, void* user)
{
    MemoryFile* file = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : Length(user);
    file->position = base + offset;
    return file->position;
}

sf_count_t Read(void* out, sf_count_t count, void* user)
{
    MemoryFile* file = static_cast<MemoryFile*>(user);
    const sf_count_t left = Length(user) - file->position;
    const sf_count_t n = count < left ? count : (left > 0 ? left : 0);
    memcpy(out, file->bytes->data() + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}

sf_count_t Write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t Tell(void* user)
{
    return static_cast<MemoryFile*>(user)->position;
}

// One piece per iteration with sf_read_raw, which hands out the file's sample bytes as they are
// (no 8-bit conversion): libsndfile's cheapest path from the file to a buffer. At the end of the
// sound it seeks back to the first sample, as CopyUnit's benchmark rewinds.
void Sndfile(benchmark::State& state, const SoundFormat& format)
{
    const fixtures::Bytes bytes = benchsounds::SoundFile(format);
    MemoryFile file = {&bytes, 0};
    SF_VIRTUAL_IO io = {Length, Seek, Read, Write, Tell};
    SF_INFO info = {};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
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

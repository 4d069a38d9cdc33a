// One WAV file played through WavSound the way the agent plays it, with every promise the reader
// makes checked and every unit compared with the independent reading of the file: what the
// sound-data fuzz targets share.
#ifndef FUZZ_SOUNDFUZZING_H
#define FUZZ_SOUNDFUZZING_H

#include <stdint.h>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ReferenceSound.h"
#include "sounddata/WavSound.h"
#include "tests/sounddata/SoundFixtures.h"

namespace fuzzing {

// What one pass over a sound wrote: how many units, and a hash of their bytes.
struct Pass {
    uint32_t units;
    uint64_t hash;
    bool operator==(const Pass& other) const { return units == other.units && hash == other.hash; }
};

// Copies units into `record` until CopyUnit stops. Every unit must take exactly
// min(unit, bytes left) bytes of the sound, which also bounds the loop by the file's size, and
// must be the piece that the independent reading `expected` gives, with its format.
inline Pass CopyAll(WavSound& sound, fixtures::SoundRecord& record, const reference::Sound& expected)
{
    Pass pass = {0, 14695981039346656037ull};
    for (;;) {
        const uint32_t before = sound.BytesLeft();
        const WavStatus status = sound.CopyUnit(record.get());
        if (status != WAV_OK) {
            Expect(status == WAV_END_OF_DATA, "a 1024-byte record is big enough for every unit");
            Expect(before == 0, "CopyUnit stopped with sound left");
            Expect(pass.units == expected.Pieces(), "the sound has as many units as its data chunk");
            return pass;
        }
        const uint32_t unit = sound.UnitSize();
        Expect(unit == 256 || unit == 1024, "a copied unit is 256 or 1024 bytes");
        Expect(record.Block().dataSize == unit, "the data size is the unit");
        Expect(before > 0, "CopyUnit copied from a used-up sound");
        Expect(sound.BytesLeft() == (before > unit ? before - unit : 0), "the cursor moved by the unit");
        Expect(expected.playable && unit == expected.unit, "only a playable sound gives units, of its size");
        const OSoundInfo& block = record.Block();
        Expect(block.format == 1 && block.channels == 1 && block.samplingRate == expected.rate &&
                   block.bitsPerSample == expected.bits,
               "the unit is described with the file's format");
        const fixtures::Bytes bytes = record.DataBytes(unit);
        Expect(bytes == reference::Piece(expected, pass.units),
               "the unit holds the file's samples, converted and padded");
        ++pass.units;
        for (uint8_t byte : bytes) {
            pass.hash = (pass.hash ^ byte) * 1099511628211ull;
        }
    }
}

// The bytes past the record's data block must still hold the marker the record was filled with.
inline void ExpectGuardIntact(const fixtures::SoundRecord& record)
{
    const fixtures::Bytes bytes = record.Snapshot();
    for (size_t i = SoundVectorDataSize(1, 1024); i < bytes.size(); ++i) {
        Expect(bytes[i] == fixtures::SoundRecord::MARK, "CopyUnit wrote past the record's data block");
    }
}

// The status a Load gives for each cause its diagnostic may name.
inline WavStatus StatusOfCause(uint32_t cause)
{
    switch (cause) {
        case WAV_CAUSE_NO_RIFF:
            return WAV_NO_RIFF;
        case WAV_CAUSE_NO_WAVE:
            return WAV_NO_WAVE;
        case WAV_CAUSE_FORMAT_TAG:
        case WAV_CAUSE_FORMAT_SHORT:
        case WAV_CAUSE_FORMAT_MISSING:
            return WAV_BAD_FORMAT;
        case WAV_CAUSE_CHANNELS:
            return WAV_BAD_CHANNELS;
        case WAV_CAUSE_RATE:
            return WAV_BAD_RATE;
        case WAV_CAUSE_BITS:
            return WAV_BAD_BITS;
        default:
            return WAV_OK;
    }
}

// Loads the `size` bytes at `file` over a sound that was left half played, then copies the
// sound to its end, rewinds and copies it again: both passes must write the same units. A record
// too small for the unit must be refused and left as it was.
inline void PlayWav(const uint8_t* file, uint32_t size)
{
    static const fixtures::Bytes previous = fixtures::Wav(8000, 8, fixtures::Ramp(600));
    fixtures::SoundRecord record;
    WavSound sound;
    sound.Load(previous.data(), static_cast<uint32_t>(previous.size()));
    sound.CopyUnit(record.get());

    const WavStatus loaded = sound.Load(file, size);
    Expect(loaded == WAV_OK || (loaded >= WAV_NO_RIFF && loaded <= WAV_BAD_BITS), "Load gives a Load code");
    Expect(loaded == WAV_OK || sound.BytesLeft() == 0, "a failed Load leaves no sound");
    const uint32_t total = sound.BytesLeft();
    Expect(total <= size, "the sound lies inside the file");
    const reference::Sound expected = reference::ReadWav(file, size);
    Expect(total == (expected.playable ? expected.length : 0), "the sound is the data chunk's bytes in the file");

    // Asked for, the diagnostic changes nothing and agrees with what the load did.
    WavSound told;
    WavDiagnostic why;
    Expect(told.Load(file, size, &why) == loaded, "a diagnostic changes nothing of the load");
    Expect(told.BytesLeft() == total, "a diagnostic changes nothing of the sound");
    Expect(why.cause <= WAV_CAUSE_EMPTY_DATA && StatusOfCause(why.cause) == loaded, "the cause goes with the status");
    Expect(why.offset <= size, "the diagnostic points inside the file");
    Expect((why.cause == WAV_CAUSE_SOUND) == (total > 0), "the cause is a sound exactly when there is one");
    Expect(why.cause != WAV_CAUSE_SOUND || why.value == total, "the diagnostic counts the sound's bytes");

    const Pass first = CopyAll(sound, record, expected);
    Expect(sound.Rewind() == WAV_OK, "Rewind gives WAV_OK");
    Expect(sound.BytesLeft() == total, "Rewind puts the whole sound back");
    Expect(CopyAll(sound, record, expected) == first, "a rewound sound plays the same units");
    ExpectGuardIntact(record);

    sound.Rewind();
    fixtures::SoundRecord small(200);
    const fixtures::Bytes untouched = small.Snapshot();
    const WavStatus refused = sound.CopyUnit(small.get());
    if (total > 0) {
        Expect(refused == WAV_BUFFER_TOO_SMALL, "a 200-byte record is refused");
        Expect(small.Snapshot() == untouched, "a refused record is not touched");
        Expect(sound.BytesLeft() == total, "a refused record does not move the cursor");
    } else {
        Expect(refused == WAV_END_OF_DATA, "no sound gives WAV_END_OF_DATA");
    }
}

}  // namespace fuzzing

#endif

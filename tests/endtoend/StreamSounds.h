// Sounds for the end-to-end and load tests, with the bytes the speaker is to get of each, and a
// recorder of every piece the speaker played.
#ifndef TESTS_ENDTOEND_STREAMSOUNDS_H
#define TESTS_ENDTOEND_STREAMSOUNDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/SpeakerDevice.h"
#include "tests/sounddata/SoundFixtures.h"

namespace streams {

using fixtures::Bytes;

struct Sound {
    uint32_t rate;  // Hz
    uint16_t bits;
    Bytes samples;

    uint32_t PieceSize() const { return bits == 16 ? 1024 : 256; }
    size_t Pieces() const { return (samples.size() + PieceSize() - 1) / PieceSize(); }
    Bytes File() const { return fixtures::Wav(rate, bits, samples); }
    // What the speaker is to get: 8-bit samples made signed, the last piece ending in silence.
    Bytes Heard() const
    {
        Bytes heard = samples;
        if (bits == 8) {
            for (uint8_t& byte : heard) byte ^= 0x80;
        }
        heard.resize(Pieces() * PieceSize(), 0);
        return heard;
    }
};

// Bytes with no period, so a piece out of place or repeated shows.
inline Bytes Noise(size_t n, uint32_t seed)
{
    Bytes out(n);
    for (uint8_t& byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

inline Sound Sound8(size_t bytes, uint32_t seed = 1) { return Sound{8000, 8, Noise(bytes, seed)}; }
inline Sound Sound16(size_t bytes, uint32_t seed = 2) { return Sound{16000, 16, Noise(bytes, seed)}; }

// An archive of the given WAV files, in order, each a "WAVE" entry.
inline Bytes ArchiveOf(const std::vector<Bytes>& files)
{
    fixtures::ArchiveBuilder builder;
    for (size_t i = 0; i < files.size(); ++i) {
        builder.Entry(ODA_TYPE_WAVE, "sound" + std::to_string(i), files[i]);
    }
    return builder.Build();
}

inline std::vector<Bytes> FilesOf(const std::vector<Sound>& sounds)
{
    std::vector<Bytes> files;
    for (const Sound& sound : sounds) files.push_back(sound.File());
    return files;
}

// Every piece the speaker played, with a copy of its bytes.
class PieceRecorder : public SoundRecorder {
public:
    struct Heard {
        SoundPiece piece;  // data cleared: it is valid only during the call
        Bytes bytes;
    };

    void Played(const SoundPiece& piece, bool, uint32_t) override
    {
        pieces.push_back(Heard{piece, Bytes(piece.data, piece.data + piece.size)});
        pieces.back().piece.data = nullptr;
    }

    Bytes AllBytes(size_t from = 0) const
    {
        Bytes all;
        for (size_t i = from; i < pieces.size(); ++i) {
            all.insert(all.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
        }
        return all;
    }

    std::vector<Heard> pieces;
};

}  // namespace streams

#endif

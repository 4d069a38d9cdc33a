// An independent reading of sound archives and WAV files for the fuzz targets' oracles: what
// the agent's readers must find in any bytes, written plainly and sharing no code with them, and
// the pieces the speaker must get for a sound.
#ifndef FUZZ_REFERENCESOUND_H
#define FUZZ_REFERENCESOUND_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace reference {

typedef std::vector<uint8_t> Bytes;

inline uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline bool Is(const uint8_t* p, const char* code)
{
    return p[0] == code[0] && p[1] == code[1] && p[2] == code[2] && p[3] == code[3];
}

// One archive entry's data as the agent is to find it by index: inside the archive's bytes, or
// not there at all.
struct Entry {
    bool found;
    uint32_t type;
    uint64_t offset;
    uint32_t size;
};

// The ODA directory: magic "ODAR" at 0, the count at 8, 144-byte entries from 64 with the type at
// 0, the data offset at 132 and the data size at 136. An entry or its data reaching past the
// bytes is not there.
inline Entry ArchiveEntry(const uint8_t* archive, size_t size, uint32_t index)
{
    const Entry none = {false, 0, 0, 0};
    if (archive == nullptr || size < 64 || !Is(archive, "ODAR") || index >= Le32(archive + 8)) return none;
    const uint64_t at = 64 + static_cast<uint64_t>(index) * 144;
    if (at + 144 > size) return none;
    const uint8_t* entry = archive + at;
    const Entry found = {true, Le32(entry), Le32(entry + 132), Le32(entry + 136)};
    if (found.offset + found.size > size) return none;
    return found;
}

// A WAV file as the speaker is to hear it.
struct Sound {
    bool playable;  // mono PCM 8000 Hz 8-bit or 16000 Hz 16-bit with at least one sample byte
    uint16_t rate;  // Hz
    uint16_t bits;
    uint32_t unit;  // bytes per piece: 256 or 1024
    const uint8_t* samples;
    uint32_t length;  // sample bytes within the file
    uint32_t Pieces() const { return playable ? (length + unit - 1) / unit : 0; }
};

// The chunk walk: "RIFF", size, "WAVE", then chunks of id, size and body with no pad byte,
// within the RIFF size and the file. The "fmt " fields are read at fixed places and must lie in
// the file; the first "data" chunk, after a "fmt ", holds the samples, cut at the file's end.
inline Sound ReadWav(const uint8_t* file, size_t size)
{
    Sound sound = {false, 0, 0, 0, nullptr, 0};
    if (file == nullptr || size < 12 || !Is(file, "RIFF") || !Is(file + 8, "WAVE")) return sound;
    uint64_t end = 8 + static_cast<uint64_t>(Le32(file + 4));
    if (end > size) end = size;
    bool haveFormat = false;
    for (uint64_t at = 12; at + 8 < end;) {
        const uint8_t* chunk = file + at;
        const uint64_t body = at + 8;
        const uint64_t bodyEnd = body + Le32(chunk + 4);
        if (Is(chunk, "fmt ")) {
            if (body + 16 > size) return sound;
            const uint8_t* fmt = file + body;
            const uint32_t rate = Le32(fmt + 4) & 0xFFFF;
            const uint32_t bits = Le16(fmt + 14);
            if (Le16(fmt) != 1 || Le16(fmt + 2) != 1) return sound;
            if (!((rate == 8000 && bits == 8) || (rate == 16000 && bits == 16))) return sound;
            sound.rate = static_cast<uint16_t>(rate);
            sound.bits = static_cast<uint16_t>(bits);
            haveFormat = true;
        } else if (Is(chunk, "data")) {
            if (!haveFormat) return sound;
            sound.samples = file + body;
            sound.length = static_cast<uint32_t>((bodyEnd < size ? bodyEnd : size) - body);
            sound.unit = sound.bits == 8 ? 256 : 1024;
            sound.playable = sound.length > 0;
            return sound;
        }
        at = bodyEnd;
    }
    return sound;
}

// Piece `i` of a playable sound as the speaker gets it: 8-bit samples made signed (the top bit
// flipped), 16-bit ones as they are, the last piece filled up with zero bytes.
inline Bytes Piece(const Sound& sound, uint32_t i)
{
    Bytes piece(sound.unit, 0);
    const uint64_t from = static_cast<uint64_t>(i) * sound.unit;
    for (uint32_t k = 0; k < sound.unit && from + k < sound.length; ++k) {
        const uint8_t byte = sound.samples[from + k];
        piece[k] = sound.bits == 8 ? static_cast<uint8_t>(byte - 128) : byte;
    }
    return piece;
}

}  // namespace reference

#endif

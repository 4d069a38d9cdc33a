// Small WAV files and ODA sound archives built byte by byte in tests.
#ifndef TESTS_AGENT_SOUNDFIXTURES_H
#define TESTS_AGENT_SOUNDFIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A mono PCM RIFF WAVE file at `rate` Hz with `bits` per sample and these sample bytes.
Bytes MakeWav(uint16_t rate, uint16_t bits, const Bytes& samples);

// `count` sample bytes that differ from piece to piece, so a misplaced piece shows.
Bytes MakeSamples(size_t count);

const uint32_t TYPE_WAVE = 0x45564157;  // "WAVE"
const uint32_t TYPE_MIDI = 0x4944494D;  // "MIDI"

// An ODA archive with one entry per file, in order.
struct ArchiveEntry {
    std::string name;
    Bytes data;
    uint32_t type = TYPE_WAVE;
};
Bytes MakeArchive(const std::vector<ArchiveEntry>& entries);

#endif

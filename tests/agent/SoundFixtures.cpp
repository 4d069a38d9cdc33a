// Small WAV files and ODA sound archives built byte by byte in tests.
#include "SoundFixtures.h"

#include <string.h>

// Builds files by appending to a growing byte vector, lowest byte of each number first whatever
// the host's order, so 0x45564157 goes out as 57 41 56 45, the text "WAVE".
static void PutWord(Bytes& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

static void PutHalf(Bytes& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

static void PutText(Bytes& bytes, const char* text)
{
    bytes.insert(bytes.end(), text, text + strlen(text));
}

Bytes MakeWav(uint16_t rate, uint16_t bits, const Bytes& samples)
{
    Bytes wav;
    PutText(wav, "RIFF");
    // Counts what follows this field: "WAVE", the "fmt " header and its 16 bytes, and the "data"
    // header, so 100 sample bytes give 136.
    PutWord(wav, static_cast<uint32_t>(4 + 8 + 16 + 8 + samples.size()));
    PutText(wav, "WAVE");
    PutText(wav, "fmt ");
    PutWord(wav, 16);
    PutHalf(wav, 1);  // PCM
    PutHalf(wav, 1);  // mono
    PutWord(wav, rate);
    PutWord(wav, rate * bits / 8u);
    PutHalf(wav, bits / 8u);
    PutHalf(wav, bits);
    PutText(wav, "data");
    PutWord(wav, static_cast<uint32_t>(samples.size()));
    wav.insert(wav.end(), samples.begin(), samples.end());
    return wav;
}

Bytes MakeSamples(size_t count)
{
    Bytes samples(count);
    // i * 7 alone repeats every 256 bytes; i / 256 shifts each block by one, so byte 0 is 0 and
    // byte 256 is 1.
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return samples;
}

Bytes MakeArchive(const std::vector<ArchiveEntry>& entries)
{
    const uint32_t headerSize = 64, entrySize = 144, nameSize = 128;
    Bytes archive;
    PutText(archive, "ODAR");
    PutWord(archive, 0);
    PutWord(archive, static_cast<uint32_t>(entries.size()));
    // Zero-fills the header's remaining bytes, since the entry table starts at byte 64.
    archive.resize(headerSize);

    // Data begin after the whole table: with two entries, at 64 + 2 * 144 = 352.
    uint32_t offset = headerSize + entrySize * static_cast<uint32_t>(entries.size());
    for (const ArchiveEntry& entry : entries) {
        PutWord(archive, entry.type);
        Bytes name(nameSize);
        memcpy(name.data(), entry.name.c_str(), entry.name.size());
        archive.insert(archive.end(), name.begin(), name.end());
        PutWord(archive, offset);
        PutWord(archive, static_cast<uint32_t>(entry.data.size()));
        PutWord(archive, 0);
        offset += static_cast<uint32_t>(entry.data.size());
    }
    // Must keep the table's order and leave no gaps, or the offsets summed above would miss their
    // data.
    for (const ArchiveEntry& entry : entries) {
        archive.insert(archive.end(), entry.data.begin(), entry.data.end());
    }
    return archive;
}

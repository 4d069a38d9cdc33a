// Small WAV files, ODA archives and sound buffer records built in memory, for the sound-data
// tests, benchmarks and fuzz seeds. Free of any test framework; archives and "fmt " bodies come from
// the tools' writers (link quavertell_sound_writers).
#ifndef TESTS_SOUNDDATA_SOUNDFIXTURES_H
#define TESTS_SOUNDDATA_SOUNDFIXTURES_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/OSoundVectorData.h"
#include "sounddata/SoundArchive.h"
#include "tools/toolkit/LittleEndianStore.h"
#include "tools/toolkit/OdaWriter.h"
#include "tools/toolkit/WavWriter.h"

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// Four characters, as they appear in the file.
inline void PutCode(Bytes& out, const char* code) { out.insert(out.end(), code, code + 4); }

// A four-character code as the little-endian word of its characters.
inline uint32_t Code(const char* code) { return FourCC(code[0], code[1], code[2], code[3]); }

// n bytes counting up from `start`, wrapping at 256: every byte tells where it came from.
inline Bytes Ramp(size_t n, uint8_t start = 0)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(start + i);
    }
    return out;
}

inline Bytes Prefix(const Bytes& bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n < bytes.size() ? n : bytes.size()));
}

// A 16-byte "fmt " body; the byte rate and block alignment follow from the other fields.
inline Bytes FmtBody(uint32_t rate, uint16_t bits, uint16_t channels = 1, uint16_t format = 1)
{
    return FormatBody(format, channels, rate, bits);
}

inline Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A RIFF file assembled chunk by chunk. The RIFF size covers what was added unless set.
class WavBuilder {
public:
    WavBuilder& Magic(const char* code)
    {
        magic = code;
        return *this;
    }
    WavBuilder& Form(const char* code)
    {
        form = code;
        return *this;
    }
    WavBuilder& RiffSize(uint32_t size)
    {
        riffSize = size;
        riffSizeSet = true;
        return *this;
    }

    WavBuilder& Fmt(uint32_t rate, uint16_t bits, uint16_t channels = 1, uint16_t format = 1)
    {
        return Chunk("fmt ", FmtBody(rate, bits, channels, format));
    }

    WavBuilder& Data(const Bytes& samples) { return Chunk("data", samples); }
    WavBuilder& Chunk(const char* id, const Bytes& body) { return Chunk(id, static_cast<uint32_t>(body.size()), body); }

    // A chunk whose declared size need not match the body that follows it.
    WavBuilder& Chunk(const char* id, uint32_t declaredSize, const Bytes& body)
    {
        PutCode(chunks, id);
        AppendLE32(chunks, declaredSize);
        chunks.insert(chunks.end(), body.begin(), body.end());
        return *this;
    }

    // Bytes appended as they are, outside any chunk.
    WavBuilder& Raw(const Bytes& bytes)
    {
        chunks.insert(chunks.end(), bytes.begin(), bytes.end());
        return *this;
    }

    Bytes Build() const
    {
        Bytes out;
        PutCode(out, magic);
        AppendLE32(out, riffSizeSet ? riffSize : static_cast<uint32_t>(4 + chunks.size()));
        PutCode(out, form);
        out.insert(out.end(), chunks.begin(), chunks.end());
        return out;
    }

private:
    const char* magic = "RIFF";
    const char* form = "WAVE";
    uint32_t riffSize = 0;
    bool riffSizeSet = false;
    Bytes chunks;
};

// The usual file: one "fmt " chunk, then the samples.
inline Bytes Wav(uint32_t rate, uint16_t bits, const Bytes& samples)
{
    return WavBuilder().Fmt(rate, bits).Data(samples).Build();
}

// An ODA archive laid out by the tools' archive writer, the entries' data packed one after
// another after the directory (at any offset that gives), then changed as the test asks.
class ArchiveBuilder {
public:
    ArchiveBuilder& Magic(const char* code)
    {
        magic = Code(code);
        return *this;
    }
    // The stored entry count instead of the number of entries added.
    ArchiveBuilder& Count(uint32_t n)
    {
        count = n;
        countSet = true;
        return *this;
    }

    // An entry whose data are placed after the directory. A name of 128 characters or more fills
    // the name field with no NUL.
    ArchiveBuilder& Entry(uint32_t type, const std::string& name, const Bytes& data = Bytes())
    {
        entries.push_back(OdaEntry{type, name, data});
        raw.push_back(Raw{false, 0, 0});
        return *this;
    }

    // An entry whose data offset and size are stored as given, with no data added.
    ArchiveBuilder& EntryAt(uint32_t type, const std::string& name, uint32_t offset, uint32_t size)
    {
        entries.push_back(OdaEntry{type, name, Bytes()});
        raw.push_back(Raw{true, offset, size});
        return *this;
    }

    Bytes Build() const
    {
        Bytes out = BuildArchive(entries, 1);
        PutLE32(&out[0], magic);
        PutLE32(&out[ODA_COUNT_OFFSET], countSet ? count : static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i].given) {
                const size_t at = ODA_HEADER_SIZE + ODA_ENTRY_SIZE * i;
                PutLE32(&out[at + ODA_ENTRY_DATA_OFFSET], raw[i].offset);
                PutLE32(&out[at + ODA_ENTRY_DATA_SIZE], raw[i].size);
            }
        }
        return out;
    }

private:
    struct Raw {
        bool given;
        uint32_t offset;
        uint32_t size;
    };
    uint32_t magic = ODA_MAGIC;
    uint32_t count = 0;
    bool countSet = false;
    std::vector<OdaEntry> entries;
    std::vector<Raw> raw;  // per entry
};

// A heap copy of exactly the given bytes, so that AddressSanitizer reports any read past them.
class ExactCopy {
public:
    explicit ExactCopy(const Bytes& bytes) : size_(bytes.size()), bytes_(new uint8_t[bytes.size()])
    {
        if (!bytes.empty()) {
            memcpy(bytes_.get(), bytes.data(), bytes.size());
        }
    }
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    uint32_t size32() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// A sound buffer record with one data block, as the platform lays it out (at the start of a
// cache line, as the platform's regions are, so that benchmarks writing to it measure the same
// stores in every run), every byte first set to a marker so that a test can see which ones were
// written.
class SoundRecord {
public:
    static const uint8_t MARK = 0xA5;

    explicit SoundRecord(uint32_t capacity = 1024, uint32_t dataOffset = SoundVectorDataSize(1, 0))
        : size_(dataOffset + capacity + GUARD),
          words_(static_cast<uint64_t*>(aligned_alloc(ALIGNMENT, (size_ + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT)))
    {
        memset(words_.get(), MARK, size_);
        get()->info[0].dataOffset = dataOffset;
        get()->info[0].maxDataSize = capacity;
    }

    OSoundVectorData* get() { return reinterpret_cast<OSoundVectorData*>(words_.get()); }
    const OSoundInfo& Block() { return get()->info[0]; }
    const uint8_t* Data() { return get()->Data(0); }
    Bytes DataBytes(size_t n) { return Bytes(Data(), Data() + n); }
    Bytes Snapshot() const
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words_.get());
        return Bytes(bytes, bytes + size_);
    }

private:
    static const uint32_t GUARD = 64;  // bytes past the capacity that nothing may write
    static const size_t ALIGNMENT = 64;
    struct Free {
        void operator()(uint64_t* words) const { free(words); }
    };
    size_t size_;
    std::unique_ptr<uint64_t[], Free> words_;
};

}  // namespace fixtures

#endif

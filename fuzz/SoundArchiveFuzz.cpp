// Fuzz target: any bytes as an attached ODA archive. Every lookup over every entry that can lie
// in the bytes, a few indices past them, both searches for each name, and each WAVE entry played.
#include <string.h>

#include "fuzz/SoundFuzzing.h"
#include "sounddata/SoundArchive.h"

namespace {

using fuzzing::Expect;

void ExpectInvalid(const SoundArchive& archive, uint32_t index)
{
    Expect(archive.GetType(index) == 0xFFFFFFFF, "an invalid index has no type");
    Expect(archive.GetName(index) == nullptr, "an invalid index has no name");
    Expect(archive.GetSize(index) == -1, "an invalid index has no size");
    Expect(archive.GetOffset(index) == -1, "an invalid index has no offset");
    Expect(archive.GetData(index) == nullptr, "an invalid index has no data");
}

// The name must end inside its field, and both searches must find it at this index or before.
void CheckName(const SoundArchive& archive, uint32_t index, const uint8_t* base, size_t size)
{
    const char* name = archive.GetName(index);
    if (name == nullptr) {
        return;
    }
    const uint8_t* field = reinterpret_cast<const uint8_t*>(name);
    Expect(field >= base + ODA_HEADER_SIZE && field + ODA_NAME_SIZE <= base + size, "the name lies in the directory");
    Expect(strnlen(name, ODA_NAME_SIZE) < ODA_NAME_SIZE, "the name ends within its field");

    const int32_t byName = archive.FindByName(name);
    Expect(byName >= 0 && static_cast<uint32_t>(byName) <= index, "FindByName finds the lowest equal name");
    Expect(strcmp(archive.GetName(static_cast<uint32_t>(byName)), name) == 0, "FindByName finds an equal name");

    const uint32_t type = archive.GetType(index);
    const int32_t byType = archive.FindByTypeAndName(type, name);
    if (type == ODA_TYPE_OSND) {
        Expect(byType < 0 || archive.GetType(static_cast<uint32_t>(byType)) != ODA_TYPE_OSND,
               "the OSND search finds only WAVE or MIDI entries");
    } else {
        Expect(byType >= 0 && static_cast<uint32_t>(byType) <= index,
               "the type search finds its own entry or an earlier one");
        Expect(archive.GetType(static_cast<uint32_t>(byType)) == type, "the type search keeps to its type");
    }
    if (type == ODA_TYPE_WAVE) {
        const int32_t sound = archive.FindByTypeAndName(ODA_TYPE_OSND, name);
        Expect(sound >= 0 && static_cast<uint32_t>(sound) <= index &&
                   archive.GetType(static_cast<uint32_t>(sound)) == ODA_TYPE_WAVE,
               "the OSND search finds a WAVE entry first");
    }
}

// Size, offset and data agree, lie inside the archive and are those the independent reading of
// the directory finds; a WAVE entry's data are played, from an exact copy so that the reader's
// bound is the entry's own.
void CheckData(const SoundArchive& archive, uint32_t index, const uint8_t* base, size_t size)
{
    const int32_t dataSize = archive.GetSize(index);
    const int32_t offset = archive.GetOffset(index);
    const uint8_t* data = static_cast<const uint8_t*>(archive.GetData(index));
    const reference::Entry expected = reference::ArchiveEntry(base, size, index);
    Expect((data != nullptr) == expected.found, "an entry's data are found exactly when they lie in the archive");
    if (data == nullptr) {
        Expect(dataSize == -1 && offset == -1, "data, size and offset fail together");
        return;
    }
    Expect(dataSize >= 0 && offset >= 0, "data, size and offset fail together");
    Expect(data == base + offset, "the data lie at the archive's base plus the offset");
    Expect(static_cast<uint64_t>(offset) == expected.offset && static_cast<uint32_t>(dataSize) == expected.size,
           "the data are where the entry says");
    Expect(static_cast<size_t>(offset) + static_cast<size_t>(dataSize) <= size, "the data lie inside the archive");
    if (archive.GetType(index) == ODA_TYPE_WAVE) {
        fixtures::ExactCopy file = fuzzing::Exact(data, static_cast<size_t>(dataSize));
        fuzzing::PlayWav(file.data(), file.size32());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fixtures::ExactCopy bytes = fuzzing::Exact(data, size);
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());

    // The header as the reader must see it: the magic and the count, little-endian words.
    const auto word = [&](size_t at) {
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    };
    const bool valid = size >= ODA_HEADER_SIZE && word(0) == ODA_MAGIC;
    const uint32_t n = valid ? word(8) : 0;
    Expect(archive.GetCount() == (valid ? static_cast<int32_t>(n) : -1), "GetCount gives the stored count");
    // Entries past the bytes answer like invalid ones; one more than can fit shows that.
    const size_t fit = size > ODA_HEADER_SIZE ? (size - ODA_HEADER_SIZE) / ODA_ENTRY_SIZE : 0;
    const uint32_t last = static_cast<uint32_t>(n < fit + 1 ? n : fit + 1);
    for (uint32_t i = 0; i < last; ++i) {
        if (i >= fit) {
            ExpectInvalid(archive, i);
        }
        CheckName(archive, i, bytes.data(), size);
        CheckData(archive, i, bytes.data(), size);
    }

    const uint32_t outside[] = {n, n + 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (uint32_t index : outside) {
        if (index >= n) {
            ExpectInvalid(archive, index);
        }
    }
    if (!valid) {
        ExpectInvalid(archive, 0);
        Expect(archive.FindByName("") == -1, "an invalid archive finds nothing");
        Expect(archive.FindByTypeAndName(ODA_TYPE_OSND, "") == -1, "an invalid archive finds nothing");
    }
    return 0;
}

// ODA archive layout, written byte by byte so that the output does not depend on the host.
#include "tools/toolkit/OdaWriter.h"

#include <string.h>

#include <algorithm>

#include "sounddata/SoundArchive.h"
#include "tools/toolkit/LittleEndianStore.h"

namespace {

// `size` rounded up to the next multiple of `alignment`, a power of two.
uint64_t Padded(uint64_t size, uint32_t alignment)
{
    return (size + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
}

uint64_t DirectoryEnd(size_t count) { return ODA_HEADER_SIZE + static_cast<uint64_t>(count) * ODA_ENTRY_SIZE; }

}  // namespace

uint64_t ArchiveSize(const std::vector<OdaEntry>& entries, uint32_t dataAlignment)
{
    uint64_t size = DirectoryEnd(entries.size());
    for (const OdaEntry& entry : entries) {
        size += Padded(entry.data.size(), dataAlignment);
    }
    return size;
}

std::vector<uint8_t> BuildArchive(const std::vector<OdaEntry>& entries, uint32_t dataAlignment)
{
    std::vector<uint8_t> archive(ArchiveSize(entries, dataAlignment), 0);
    PutLE32(&archive[0], ODA_MAGIC);
    PutLE32(&archive[ODA_COUNT_OFFSET], static_cast<uint32_t>(entries.size()));

    uint64_t dataOffset = DirectoryEnd(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const OdaEntry& entry = entries[i];
        uint8_t* field = &archive[DirectoryEnd(i)];
        PutLE32(field, entry.type);
        memcpy(field + ODA_ENTRY_NAME, entry.name.data(), std::min<size_t>(entry.name.size(), ODA_NAME_SIZE));
        PutLE32(field + ODA_ENTRY_DATA_OFFSET, static_cast<uint32_t>(dataOffset));
        PutLE32(field + ODA_ENTRY_DATA_SIZE, static_cast<uint32_t>(entry.data.size()));
        if (!entry.data.empty()) {
            memcpy(&archive[dataOffset], entry.data.data(), entry.data.size());
        }
        dataOffset += Padded(entry.data.size(), dataAlignment);
    }
    return archive;
}

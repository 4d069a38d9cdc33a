// ODA archive layout, written byte by byte so that the output does not depend on the host.
#include "tools/toolkit/OdaWriter.h"

#include <string.h>

#include "tools/toolkit/LittleEndianStore.h"
#include "sounddata/SoundArchive.h"

namespace {

// Every entry's data start on a 4-byte boundary, so the whole archive is a multiple of 4 long.
uint64_t Padded(uint64_t size)
{
    return (size + 3) & ~static_cast<uint64_t>(3);
}

uint64_t DirectoryEnd(size_t count)
{
    return ODA_HEADER_SIZE + static_cast<uint64_t>(count) * ODA_ENTRY_SIZE;
}

}  // namespace

uint64_t ArchiveSize(const std::vector<OdaEntry>& entries)
{
    uint64_t size = DirectoryEnd(entries.size());
    for (const OdaEntry& entry : entries) {
        size += Padded(entry.data.size());
    }
    return size;
}

std::vector<uint8_t> BuildArchive(const std::vector<OdaEntry>& entries)
{
    std::vector<uint8_t> archive(ArchiveSize(entries), 0);
    PutLE32(&archive[0], ODA_MAGIC);
    PutLE32(&archive[ODA_COUNT_OFFSET], static_cast<uint32_t>(entries.size()));

    uint64_t dataOffset = DirectoryEnd(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const OdaEntry& entry = entries[i];
        uint8_t* field = &archive[DirectoryEnd(i)];
        PutLE32(field, entry.type);
        memcpy(field + ODA_ENTRY_NAME, entry.name.data(), entry.name.size());
        PutLE32(field + ODA_ENTRY_DATA_OFFSET, static_cast<uint32_t>(dataOffset));
        PutLE32(field + ODA_ENTRY_DATA_SIZE, static_cast<uint32_t>(entry.data.size()));
        if (!entry.data.empty()) {
            memcpy(&archive[dataOffset], entry.data.data(), entry.data.size());
        }
        dataOffset += Padded(entry.data.size());
    }
    return archive;
}

// SoundArchive: a read-only view of an ODA sound archive (its directory of named sound files)
// where the design-data store has mapped it.
#ifndef SOUNDDATA_SOUNDARCHIVE_H
#define SOUNDDATA_SOUNDARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include "sounddata/LittleEndian.h"

// Layout: a 64-byte header, then the directory of 144-byte entries. Every integer is a
// little-endian 32-bit word.
const uint32_t ODA_HEADER_SIZE = 64;
const uint32_t ODA_COUNT_OFFSET = 8;  // in the header: the entry count
const uint32_t ODA_ENTRY_SIZE = 144;
const uint32_t ODA_ENTRY_TYPE = 0;           // offsets in an entry
const uint32_t ODA_ENTRY_NAME = 4;           // NUL-terminated within ODA_NAME_SIZE bytes
const uint32_t ODA_ENTRY_DATA_OFFSET = 132;  // from the archive's first byte
const uint32_t ODA_ENTRY_DATA_SIZE = 136;
const uint32_t ODA_NAME_SIZE = 128;

// Four-character codes as the little-endian word of their characters in file order.
const uint32_t ODA_MAGIC = FourCC('O', 'D', 'A', 'R');
const uint32_t ODA_TYPE_WAVE = FourCC('W', 'A', 'V', 'E');  // a WAV file
const uint32_t ODA_TYPE_MIDI = FourCC('M', 'I', 'D', 'I');  // MIDI data
const uint32_t ODA_TYPE_OSND = FourCC('O', 'S', 'N', 'D');  // searches only: a WAVE, else a MIDI entry

// Owns nothing: the archive's bytes belong to whoever mapped them and must outlast the view.
// Nothing is cached; every call reads the header again. Lookups that cannot answer give -1 (or
// 0xFFFFFFFF for a type) or null, and nothing is ever read outside the attached size.
class SoundArchive {
public:
    SoundArchive();

    // Views the `size` bytes at `base`; null detaches. No check is made here.
    void Attach(const void* base, size_t size);

    // Entry count as stored, or -1 when no valid archive is attached.
    int32_t GetCount() const;

    // Type code of entry `index`, or 0xFFFFFFFF when the archive or the index is invalid.
    uint32_t GetType(uint32_t index) const;

    // The entry's NUL-terminated name inside the archive, or null (also for a name field that
    // holds no NUL).
    const char* GetName(uint32_t index) const;

    // Data size in bytes, data offset from the archive's first byte, and the data's address; -1 or
    // null when the index is invalid or the data run past the archive's end.
    int32_t GetSize(uint32_t index) const;
    int32_t GetOffset(uint32_t index) const;
    const void* GetData(uint32_t index) const;
    // The data's address as GetData gives it and, when it is not null, their size in `*dataSize`:
    // one lookup where a caller needs both. Inline, as is the lookup: the agent makes it for
    // every command.
    const void* GetData(uint32_t index, uint32_t* dataSize) const { return EntryData(index, dataSize); }

    // Lowest index whose name equals `name` exactly, or -1.
    int32_t FindByName(const char* name) const;

    // Lowest index of type `type` whose name equals `name` exactly, or -1. With ODA_TYPE_OSND
    // the WAVE entries are searched first, then the MIDI entries.
    int32_t FindByTypeAndName(uint32_t type, const char* name) const;

private:
    bool IsValid() const { return base != nullptr && size >= ODA_HEADER_SIZE && ReadLE32(base) == ODA_MAGIC; }

    // The entry's first byte, or null unless the archive is valid, the index is below the count
    // and the whole entry lies inside the archive.
    const uint8_t* Entry(uint32_t index) const
    {
        if (!IsValid() || index >= ReadLE32(base + ODA_COUNT_OFFSET)) {
            return nullptr;
        }
        const uint64_t begin = ODA_HEADER_SIZE + static_cast<uint64_t>(index) * ODA_ENTRY_SIZE;
        if (begin + ODA_ENTRY_SIZE > size) {
            return nullptr;
        }
        return base + begin;
    }

    // The entry's data and their size, or null when they do not lie wholly inside the archive.
    const uint8_t* EntryData(uint32_t index, uint32_t* dataSize) const
    {
        const uint8_t* entry = Entry(index);
        if (entry == nullptr) {
            return nullptr;
        }
        const uint32_t offset = ReadLE32(entry + ODA_ENTRY_DATA_OFFSET);
        *dataSize = ReadLE32(entry + ODA_ENTRY_DATA_SIZE);
        if (static_cast<uint64_t>(offset) + *dataSize > size) {
            return nullptr;
        }
        return base + offset;
    }

    int32_t Search(uint32_t type, bool anyType, const char* name) const;

    const uint8_t* base;
    size_t size;
};

#endif

// SoundArchive: answers questions about an ODA archive's directory, bounding every read by the
// size the archive was attached with.
#include "sounddata/SoundArchive.h"

#include <string.h>

namespace {

// The entry's name, or null when its field holds no NUL and so no name.
const char* NameField(const uint8_t* entry)
{
    const uint8_t* field = entry + ODA_ENTRY_NAME;
    if (memchr(field, 0, ODA_NAME_SIZE) == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(field);
}

// Names are equal when their bytes are, up to and including the NUL: exact and case-sensitive.
bool SameName(const char* stored, const char* name)
{
    return stored != nullptr && name != nullptr && strcmp(stored, name) == 0;
}

}  // namespace

SoundArchive::SoundArchive() : base(nullptr), size(0) {}

void SoundArchive::Attach(const void* newBase, size_t newSize)
{
    base = static_cast<const uint8_t*>(newBase);
    size = newSize;
}

int32_t SoundArchive::GetCount() const
{
    if (!IsValid()) {
        return -1;
    }
    return static_cast<int32_t>(ReadLE32(base + ODA_COUNT_OFFSET));
}

uint32_t SoundArchive::GetType(uint32_t index) const
{
    const uint8_t* entry = Entry(index);
    return entry != nullptr ? ReadLE32(entry + ODA_ENTRY_TYPE) : 0xFFFFFFFF;
}

const char* SoundArchive::GetName(uint32_t index) const
{
    const uint8_t* entry = Entry(index);
    return entry != nullptr ? NameField(entry) : nullptr;
}

int32_t SoundArchive::GetSize(uint32_t index) const
{
    uint32_t dataSize = 0;
    return EntryData(index, &dataSize) != nullptr ? static_cast<int32_t>(dataSize) : -1;
}

int32_t SoundArchive::GetOffset(uint32_t index) const
{
    uint32_t dataSize = 0;
    const uint8_t* data = EntryData(index, &dataSize);
    return data != nullptr ? static_cast<int32_t>(data - base) : -1;
}

const void* SoundArchive::GetData(uint32_t index) const
{
    uint32_t dataSize = 0;
    return EntryData(index, &dataSize);
}

// One pass in index order over the entries of `type` (of every type when `anyType`).
int32_t SoundArchive::Search(uint32_t type, bool anyType, const char* name) const
{
    if (!IsValid()) {
        return -1;
    }
    const uint32_t count = ReadLE32(base + ODA_COUNT_OFFSET);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = Entry(i);
        if (entry == nullptr) {
            break;  // past the archive's end, and every later entry lies further out
        }
        if (!anyType && ReadLE32(entry + ODA_ENTRY_TYPE) != type) {
            continue;
        }
        if (SameName(NameField(entry), name)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t SoundArchive::FindByName(const char* name) const { return Search(0, true, name); }

int32_t SoundArchive::FindByTypeAndName(uint32_t type, const char* name) const
{
    if (type == ODA_TYPE_OSND) {
        const int32_t wave = Search(ODA_TYPE_WAVE, false, name);
        return wave >= 0 ? wave : Search(ODA_TYPE_MIDI, false, name);
    }
    return Search(type, false, name);
}

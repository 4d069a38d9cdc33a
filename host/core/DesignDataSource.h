// Where the platform's design-data services find their items: the core serves the calls, a
// source (host/os/DesignDataStore.h maps files) holds the bytes.
#ifndef HOST_CORE_DESIGNDATASOURCE_H
#define HOST_CORE_DESIGNDATASOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OTypes.h"

class DesignDataSource {
public:
    virtual ~DesignDataSource() = default;
    // The item stored under `key` in read-only memory: its ID, address and size in bytes.
    // oNOT_FOUND for an unknown key, oFAIL when it cannot be read now. On failure *address is
    // null and the other outputs are left alone.
    virtual OStatus FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size) = 0;
    // Gives back an item FindDesignData gave out; oNOT_FOUND for another ID.
    virtual OStatus DeleteDesignData(MemoryRegionID memID) = 0;
};

#endif

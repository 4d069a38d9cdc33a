// The robot's design data on the host: each key names a file. On request the file is read into
// an anonymous mapping, which is then made read-only (the file itself is not mapped, so that the
// data can be placed as follows).
//
// A found item is placed so that its data end exactly at a page boundary and the page after it
// is inaccessible, so a read past the end faults at once. The address stays 4-byte aligned: when
// the size is not a multiple of 4 the data start at the aligned address below, and the 1 to 3
// bytes between the data's end and the boundary read as 0.
#ifndef HOST_OS_DESIGNDATASTORE_H
#define HOST_OS_DESIGNDATASTORE_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

#include "host/core/DesignDataSource.h"
#include "host/core/HostLog.h"
#include "platform/OTypes.h"

class DesignDataStore : public DesignDataSource {
public:
    explicit DesignDataStore(HostLog& log);  // uses but does not own the log
    ~DesignDataStore() override;             // unmaps what is still mapped
    DesignDataStore(const DesignDataStore&) = delete;
    DesignDataStore& operator=(const DesignDataStore&) = delete;

    // Stores `key` as the regular file at `path`. A file that cannot be opened is logged with the
    // OS reason and not stored (oNOT_FOUND); a key given twice is refused (oBUSY).
    OStatus AddFile(const char* key, const char* path);

    // Copies the file stored under `key` into a new read-only mapping: its ID, address and size
    // in bytes. oNOT_FOUND
    // for an unknown key, oFAIL when the file cannot be read now (logged). On failure *address
    // is null and the other outputs are left alone.
    OStatus FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address,
                           size_t* size) override;
    // Unmaps an item FindDesignData gave out; oNOT_FOUND for another ID.
    OStatus DeleteDesignData(MemoryRegionID memID) override;

    int MappingsInUse() const { return static_cast<int>(mappings_.size()); }

private:
    struct Mapping {
        void* start;   // the whole mapping, guard page included
        size_t length;
    };

    HostLog& log_;
    std::map<std::string, std::string> files_;  // key -> path
    std::map<MemoryRegionID, Mapping> mappings_;
    MemoryRegionID nextID_;
};

#endif

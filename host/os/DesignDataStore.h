// The robot's design data on the host: each key names a file. On request the file itself is
// mapped read-only (MappedFile), nothing read or copied, with an inaccessible page after its last
// page, so a read past the end faults within one page.
//
// The data start on a page boundary (so 4-byte aligned) and end at address + size, against the
// inaccessible page when the size is a whole number of pages; otherwise the bytes from the end
// up to the next page boundary read as 0 and the fault comes there. To put every end against the
// page, as a copy can, the data would have to start off a page boundary, which a mapping of the
// file cannot. The file must not be cut short while it is mapped (see MappedFile).
#ifndef HOST_OS_DESIGNDATASTORE_H
#define HOST_OS_DESIGNDATASTORE_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

#include "host/core/DesignDataSource.h"
#include "host/core/HostLog.h"
#include "host/os/MappedFile.h"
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

    // Maps the file stored under `key` anew, read-only: its ID, address and size in bytes.
    // oNOT_FOUND for an unknown key, oFAIL when the file cannot be opened or mapped now, oNO_MEMORY
    // when there is no room to map it (both logged).
    // On failure *address is null and the other outputs are left alone.
    OStatus FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size) override;
    // Unmaps an item FindDesignData gave out; oNOT_FOUND for another ID.
    OStatus DeleteDesignData(MemoryRegionID memID) override;

    // Gives the pages of every item read so far back to the kernel (MappedFile::ReleaseResidentPages);
    // the items stay mapped where they are.
    void ReleaseResidentPages();

    // The file stored under `key`, opened read-only anew (close-on-exec), for another process to
    // map; -1 with errno set when it cannot be opened or no file is stored under the key.
    int OpenFile(const char* key) const;

    int MappingsInUse() const { return static_cast<int>(mappings_.size()); }

private:
    HostLog& log_;
    std::map<std::string, std::string> files_;  // key -> path
    std::map<MemoryRegionID, MappedFile> mappings_;
    MemoryRegionID nextID_;
};

#endif

// Design-data files mapped read-only, with an inaccessible page after each mapping.
#include "host/os/DesignDataStore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "host/os/RegularFile.h"

// Keeps a table from keys to file paths and, apart from it, the mappings handed out so far.
// AddFile only proves that a file can be opened; FindDesignData maps it afresh on each call, so
// one key can have several live mappings, each under its own ID. IDs count up from 1, and deleting
// a mapping does not give its ID back.
DesignDataStore::DesignDataStore(HostLog& log) : log_(log), nextID_(1) {}

DesignDataStore::~DesignDataStore() = default;

OStatus DesignDataStore::AddFile(const char* key, const char* path)
{
    if (!key || !path) return oPARAM_ERROR;
    if (files_.count(key)) {
        log_.Error("DesignDataStore: design data %s is already given", key);
        return oBUSY;
    }
    struct stat info;
    int fd = OpenRegularFile(path, &info);
    if (fd < 0) {
        log_.Error("DesignDataStore: cannot open design data %s file %s: %s", key, path, RegularFileError(errno));
        return oNOT_FOUND;
    }
    // The path is kept, not the descriptor, so later calls open whatever file the path names then.
    close(fd);
    files_[key] = path;
    return oSUCCESS;
}

OStatus DesignDataStore::FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size)
{
    // Cleared before the other arguments are checked, so that even a parameter error leaves a null
    // address.
    if (address) *address = nullptr;
    if (!key || !memID || !address || !size) return oPARAM_ERROR;
    auto file = files_.find(key);
    if (file == files_.end()) return oNOT_FOUND;
    const char* path = file->second.c_str();

    MappedFile mapping;
    if (!MapRegularFile(path, &mapping, SIZE_MAX)) {
        // Saved before logging, which may change errno, as the return value still depends on it.
        const int error = errno;
        log_.Error("DesignDataStore: cannot open design data %s file %s: %s", key, path, RegularFileError(error));
        return error == ENOMEM ? oNO_MEMORY : oFAIL;
    }

    *memID = nextID_++;
    *address = mapping.Data();
    *size = mapping.Size();
    mappings_[*memID] = std::move(mapping);
    return oSUCCESS;
}

int DesignDataStore::OpenFile(const char* key) const
{
    // A null key must not reach find, which would build a std::string from it.
    auto file = key ? files_.find(key) : files_.end();
    if (file == files_.end()) {
        errno = ENOENT;
        return -1;
    }
    struct stat info;
    return OpenRegularFile(file->second.c_str(), &info);
}

void DesignDataStore::ReleaseResidentPages()
{
    for (auto& item : mappings_) item.second.ReleaseResidentPages();
}

OStatus DesignDataStore::DeleteDesignData(MemoryRegionID memID)
{
    auto mapping = mappings_.find(memID);
    if (mapping == mappings_.end()) return oNOT_FOUND;
    // Erasing destroys the MappedFile, so the address given out with this ID must no longer be
    // used.
    mappings_.erase(mapping);
    return oSUCCESS;
}

// Design-data files copied into read-only memory with a guard page right after the data.
#include "host/os/DesignDataStore.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/os/RegularFile.h"

DesignDataStore::DesignDataStore(HostLog& log) : log_(log), nextID_(1) {}

DesignDataStore::~DesignDataStore()
{
    for (auto& item : mappings_) munmap(item.second.start, item.second.length);
}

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
        log_.Error("DesignDataStore: cannot open design data %s file %s: %s", key, path,
                   strerror(errno));
        return oNOT_FOUND;
    }
    close(fd);
    files_[key] = path;
    return oSUCCESS;
}

OStatus DesignDataStore::FindDesignData(const char* key, MemoryRegionID* memID,
                                        const uint8_t** address, size_t* size)
{
    if (address) *address = nullptr;
    if (!key || !memID || !address || !size) return oPARAM_ERROR;
    auto file = files_.find(key);
    if (file == files_.end()) return oNOT_FOUND;
    const char* path = file->second.c_str();

    struct stat info;
    int fd = OpenRegularFile(path, &info);
    if (fd < 0) {
        log_.Error("DesignDataStore: cannot open design data %s file %s: %s", key, path,
                   strerror(errno));
        return oFAIL;
    }
    size_t dataSize = static_cast<size_t>(info.st_size);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t dataPages = dataSize == 0 ? page : (dataSize + page - 1) / page * page;
    size_t length = dataPages + page;

    void* start = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) {
        log_.Error("DesignDataStore: cannot map design data %s (%zu bytes): %s", key, dataSize,
                   strerror(errno));
        close(fd);
        return oNO_MEMORY;
    }
    uint8_t* guard = static_cast<uint8_t*>(start) + dataPages;
    uint8_t* base = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(guard - dataSize) &
                                               ~static_cast<uintptr_t>(3));
    bool loaded = mprotect(start, dataPages, PROT_READ | PROT_WRITE) == 0 &&
                  ReadAll(fd, base, dataSize) && mprotect(start, dataPages, PROT_READ) == 0;
    int error = errno;
    close(fd);
    if (!loaded) {
        log_.Error("DesignDataStore: cannot read design data %s file %s: %s", key, path,
                   strerror(error));
        munmap(start, length);
        return oFAIL;
    }

    *memID = nextID_++;
    mappings_[*memID] = Mapping{start, length};
    *address = base;
    *size = dataSize;
    return oSUCCESS;
}

OStatus DesignDataStore::DeleteDesignData(MemoryRegionID memID)
{
    auto mapping = mappings_.find(memID);
    if (mapping == mappings_.end()) return oNOT_FOUND;
    munmap(mapping->second.start, mapping->second.length);
    mappings_.erase(mapping);
    return oSUCCESS;
}

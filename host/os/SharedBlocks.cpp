// Memory files mapped shared, one a block.
#include "host/os/SharedBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Gives each block a memory file of its own, mapped shared, and keeps mapping and descriptor in
// blocks_ until FreeBlock or the destructor releases both. Sizes are rounded up to whole pages
// first, so 5000 bytes take 8192 with 4096-byte pages. The map is ordered by base address, which
// lets BlockAt find a block from an address anywhere inside it.
size_t PageRounded(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

SharedBlocks::~SharedBlocks()
{
    for (auto& entry : blocks_) {
        munmap(entry.second.base, entry.second.size);
        close(entry.second.fd);
    }
}

void* SharedBlocks::AllocateBlock(size_t bytes)
{
    const size_t size = PageRounded(bytes);
    const int fd = memfd_create("quavertell region", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return nullptr;
    }
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    const SharedBlock block = {nextKey_++, fd, size, static_cast<uint8_t*>(base)};
    blocks_.emplace(reinterpret_cast<uintptr_t>(base), block);
    return base;
}

void SharedBlocks::FreeBlock(void* block)
{
    auto found = blocks_.find(reinterpret_cast<uintptr_t>(block));
    if (found == blocks_.end()) return;
    munmap(found->second.base, found->second.size);
    close(found->second.fd);
    blocks_.erase(found);
}

const SharedBlock* SharedBlocks::BlockAt(const void* address) const
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // This is the first block that starts above the address, so only the one before it can hold
    // the address. The size check below then refuses an address past that block's end.
    auto after = blocks_.upper_bound(at);
    if (after == blocks_.begin()) return nullptr;
    const SharedBlock& block = std::prev(after)->second;
    return at < reinterpret_cast<uintptr_t>(block.base) + block.size ? &block : nullptr;
}

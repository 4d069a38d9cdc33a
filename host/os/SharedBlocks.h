// Region blocks as memory other processes can map: each block a memory file of its own, mapped
// here, its descriptor kept so that it can be passed to an object's process. A block is known by
// a small key, which an object process keeps its own mapping of the block under.
#ifndef HOST_OS_SHAREDBLOCKS_H
#define HOST_OS_SHAREDBLOCKS_H

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "host/core/SharedMemoryStore.h"

struct SharedBlock {
    int32_t key;  // from 0, never reused
    int fd;
    size_t size;    // bytes mapped
    uint8_t* base;  // in this process
};

class SharedBlocks : public RegionBlockSource {
public:
    SharedBlocks() = default;
    ~SharedBlocks() override;  // unmaps and closes every block
    SharedBlocks(const SharedBlocks&) = delete;
    SharedBlocks& operator=(const SharedBlocks&) = delete;

    void* AllocateBlock(size_t bytes) override;
    void FreeBlock(void* block) override;

    // The block that holds `address` in this process, or null.
    const SharedBlock* BlockAt(const void* address) const;
    int BlocksInUse() const { return static_cast<int>(blocks_.size()); }

private:
    std::map<uintptr_t, SharedBlock> blocks_;  // by base address
    int32_t nextKey_ = 0;
};

#endif

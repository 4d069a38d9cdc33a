// Region IDs, block re-use and the sound vector record layout.
#include "host/core/SharedMemoryStore.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// Slots are reused oldest first and only while SLOTS_FREE_BEFORE_REUSE are free, so a deleted
// region's ID (SharedMemoryStore.h) maps again only after more than 2048 *
// SLOTS_FREE_BEFORE_REUSE (about 8 million) regions were made since.
const size_t SLOTS_FREE_BEFORE_REUSE = 4096;
// Slots reserved up front, so that the first regions of a session grow no table.
const size_t SLOTS_RESERVED = 2 * SLOTS_FREE_BEFORE_REUSE;

const uint32_t SMALLEST_BLOCK = 16;
const size_t BLOCK_ALIGNMENT = 64;  // a cache line; the size classes past it are its multiples
const int SIZE_CLASSES = 23;        // 16 bytes << 22 = SHARED_MEMORY_MAX_SIZE

int SizeClassOf(uint32_t size)
{
    int sizeClass = 0;
    while ((SMALLEST_BLOCK << sizeClass) < size) ++sizeClass;
    return sizeClass;
}

}  // namespace

SharedMemoryStore::SharedMemoryStore()
    : freeHead_(0), freeCount_(0), sizeClasses_(SIZE_CLASSES), regionsInUse_(0), blocksAllocated_(0)
{
    regions_.reserve(SLOTS_RESERVED);
    freeSlots_.reserve(SLOTS_RESERVED);
}

SharedMemoryStore::~SharedMemoryStore()
{
    for (Region& region : regions_) FreeBlock(region.base);
    for (SizeClass& sizeClass : sizeClasses_) {
        for (uint8_t* block : sizeClass.freeBlocks) FreeBlock(block);
    }
}

uint8_t* SharedMemoryStore::AllocateBlock(size_t bytes)
{
    if (blockSource_) return static_cast<uint8_t*>(blockSource_->AllocateBlock(bytes));
    // At the start of a cache line, as a region of pages of its own is: a sound record's data,
    // 0x100 bytes in, then takes 32-byte stores that never straddle two lines. The size stays a
    // multiple of the alignment, as aligned_alloc asks.
    return static_cast<uint8_t*>(aligned_alloc(BLOCK_ALIGNMENT, bytes < BLOCK_ALIGNMENT ? BLOCK_ALIGNMENT : bytes));
}

void SharedMemoryStore::FreeBlock(uint8_t* block)
{
    if (!block) return;
    if (blockSource_) {
        blockSource_->FreeBlock(block);
    } else {
        free(block);
    }
}

OStatus SharedMemoryStore::NewSharedMemory(uint32_t size, MemoryRegionID* memID, void** base, OID owner)
{
    if (memID) *memID = 0;
    if (base) *base = nullptr;
    if (!memID || !base || size == 0) return oPARAM_ERROR;
    if (size > SHARED_MEMORY_MAX_SIZE) return oNO_MEMORY;
    if (freeCount_ == 0 && regions_.size() >= SLOT_MASK) return oNO_MEMORY;

    int sizeClass = SizeClassOf(size);
    std::vector<uint8_t*>& blocks = sizeClasses_[sizeClass].freeBlocks;
    uint8_t* block;
    if (!blocks.empty()) {
        block = blocks.back();
        blocks.pop_back();
    } else {
        block = AllocateBlock(static_cast<size_t>(SMALLEST_BLOCK) << sizeClass);
        if (!block) return oNO_MEMORY;
        ++blocksAllocated_;
        // Room to keep every block of the class once given back, reserved now so that giving
        // back never allocates.
        blocks.reserve(++sizeClasses_[sizeClass].allocated);
    }
    memset(block, 0, size);

    const uint32_t slot = TakeSlot();
    Region& region = regions_[slot];
    region.base = block;
    region.size = size;
    region.sizeClass = sizeClass;
    region.owner = owner;
    region.id = MakeID(slot, region.generation);
    ++regionsInUse_;
    *memID = region.id;
    *base = block;
    return oSUCCESS;
}

uint32_t SharedMemoryStore::TakeSlot()
{
    if (freeCount_ >= SLOTS_FREE_BEFORE_REUSE || regions_.size() >= SLOT_MASK) {
        const uint32_t slot = freeSlots_[freeHead_];
        freeHead_ = (freeHead_ + 1) % freeSlots_.size();
        --freeCount_;
        return slot;
    }
    const uint32_t slot = static_cast<uint32_t>(regions_.size());
    regions_.push_back(Region{nullptr, 0, 0, 0, 0, oSYSTEM_OID});
    regionCount_ = static_cast<uint32_t>(regions_.size());
    // The ring has room for every slot: straightened so that the free ones stay in order.
    std::rotate(freeSlots_.begin(), freeSlots_.begin() + static_cast<ptrdiff_t>(freeHead_), freeSlots_.end());
    freeHead_ = 0;
    freeSlots_.resize(regions_.size());
    return slot;
}

OStatus SharedMemoryStore::DeleteSharedMemory(MemoryRegionID memID)
{
    Region* region = const_cast<Region*>(Find(memID));
    if (!region) return oNOT_FOUND;
    sizeClasses_[region->sizeClass].freeBlocks.push_back(region->base);
    region->base = nullptr;
    region->id = 0;
    ++region->generation;
    freeSlots_[(freeHead_ + freeCount_) % freeSlots_.size()] = static_cast<uint32_t>(region - regions_.data());
    ++freeCount_;
    --regionsInUse_;
    return oSUCCESS;
}

int SharedMemoryStore::DeleteSharedMemoryOf(OID owner)
{
    int deleted = 0;
    for (size_t slot = 0; slot < regions_.size(); ++slot) {
        const Region& region = regions_[slot];
        if (region.base == nullptr || region.owner != owner) continue;
        DeleteSharedMemory(region.id);
        ++deleted;
    }
    return deleted;
}

uint32_t SharedMemoryStore::RegionSize(MemoryRegionID memID) const
{
    const Region* region = Find(memID);
    return region ? region->size : 0;
}

OStatus SharedMemoryStore::NewSoundVectorData(uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID,
                                              OSoundVectorData** record, OID owner)
{
    if (memID) *memID = 0;
    if (record) *record = nullptr;
    if (!memID || !record || numBlocks == 0) return oPARAM_ERROR;
    // Sized in 64 bits first: SoundVectorDataSize wraps for large requests.
    uint64_t infoSize =
        static_cast<uint64_t>(offsetof(OSoundVectorData, info)) + static_cast<uint64_t>(numBlocks) * sizeof(OSoundInfo);
    uint64_t totalSize = infoSize + static_cast<uint64_t>(numBlocks) * blockSize;
    if (totalSize > SHARED_MEMORY_MAX_SIZE) return oNO_MEMORY;

    void* base = nullptr;
    OStatus status = NewSharedMemory(static_cast<uint32_t>(totalSize), memID, &base, owner);
    if (status != oSUCCESS) return status;
    OSoundVectorData* data = static_cast<OSoundVectorData*>(base);
    data->memID = *memID;
    data->offset = 0;
    data->totalSize = static_cast<uint32_t>(totalSize);
    data->handoffWord = -1;
    // Info blocks found by byte offset: the header declares only the first.
    OSoundInfo* info = reinterpret_cast<OSoundInfo*>(static_cast<uint8_t*>(base) + offsetof(OSoundVectorData, info));
    for (uint32_t i = 0; i < numBlocks; ++i) {
        info[i].dataOffset = static_cast<uint32_t>(infoSize) + i * blockSize;
        info[i].maxDataSize = blockSize;
    }
    *record = data;
    return oSUCCESS;
}

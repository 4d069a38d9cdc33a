// Shared memory for records passed between objects. All objects live in one process, so every
// object maps a region at the address it was made at; mapping checks the region's ID, offset and
// size. Freed blocks are kept by size class and handed out again, so a steady stream of records
// of a few sizes allocates nothing once it has warmed up.
#ifndef HOST_CORE_SHAREDMEMORYSTORE_H
#define HOST_CORE_SHAREDMEMORYSTORE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/OMessages.h"
#include "platform/OSoundVectorData.h"
#include "platform/OTypes.h"

const uint32_t SHARED_MEMORY_MAX_SIZE = 64u << 20;  // bytes of one region

// Where the store takes the memory of its blocks from: the heap by default; memory that other
// processes can map when objects run in processes of their own.
class RegionBlockSource {
public:
    virtual ~RegionBlockSource() = default;
    // `bytes` (a power of two, at least 16) of memory aligned to 16 bytes, or null.
    virtual void* AllocateBlock(size_t bytes) = 0;
    virtual void FreeBlock(void* block) = 0;
};

class SharedMemoryStore {
public:
    SharedMemoryStore();
    ~SharedMemoryStore();  // frees every block, in use or not
    SharedMemoryStore(const SharedMemoryStore&) = delete;
    SharedMemoryStore& operator=(const SharedMemoryStore&) = delete;

    // Makes a zero-filled region of `size` bytes (1 to SHARED_MEMORY_MAX_SIZE), 16-byte aligned,
    // for object `owner` (oSYSTEM_OID: the host's own). IDs are positive. On failure *memID is 0
    // and *base null.
    OStatus NewSharedMemory(uint32_t size, MemoryRegionID* memID, void** base, OID owner = oSYSTEM_OID);
    // Gives a region back; oNOT_FOUND for an ID not in use.
    OStatus DeleteSharedMemory(MemoryRegionID memID);
    // Gives back every region `owner` made and has not given back; how many there were. The
    // platform calls it when the object leaves, whatever other objects still map.
    int DeleteSharedMemoryOf(OID owner);
    // The address of bytes [offset, offset + size) of a region; oNOT_FOUND for an unknown ID,
    // oPARAM_ERROR when the range does not lie inside the region. On failure *address is null.
    // Inline: every record an observer takes is mapped.
    OStatus MapSharedMemory(MemoryRegionID memID, uint32_t offset, uint32_t size, void** address) const
    {
        if (!address) return oPARAM_ERROR;
        *address = nullptr;
        const Region* region = Find(memID);
        if (!region) return oNOT_FOUND;
        if (offset > region->size || size > region->size - offset) return oPARAM_ERROR;
        *address = region->base + offset;
        return oSUCCESS;
    }
    // The bytes a region was made with; 0 for an ID not in use.
    uint32_t RegionSize(MemoryRegionID memID) const;

    // A region holding one sound vector record of `numBlocks` (at least 1) blocks of `blockSize`
    // bytes, laid out as OSoundVectorData.h says: memID, offset (0) and total size in the
    // header, hand-off word -1, each block's data offset and capacity; every other byte 0,
    // including the block count, which the sender writes. On failure *memID 0, *record null.
    OStatus NewSoundVectorData(uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID, OSoundVectorData** record,
                               OID owner = oSYSTEM_OID);

    // Takes block memory from `source` (not owned; it must outlive the store) instead of the
    // heap. Only before the first region is made: blocks are kept and reused by size class.
    void SetBlockSource(RegionBlockSource* source) { blockSource_ = source; }

    int RegionsInUse() const { return regionsInUse_; }
    int BlocksAllocated() const { return blocksAllocated_; }  // taken from the heap so far

private:
    // What a map reads first: the base, the size and the ID the region is known by now.
    struct Region {
        uint8_t* base;        // null when the slot is free
        uint32_t size;        // bytes asked for
        MemoryRegionID id;    // 0 when the slot is free: an ID of another generation finds nothing
        uint32_t generation;  // bumped on each delete, so a stale ID no longer maps (see TakeSlot)
        int sizeClass;
        OID owner;  // the object that made it
    };

    struct SizeClass {
        std::vector<uint8_t*> freeBlocks;
        int allocated;  // blocks of this class taken from the heap
    };

    // A region ID carries the slot (low bits, plus one so IDs are never 0) and the slot's
    // generation in the 11 bits left, so an ID comes back only after 2048 reuses of its slot
    // (and the store reuses slots slowly: TakeSlot).
    static const int SLOT_BITS = 20;
    static const uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1;
    static const uint32_t GENERATION_MASK = (1u << (31 - SLOT_BITS)) - 1;

    static MemoryRegionID MakeID(uint32_t slot, uint32_t generation)
    {
        return static_cast<MemoryRegionID>(((generation & GENERATION_MASK) << SLOT_BITS) | (slot + 1));
    }
    // The region in use with this ID, or null; inline, as MapSharedMemory is.
    const Region* Find(MemoryRegionID memID) const
    {
        // Slot 0 of the ID, or an ID past the table, finds no region; a region in use is found
        // only by the ID it was given, which is positive.
        const uint32_t slot = (static_cast<uint32_t>(memID) & SLOT_MASK) - 1;
        if (slot >= regionCount_) return nullptr;
        const Region& region = regions_[slot];
        return region.id == memID ? &region : nullptr;
    }
    // A slot for a new region: the one freed longest ago once enough are free (or no new slot
    // is left), else a new one. Called only when one of the two can be had.
    uint32_t TakeSlot();

    uint8_t* AllocateBlock(size_t bytes);
    void FreeBlock(uint8_t* block);

    RegionBlockSource* blockSource_ = nullptr;  // null: the heap
    std::vector<Region> regions_;
    uint32_t regionCount_ = 0;         // regions_.size(), for Find's one compare
    std::vector<uint32_t> freeSlots_;  // a ring of the free slots, oldest at freeHead_
    size_t freeHead_;
    size_t freeCount_;
    std::vector<SizeClass> sizeClasses_;  // class k holds blocks of 16 << k bytes
    int regionsInUse_;
    int blocksAllocated_;
};

#endif

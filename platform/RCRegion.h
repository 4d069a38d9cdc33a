// Reference-counted view of one shared-memory region, the handle objects pass records by.
#ifndef PLATFORM_RCREGION_H
#define PLATFORM_RCREGION_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OTypes.h"

// A region starts with one reference, its creator's. The messaging layer adds one for each
// observer a record is queued for and drops it when the observer hands the record back or the
// record is dropped unsent, so a count of 1 means no receiver holds the region. When the count
// reaches 0 the region is destroyed (and, if it owns its shared memory, gives that back).
//
// Regions come from a fixed pool of RCREGION_POOL_SIZE shared with the messaging layer and
// from the heap only when the pool is used up, so steady-state messaging never allocates.
class RCRegion {
public:
    RCRegion(MemoryRegionID memID, uint32_t offset, void* base, uint32_t size)
        : memID_(memID),
          offset_(offset),
          base_(static_cast<uint8_t*>(base)),
          size_(size),
          references_(1),
          ownsMemory_(false)
    {
    }

    MemoryRegionID MemID() const { return memID_; }
    uint32_t Offset() const { return offset_; }
    uint8_t* Base() const { return base_; }
    uint32_t Size() const { return size_; }
    int32_t NumberOfReference() const { return references_; }

    void AddReference() { ++references_; }
    // Drops one reference and destroys the region at 0; the caller must not use it afterwards.
    void RemoveReference()
    {
        if (--references_ == 0) Destroy();
    }

    // The region gives its shared memory back to the platform when it is destroyed.
    void SetOwnsMemory(bool owns) { ownsMemory_ = owns; }

    static void* operator new(size_t size);
    static void operator delete(void* p);

    // How many regions the pool has in use; for tests of the no-allocation rule.
    static int PoolInUse();

private:
    // The messaging library's release of the wrappers it makes for records received: inline,
    // as every piece's goes through it.
    friend void ReleaseRegion(RCRegion* region);

    ~RCRegion();
    void Destroy();  // out of line: the last reference's path, not every one's

    MemoryRegionID memID_;
    uint32_t offset_;
    uint8_t* base_;
    uint32_t size_;
    int32_t references_;
    bool ownsMemory_;
};

const int RCREGION_POOL_SIZE = 20;

#endif

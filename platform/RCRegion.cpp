// Reference-counted shared-memory regions and the fixed pool they are allocated from.
#include "platform/RCRegion.h"

#include <new>

#include "platform/PlatformInternal.h"

// Creation draws on the pool before the heap; destruction deletes owned shared memory, then
// returns the storage by its address.
RegionPool RegionPoolOfLibrary::pool;

RCRegion::~RCRegion()
{
    if (ownsMemory_) CallSystem(&SystemCallTable::DeleteSharedMemory, memID_);
}

void RCRegion::Destroy() { delete this; }

void* RCRegion::operator new(size_t size)
{
    if (size <= sizeof(RegionPool::Slot)) {
        if (void* slot = RegionPoolOfLibrary::pool.Take()) return slot;
    }
    return ::operator new(size);
}

void RCRegion::operator delete(void* p)
{
    // Give refuses an address outside the slots, which marks a heap block.
    if (p != nullptr && !RegionPoolOfLibrary::pool.Give(p)) ::operator delete(p);
}

// With 5 slots ever used and 2 freed, 3; heap regions are not counted.
int RCRegion::PoolInUse() { return RegionPoolOfLibrary::pool.neverUsed - RegionPoolOfLibrary::pool.numFreed; }

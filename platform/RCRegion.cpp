// Reference-counted shared-memory regions and the fixed pool they are allocated from.
#include "platform/RCRegion.h"

#include <new>

#include "platform/PlatformInternal.h"

namespace {
// The pool every region of this copy of the library comes from first; the heap only takes
// what does not fit, so steady-state messaging never allocates. Slots are handed out from the
// ones never used yet and then from a stack of freed ones, so taking and giving back a slot
// costs the same with the pool nearly full as empty. Zero is its starting state, so it needs
// no constructor that could run after a static region's.
struct RegionPool {
    alignas(RCRegion) unsigned char slots[RCREGION_POOL_SIZE][sizeof(RCRegion)];
    int freed[RCREGION_POOL_SIZE];  // slots given back, the last given first taken
    int numFreed;
    int neverUsed;  // slots from here on were never handed out

    bool Holds(const void* p) const
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(p);
        const uintptr_t first = reinterpret_cast<uintptr_t>(slots);
        return address >= first && address < first + sizeof slots;
    }
};

RegionPool pool;
}  // namespace

RCRegion::~RCRegion()
{
    if (ownsMemory_) CallSystem(&SystemCallTable::DeleteSharedMemory, memID_);
}

void RCRegion::Destroy() { delete this; }

void* RCRegion::operator new(size_t size)
{
    if (size <= sizeof pool.slots[0]) {
        if (pool.numFreed > 0) return pool.slots[pool.freed[--pool.numFreed]];
        if (pool.neverUsed < RCREGION_POOL_SIZE) return pool.slots[pool.neverUsed++];
    }
    return ::operator new(size);
}

void RCRegion::operator delete(void* p)
{
    if (p == nullptr) return;
    if (!pool.Holds(p)) {
        ::operator delete(p);
        return;
    }
    const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(pool.slots);
    pool.freed[pool.numFreed++] = static_cast<int>(offset / sizeof pool.slots[0]);
}

int RCRegion::PoolInUse() { return pool.neverUsed - pool.numFreed; }

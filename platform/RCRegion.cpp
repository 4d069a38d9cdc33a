// Reference-counted shared-memory regions and the fixed pool they are allocated from.
#include "platform/RCRegion.h"

#include <new>

#include "platform/PlatformInternal.h"

namespace {
// The pool every region of this copy of the library comes from first; the heap only takes
// what does not fit, so steady-state messaging never allocates.
struct RegionPool {
    alignas(RCRegion) unsigned char slots[RCREGION_POOL_SIZE][sizeof(RCRegion)];
    bool used[RCREGION_POOL_SIZE];
    int inUse;

    bool Holds(const void* p) const
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(p);
        const uintptr_t first = reinterpret_cast<uintptr_t>(slots);
        return address >= first && address < first + sizeof slots;
    }
};

RegionPool pool;
}  // namespace

RCRegion::RCRegion(MemoryRegionID memID, uint32_t offset, void* base, uint32_t size)
    : memID_(memID),
      offset_(offset),
      base_(static_cast<uint8_t*>(base)),
      size_(size),
      references_(1),
      ownsMemory_(false)
{
}

RCRegion::~RCRegion()
{
    if (ownsMemory_) CallSystem(&SystemCallTable::DeleteSharedMemory, memID_);
}

void RCRegion::RemoveReference()
{
    if (--references_ == 0) delete this;
}

void* RCRegion::operator new(size_t size)
{
    if (size <= sizeof pool.slots[0]) {
        for (int i = 0; i < RCREGION_POOL_SIZE; ++i) {
            if (!pool.used[i]) {
                pool.used[i] = true;
                ++pool.inUse;
                return pool.slots[i];
            }
        }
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
    pool.used[offset / sizeof pool.slots[0]] = false;
    --pool.inUse;
}

int RCRegion::PoolInUse() { return pool.inUse; }

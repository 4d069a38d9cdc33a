// Helpers shared by the platform library's own sources; objects never include this file.
#ifndef PLATFORM_PLATFORMINTERNAL_H
#define PLATFORM_PLATFORMINTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <string.h>

#include <new>
#include <utility>

#include "platform/OEvents.h"
#include "platform/OMessages.h"
#include "platform/OObject.h"
#include "platform/OTypes.h"
#include "platform/RCRegion.h"
#include "platform/SystemCallTable.h"

// Marks the general path beside a common one: kept out of line, so that the common path saves no
// registers for the general one's calls.
#if defined(__GNUC__)
#define PLATFORM_GENERAL_PATH __attribute__((noinline))
#else
#define PLATFORM_GENERAL_PATH
#endif

// The address itself, hidden from the optimiser: the fields behind it are then reached from one
// register, where the compiler would otherwise work each address out again from the object's
// base and the indices that led to it.
template <typename T>
inline T& InRegister(T& object)
{
    T* address = &object;
#if defined(__GNUC__)
    asm("" : "+r"(address));
#endif
    return *address;
}

// Calls `member` of the bound call table with the table's context first. oFAIL when nothing is
// bound or the platform leaves that call out.
template <typename Function, typename... Args>
OStatus CallSystem(Function SystemCallTable::*member, Args&&... args)
{
    const SystemCallTable& table = SystemCallBinding::resolved;
    return (table.*member)(table.context, std::forward<Args>(args)...);
}

// Bytes to send of a message whose list holds `count` items.
inline uint32_t ListMessageSize(size_t listOffset, int count, size_t itemSize)
{
    return static_cast<uint32_t>(listOffset + static_cast<size_t>(count) * itemSize);
}

// The pool every region of this copy of the library comes from first; the heap only takes what
// does not fit, so steady-state messaging never allocates. Slots are handed out from the ones
// never used yet and then from the freed ones, which are a list threaded through the slots
// themselves: taking and giving back a slot is a few loads and stores, inline where a region is
// made for every record received. Zero is its starting state, so it needs no constructor that
// could run after a static region's.
struct RegionPool {
    struct alignas(RCRegion) Slot {
        unsigned char bytes[sizeof(RCRegion)];
    };
    static_assert(sizeof(Slot) >= sizeof(void*), "a freed slot holds the next one's address");

    Slot slots[RCREGION_POOL_SIZE];
    void* freed;  // the slot given back last, taken first; it holds the address of the one before
    int numFreed;
    int neverUsed;  // slots from here on were never handed out

    bool Holds(const void* p) const
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(p);
        const uintptr_t first = reinterpret_cast<uintptr_t>(slots);
        return address >= first && address < first + sizeof slots;
    }
    // A free slot, or null when all are in use.
    void* Take()
    {
        if (void* slot = freed) {
            memcpy(&freed, slot, sizeof freed);
            --numFreed;
            return slot;
        }
        return neverUsed < RCREGION_POOL_SIZE ? &slots[neverUsed++] : nullptr;
    }
    // False for memory the pool does not hold, which goes back to the heap.
    bool Give(void* slot)
    {
        if (!Holds(slot)) return false;
        memcpy(slot, &freed, sizeof freed);
        freed = slot;
        ++numFreed;
        return true;
    }
};

namespace RegionPoolOfLibrary {
// Hidden, as every symbol of an image's copy of the library is, so that it is read directly.
#if defined(__GNUC__)
extern RegionPool pool __attribute__((visibility("hidden")));
#else
extern RegionPool pool;
#endif
}  // namespace RegionPoolOfLibrary

// A region with the creator's reference, in a pool slot when one is free: what RCRegion's own
// operator new does, without the call.
inline RCRegion* NewRegion(MemoryRegionID memID, uint32_t offset, void* base, uint32_t size)
{
    void* slot = RegionPoolOfLibrary::pool.Take();
    return slot != nullptr ? ::new (slot) RCRegion(memID, offset, base, size) : new RCRegion(memID, offset, base, size);
}

// RemoveReference, with the last reference's path inline for a region of the pool that owns no
// memory, such as a record's wrapper: its destruction has nothing to do but give its slot back.
inline void ReleaseRegion(RCRegion* region)
{
    if (--region->references_ != 0) return;
    if (!region->ownsMemory_ && RegionPoolOfLibrary::pool.Give(region)) return;
    region->Destroy();
}

// Refuses a change of an endpoint's entry once it is connected, with the platform's log line.
OStatus RefuseEntryAfterConnection();

#endif

// The test programs' allocation counter: the allocator's entry points, each counted and passed on
// to the C library's.
#include "tests/AllocationCount.h"

#include <stdlib.h>

#include <atomic>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void Count()
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void CountAllocations(bool on) { counting = on; }
long AllocationsCounted() { return allocations; }
void ResetAllocations() { allocations = 0; }

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** p, size_t alignment, size_t size);
void __real_free(void* p);

void* __wrap_malloc(size_t size)
{
    Count();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size)
{
    Count();
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size)
{
    Count();
    return __real_realloc(p, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size)
{
    Count();
    return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** p, size_t alignment, size_t size)
{
    Count();
    return __real_posix_memalign(p, alignment, size);
}
void __wrap_free(void* p)
{
    __real_free(p);
}
}

void* operator new(size_t size)
{
    Count();
    if (void* p = __real_malloc(size > 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    Count();
    return __real_malloc(size > 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept
{
    return operator new(size, nothrow);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    Count();
    void* p = nullptr;
    if (__real_posix_memalign(&p, static_cast<size_t>(alignment), size > 0 ? size : 1) == 0) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}
void operator delete(void* p) noexcept
{
    __real_free(p);
}
void operator delete[](void* p) noexcept
{
    __real_free(p);
}
void operator delete(void* p, size_t) noexcept
{
    __real_free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    __real_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    __real_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    __real_free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    __real_free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    __real_free(p);
}


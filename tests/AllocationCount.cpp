// The allocation counter of test and benchmark programs. In a plain build the program defines
// malloc and its kin itself, passing each call on to the C library's allocator: the dynamic linker
// binds every library's and every loaded image's calls to the program's definitions, so all are
// seen (operator new among them, which calls malloc). Under AddressSanitizer, which owns malloc,
// its allocation hook counts instead.
#include "tests/AllocationCount.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

namespace {
std::atomic<uint64_t> allocations{0};

void Count() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

uint64_t AllocationsSoFar() { return allocations.load(std::memory_order_relaxed); }

namespace {
bool counting = false;
uint64_t countingSince = 0;  // AllocationsSoFar() when counting last went on
long counted = 0;            // allocations counted in earlier spans
}  // namespace

void CountAllocations(bool on)
{
    if (on && !counting) countingSince = AllocationsSoFar();
    if (!on && counting) counted += static_cast<long>(AllocationsSoFar() - countingSince);
    counting = on;
}

long AllocationsCounted() { return counted + (counting ? static_cast<long>(AllocationsSoFar() - countingSince) : 0); }

void ResetAllocations()
{
    counted = 0;
    countingSince = AllocationsSoFar();
}

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer runtime's hook, declared here: GCC installs no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void CountAllocation(const volatile void*, size_t) { Count(); }
void IgnoreFree(const volatile void*) {}

struct HookInstaller {
    HookInstaller() { __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree); }
} installer;
}  // namespace

#else

// The C library's own allocator, under the names it exports for programs that wrap it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    Count();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** p, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *p = block;
    return 0;
}

void free(void* p) { __libc_free(p); }
}

#endif

// Steady-state messaging allocates nothing: once connected, records sent, flushed, notified and
// handed back through the host runtime take no memory from the heap. Every allocation of this
// program is counted (operator new here; malloc and its kin through the linker's --wrap), so
// this test has a program of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#include "tests/host/HostWorld.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void Count()
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

// Counts the allocations `action` makes.
template <typename Action>
long AllocationsOf(Action action)
{
    allocations = 0;
    counting = true;
    action();
    counting = false;
    return allocations;
}
}  // namespace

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

namespace {

const int ROUNDS = 10000;

// a's subject connected to b's observer through the service manager. One round: a sends a
// copied record and flushes; b is notified, then announces ready, handing the record back.
class SteadyState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(w.platform.Services().Connect("A.Out.Rec.S", "B.In.Rec.O"), oSUCCESS);
        w.Run(w.b, [this] { w.b.observer.AnnounceReady(); });
    }

    void Round()
    {
        ++tag;
        runtime.RunAs(w.a.GetOID(), [this] {
            w.a.subject.SetData(&tag, sizeof tag);
            w.a.subject.FlushToObservers();
        });
        runtime.RunUntilIdle();
        runtime.RunAs(w.b.GetOID(), [this] { w.b.observer.AnnounceReady(); });
        runtime.RunUntilIdle();
    }

    HostWorld w;
    MessageRuntime& runtime = w.platform.Runtime();
    int32_t tag = 0;
};

TEST_F(SteadyState, SendingFlushingNotifyingAndHandingBackAllocateNothing)
{
    // The first round sizes the shared-memory store's free lists.
    Round();
    ASSERT_EQ(w.b.lastTag, 1);

    const long counted = AllocationsOf([this] {
        for (int i = 0; i < ROUNDS; ++i) Round();
    });
    EXPECT_EQ(counted, 0);

    // Every round got through and gave everything back.
    EXPECT_EQ(w.b.tagsSeen, ROUNDS + 1);
    EXPECT_EQ(w.b.lastTag, ROUNDS + 1);
    EXPECT_EQ(w.platform.SharedMemory().RegionsInUse(), 0);
    EXPECT_EQ(RCRegion::PoolInUse(), 0);
    EXPECT_EQ(runtime.PendingMessages(), 0);
    EXPECT_TRUE(w.sink.Lines().empty());
}

TEST_F(SteadyState, TheCounterSeesAllocations)
{
    // Through volatile pointers, so the compiler cannot leave the pairs out.
    EXPECT_GE(AllocationsOf([] {
                  int* volatile number = new int(1);
                  delete number;
              }),
              1);
    EXPECT_GE(AllocationsOf([] {
                  void* volatile block = malloc(8);
                  free(block);
              }),
              1);
}

}  // namespace

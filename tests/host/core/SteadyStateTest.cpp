// Steady-state messaging allocates nothing: once connected, records sent, flushed, notified and
// handed back through the host runtime take no memory from the heap. Every allocation of this
// program is counted, so this test has a program of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/AllocationCount.h"
#include "tests/host/HostWorld.h"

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

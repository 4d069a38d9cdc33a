// The allocations a benchmark's iterations make, from the programs' one allocation counter.
#ifndef BENCH_ALLOCATIONCOUNT_H
#define BENCH_ALLOCATIONCOUNT_H

#include <stdint.h>

#include <benchmark/benchmark.h>

#include "tests/AllocationCount.h"

// Counts from its construction; Report sets the benchmark's "allocs" counter to the allocations
// per iteration.
class AllocationCounter {
public:
    AllocationCounter() : start_(AllocationsSoFar()) {}
    void Report(benchmark::State& state) const
    {
        // Read first: adding the counter to the state allocates.
        const double allocations = static_cast<double>(AllocationsSoFar() - start_);
        state.counters["allocs"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
    }

private:
    uint64_t start_;
};

#endif

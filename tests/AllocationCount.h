// Counts every heap allocation of a test or benchmark program, the libraries and the object images
// it loads included. A program that links quavertell_allocation_count has its allocator replaced,
// so it is a program of its own.
#ifndef TESTS_ALLOCATIONCOUNT_H
#define TESTS_ALLOCATIONCOUNT_H

#include <stdint.h>

// Allocations made since the program started, by any code in the process.
uint64_t AllocationsSoFar();

// Turns counting on or off; allocations made while it is off are not counted.
void CountAllocations(bool on);
// Allocations counted since the last ResetAllocations.
long AllocationsCounted();
void ResetAllocations();

// Counts the allocations `action` makes.
template <typename Action>
long AllocationsOf(Action action)
{
    ResetAllocations();
    CountAllocations(true);
    action();
    CountAllocations(false);
    return AllocationsCounted();
}

#endif

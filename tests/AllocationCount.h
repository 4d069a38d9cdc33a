// Counts every heap allocation of a test program (operator new here, malloc and its kin through
// the linker's --wrap, which linking quavertell_allocation_count sets up), the object images it
// loads included, while counting is on. A program that links it has its allocator replaced, so
// it is a program of its own.
#ifndef TESTS_ALLOCATIONCOUNT_H
#define TESTS_ALLOCATIONCOUNT_H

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

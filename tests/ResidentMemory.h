// How much of the test program is resident in memory now, for tests of what stays resident.
#ifndef TESTS_RESIDENTMEMORY_H
#define TESTS_RESIDENTMEMORY_H

#include <unistd.h>

#include <fstream>

// Bytes of this process resident now, from /proc/self/statm.
inline long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long pages = 0;
    statm >> size >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}

#endif

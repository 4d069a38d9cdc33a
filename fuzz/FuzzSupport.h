// What every fuzz target uses: a check that stops the run on a broken promise, and inputs copied
// so that AddressSanitizer sees their exact bounds.
#ifndef FUZZ_FUZZSUPPORT_H
#define FUZZ_FUZZSUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tests/sounddata/SoundFixtures.h"

namespace fuzzing {

// Aborts, so that libFuzzer keeps the input and prints the stack that led here.
inline void Expect(bool holds, const char* promise)
{
    if (!holds) {
        fprintf(stderr, "broken promise: %s\n", promise);
        abort();
    }
}

// A copy of exactly the given bytes on the heap, so AddressSanitizer reports a read one past them.
inline fixtures::ExactCopy Exact(const uint8_t* data, size_t size)
{
    return fixtures::ExactCopy(fixtures::Bytes(data, data + size));
}

}  // namespace fuzzing

#endif

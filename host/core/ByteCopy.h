// Copies of a length known only at run time, such as messages and speaker pieces, through the
// C library's memcpy.
#ifndef HOST_CORE_BYTECOPY_H
#define HOST_CORE_BYTECOPY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// memcpy, kept out of line on purpose. Where the compiler can see a bound on the length (a
// message is at most oMAX_MESSAGE_SIZE bytes) it inlines the copy as a `rep movsq`, slow to
// start and slower still from a source off an 8-byte boundary; the C library's memcpy picks a
// method for the length and the processor.
void CopyBytes(void* destination, const void* source, size_t size);

// A copy of at least 16 bytes, most often a few dozen, such as a message: inline up to 64 in
// overlapping moves of a constant 16 bytes, which the compiler makes single vector loads and
// stores; longer ones through CopyBytes.
inline void CopyShortBytes(void* destination, const void* source, size_t size)
{
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (size > 64) {
        CopyBytes(to, from, size);
        return;
    }
    memcpy(to, from, 16);
    memcpy(to + size - 16, from + size - 16, 16);
    if (size > 32) {
        memcpy(to + 16, from + 16, 16);
        memcpy(to + size - 32, from + size - 32, 16);
    }
}

#endif

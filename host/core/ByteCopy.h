// Copies of a length known only at run time, such as messages and speaker pieces, through the
// C library's memcpy.
#ifndef HOST_CORE_BYTECOPY_H
#define HOST_CORE_BYTECOPY_H

#include <stddef.h>

// memcpy, kept out of line on purpose. Where the compiler can see a bound on the length (a
// message is at most oMAX_MESSAGE_SIZE bytes) it inlines the copy as a `rep movsq`, slow to
// start and slower still from a source off an 8-byte boundary; the C library's memcpy picks a
// method for the length and the processor.
void CopyBytes(void* destination, const void* source, size_t size);

#endif

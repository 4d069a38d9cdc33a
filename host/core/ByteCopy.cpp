// The out-of-line copy: here the compiler knows nothing of the length and calls memcpy.
#include "host/core/ByteCopy.h"

#include <string.h>

void CopyBytes(void* destination, const void* source, size_t size) { memcpy(destination, source, size); }

// The agent image's own operator new and delete, on the C library's heap. They are all the image
// takes from the C++ library, so with them the image needs no C++ library loaded beside it: the
// command links its own copy of that library and pays for no second one when it loads the image.
// Linked from an archive, so they stay the image's own (hidden) and bind nothing else in the
// process. The agent allocates only while it starts; a failure there ends the process as an
// exception would in code built without them, with SIGABRT, which the host names the object for.
#include <stdlib.h>

#include <new>

void* operator new(std::size_t size)
{
    void* block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) abort();
    return block;
}

void* operator new[](std::size_t size) { return operator new(size); }

void operator delete(void* block) noexcept { free(block); }

void operator delete[](void* block) noexcept { free(block); }

void operator delete(void* block, std::size_t) noexcept { free(block); }

void operator delete[](void* block, std::size_t) noexcept { free(block); }

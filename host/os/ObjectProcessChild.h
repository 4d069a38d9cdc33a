// The object process's own side: it loads the image and serves the host's start and delivery
// steps, its system calls sent back to the host over the channel.
#ifndef HOST_OS_OBJECTPROCESSCHILD_H
#define HOST_OS_OBJECTPROCESSCHILD_H

#include <stdint.h>

#include <string>

#include "host/os/ObjectChannel.h"

// Runs in the child forked for an object, on its end of the channel; never returns. The image
// at `file` is opened at once; `memoryLimit` bytes of address space (0: none) may be added to
// what the process has once the image is loaded.
[[noreturn]] void RunObjectProcess(ObjectChannel& channel, const std::string& file, uint64_t memoryLimit);

#endif

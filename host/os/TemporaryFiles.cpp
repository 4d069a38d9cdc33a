// A fixed table of names, so that a signal handler can read it without taking memory or locks.
#include "host/os/TemporaryFiles.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

enum SlotState { SLOT_FREE, SLOT_WRITING, SLOT_KEPT };

struct Slot {
    std::atomic<int> state;  // SLOT_FREE, as the table's static storage starts zeroed
    char path[PATH_MAX];
};

// Zero-initialized, not set by a constructor at start-up, which touched a page of memory for
// each slot in every run.
static_assert(SLOT_FREE == 0, "a zeroed slot is free");
Slot slots[TEMPORARY_FILES_MAX];

}  // namespace

bool RememberTemporaryFile(const char* path)
{
    if (strlen(path) >= PATH_MAX) return false;
    for (Slot& slot : slots) {
        int expected = SLOT_FREE;
        if (slot.state.compare_exchange_strong(expected, SLOT_WRITING)) {
            strcpy(slot.path, path);
            slot.state.store(SLOT_KEPT, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void ForgetTemporaryFile(const char* path)
{
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == SLOT_KEPT && strcmp(slot.path, path) == 0) {
            slot.state.store(SLOT_FREE, std::memory_order_release);
            return;
        }
    }
}

void RemoveTemporaryFiles()
{
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == SLOT_KEPT) unlink(slot.path);
    }
}

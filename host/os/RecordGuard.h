// The records an object process has sent that a receiver still holds, and the pages of that
// process's own mapping that stay read-only meanwhile, so that a write by the sender to a held
// record faults at the instruction and is named.
//
// The holds are learned from what the process sends (notify messages) and what it is given
// (ready messages, disconnects), exactly as its subjects learn them. Where a message does not
// name one hold for certain, the guard frees rather than keeps: it may miss a write, never stop
// a sound object. A page is guarded only when every byte of it that belongs to the region lies
// in one held record; records that share a page with other data of their region go unguarded.
#ifndef HOST_OS_RECORDGUARD_H
#define HOST_OS_RECORDGUARD_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "host/core/PlatformCore.h"
#include "host/os/ObjectChannel.h"
#include "host/os/SharedBlocks.h"

// The bytes of a block a record guards, whole pages of `page` bytes: the pages whose bytes within
// the record's region [regionStart, regionEnd) all belong to the record [recordStart, recordEnd)
// (a block holds one region: its bytes outside the region belong to no record). Empty
// (from >= to) when no page is the record's alone.
struct GuardedPages {
    uint64_t from, to;
};
GuardedPages PagesOfRecord(uint64_t regionStart, uint64_t regionEnd, uint64_t recordStart, uint64_t recordEnd,
                           uint64_t blockSize, uint64_t page);

class RecordGuard {
public:
    struct Hold {
        OID observer;                 // the holder
        int32_t subjectConnectionID;  // the sending subject's slot for the connection
        uint64_t handle;              // the subject's handle of the record
        MemoryRegionID memID;         // the record's region
        int32_t key;                  // the region's block
        uint64_t regionStart;         // bytes into the block where the region starts
        uint64_t from, to;            // the guarded bytes of the block, whole pages
    };

    // Uses but does not own the two.
    RecordGuard(PlatformCore& platform, const SharedBlocks& blocks);

    // Object `subject` (the process's) has sent `message` to `target`.
    void Sent(OID subject, const OServiceEntry& target, const void* message, uint32_t size);
    // `message` is about to be delivered to the process.
    void Delivering(const void* message, uint32_t size);
    // Ends the holds of regions no longer in use (the process gave one back, or the block of
    // one is about to be given to the process for another).
    void ReleaseGone();
    // The process has ended: nothing is held.
    void Clear();

    // The changes to the process's pages since they were last taken, in order.
    const std::vector<GuardChange>& Changes() const { return changes_; }
    void ChangesSent() { changes_.clear(); }

    // The hold that guards byte `offset` of block `key`, or null.
    const Hold* HoldAt(int32_t key, uint64_t offset) const;

private:
    void Add(const Hold& hold);
    void Release(size_t index);
    // Whether a hold other than the one at `except` guards the page at `page` of block `key`.
    bool Guarded(int32_t key, uint64_t page, size_t except) const;
    // Records the change of [from, to) of block `key` to (or from) read-only for every page no
    // other hold guards, in runs.
    void ChangePages(const Hold& hold, size_t except, bool readOnly);

    PlatformCore& platform_;
    const SharedBlocks& blocks_;
    const uint64_t page_;
    std::vector<Hold> holds_;
    std::vector<GuardChange> changes_;
};

#endif

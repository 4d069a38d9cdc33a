// Holds of sent records and the page changes that guard them.
#include "host/os/RecordGuard.h"

#include <stddef.h>
#include <unistd.h>

#include <algorithm>

#include "platform/OMessages.h"

namespace {

// Keeps a list of the records a process has sent that are still held, and turns it into a queue of
// page changes. Sent adds holds, Delivering and ReleaseGone end them, and both ways go through
// ChangePages, which queues only pages that no other hold covers. No page protection is changed
// here: the changes wait in order until the caller reads them with Changes and empties the queue
// with ChangesSent. Positions are byte offsets into a block, not addresses, so they do not depend
// on where a process maps it.
const size_t HOLDS_RESERVED = 64;  // records out at once in a usual run: no growth while it goes

uint64_t PageDown(uint64_t bytes, uint64_t page) { return bytes / page * page; }
uint64_t PageUp(uint64_t bytes, uint64_t page) { return (bytes + page - 1) / page * page; }

}  // namespace

// An edge shared with the region rounds outward, as no other record lies beyond it; an inner edge
// rounds inward. With 4096-byte pages, a region 0 to 10000 and a block of 12288, the record 0 to
// 5000 guards 0 to 4096 and the record 5000 to 10000 guards 8192 to 12288. The page between them
// holds bytes of both and stays writable.
GuardedPages PagesOfRecord(uint64_t regionStart, uint64_t regionEnd, uint64_t recordStart, uint64_t recordEnd,
                           uint64_t blockSize, uint64_t page)
{
    const uint64_t from = recordStart == regionStart ? PageDown(recordStart, page) : PageUp(recordStart, page);
    const uint64_t to =
        recordEnd == regionEnd ? std::min(PageUp(recordEnd, page), blockSize) : PageDown(recordEnd, page);
    return GuardedPages{from, to};
}

RecordGuard::RecordGuard(PlatformCore& platform, const SharedBlocks& blocks)
    : platform_(platform), blocks_(blocks), page_(static_cast<uint64_t>(sysconf(_SC_PAGESIZE)))
{
    holds_.reserve(HOLDS_RESERVED);
    changes_.reserve(HOLDS_RESERVED);
}

void RecordGuard::Sent(OID subject, const OServiceEntry& target, const void* message, uint32_t size)
{
    if (!message || size < offsetof(ONotifyMessage, records) ||
        static_cast<const OMessageHeader*>(message)->type != oMSG_NOTIFY) {
        return;
    }
    const ONotifyMessage& notify = *static_cast<const ONotifyMessage*>(message);
    // The subject's slot for this connection, which its observer's hand-backs quote; none when
    // the service manager did not make the connection or cannot tell which one it is.
    int32_t subjectConnectionID = -1;
    int matches = 0;
    for (const ServiceConnection& connection : platform_.Services().Connections()) {
        if (connection.subjectControl.oid == subject && connection.observerConnect.oid == target.oid &&
            connection.observerSlot == notify.observerSlot) {
            subjectConnectionID = connection.subjectConnectionID;
            ++matches;
        }
    }
    // Two matches leave the slot in doubt just as none does. A hold kept under the wrong slot
    // would not be found by the hand-back meant to end it.
    if (matches != 1) return;
    const size_t room = (size - offsetof(ONotifyMessage, records)) / sizeof(ORecordRef);
    // The count comes from the message, so it is bounded by the array and by the bytes present: 5
    // records claimed with room for 3 reads 3, and a negative count reads none.
    const int records = std::max(0, std::min({notify.numRecords, oMAX_RECORDS_PER_NOTIFY, static_cast<int>(room)}));
    const SharedMemoryStore& memory = platform_.SharedMemory();
    for (int i = 0; i < records; ++i) {
        const ORecordRef& ref = notify.records[i];
        void* region = nullptr;
        void* record = nullptr;
        // The first call gives the region's start, the second the record's. When either fails,
        // only this record goes unguarded.
        if (memory.MapSharedMemory(ref.memID, 0, 0, &region) != oSUCCESS ||
            memory.MapSharedMemory(ref.memID, ref.offset, ref.size, &record) != oSUCCESS) {
            continue;
        }
        const SharedBlock* block = blocks_.BlockAt(region);
        if (!block) continue;
        const uint64_t regionStart = static_cast<uint8_t*>(region) - block->base;
        const uint64_t regionEnd = regionStart + memory.RegionSize(ref.memID);
        const uint64_t start = static_cast<uint8_t*>(record) - block->base;
        const GuardedPages pages = PagesOfRecord(regionStart, regionEnd, start, start + ref.size, block->size, page_);
        if (pages.from >= pages.to) continue;
        Add(Hold{target.oid, subjectConnectionID, ref.handle, ref.memID, block->key, regionStart, pages.from,
                 pages.to});
    }
}

void RecordGuard::Delivering(const void* message, uint32_t size)
{
    if (!message || size < sizeof(OMessageHeader) || holds_.empty()) return;
    const OMessageHeader& header = *static_cast<const OMessageHeader*>(message);
    if (header.type == oMSG_READY && size >= offsetof(OReadyMessage, returned)) {
        const OReadyMessage& ready = *static_cast<const OReadyMessage*>(message);
        const size_t room = (size - offsetof(OReadyMessage, returned)) / sizeof(uint64_t);
        const int returned = std::max(0, std::min({ready.numReturned, oMAX_RECORDS_RETURNED, static_cast<int>(room)}));
        for (int r = 0; r < returned; ++r) {
            // Every hold the hand-back may mean: two subjects of one object can share a slot
            // number and a handle.
            for (size_t i = holds_.size(); i-- > 0;) {
                const Hold& hold = holds_[i];
                if (hold.observer == header.sender && hold.subjectConnectionID == ready.connectionID &&
                    hold.handle == ready.returned[r]) {
                    // Counting down keeps this right: the erase moves only later entries, which
                    // were already looked at. The reference `hold` is not valid after it.
                    Release(i);
                }
            }
        }
    } else if (header.type == oMSG_CONTROL && size >= sizeof(OControlMessage)) {
        const OControlMessage& control = *static_cast<const OControlMessage*>(message);
        if (control.command != oCONTROL_DISCONNECT) return;
        // The subject lets go of all the connection held, whoever its observer was.
        for (size_t i = holds_.size(); i-- > 0;) {
            if (holds_[i].subjectConnectionID == control.connectionID) Release(i);
        }
    }
}

void RecordGuard::ReleaseGone()
{
    const SharedMemoryStore& memory = platform_.SharedMemory();
    for (size_t i = holds_.size(); i-- > 0;) {
        // A size of 0 is taken to mean that the region is gone.
        if (memory.RegionSize(holds_[i].memID) == 0) Release(i);
    }
}

void RecordGuard::Clear()
{
    holds_.clear();
    changes_.clear();
}

const RecordGuard::Hold* RecordGuard::HoldAt(int32_t key, uint64_t offset) const
{
    // Holds stay in the order they were added, so where several cover the byte the oldest is
    // given.
    for (const Hold& hold : holds_) {
        if (hold.key == key && offset >= hold.from && offset < hold.to) return &hold;
    }
    return nullptr;
}

void RecordGuard::Add(const Hold& hold)
{
    holds_.push_back(hold);
    // The new hold is already in the list, so its own index is excepted; otherwise it would count
    // as guarding its pages and no change would be queued.
    ChangePages(hold, holds_.size() - 1, true);
}

void RecordGuard::Release(size_t index)
{
    // Copied, since the erase ends the entry while its range is still needed. Afterwards
    // holds_.size() matches no index, so every remaining hold counts and shared pages stay
    // read-only.
    const Hold hold = holds_[index];
    holds_.erase(holds_.begin() + static_cast<ptrdiff_t>(index));
    ChangePages(hold, holds_.size(), false);
}

bool RecordGuard::Guarded(int32_t key, uint64_t page, size_t except) const
{
    for (size_t i = 0; i < holds_.size(); ++i) {
        const Hold& hold = holds_[i];
        if (i != except && hold.key == key && page >= hold.from && page < hold.to) return true;
    }
    return false;
}

void RecordGuard::ChangePages(const Hold& hold, size_t except, bool readOnly)
{
    uint64_t run = hold.to;  // the start of the run being gathered; `to`: none
    // Going one step past the last page closes a run that reaches the end. With 4096-byte pages, a
    // hold of 0 to 12288 and another hold on 4096 to 8192, two changes are queued: 4096 bytes at 0
    // and 4096 bytes at 8192.
    for (uint64_t page = hold.from; page <= hold.to; page += page_) {
        const bool changes = page < hold.to && !Guarded(hold.key, page, except);
        if (changes && run == hold.to) run = page;
        if (!changes && run != hold.to) {
            changes_.push_back(GuardChange{hold.key, readOnly ? 1 : 0, run, page - run});
            run = hold.to;
        }
    }
}

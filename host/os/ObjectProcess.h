// An object image run in a process of its own. The process is forked from the host, loads the
// image and serves its entries; every system call it makes comes back over the channel and is
// served here by the host's own call table, inside the entry it belongs to, so that the host
// runs exactly as when the entry runs in this process (lock-step: one delivery at a time, the
// next only after the entry has ended there).
//
// With a FreeRunningHub the process's entries run free instead: a message is handed over and
// the runtime goes on while the entry runs; what the entry asks comes back through the hub. The
// platform's own messages (lifecycle events, handshakes) still wait for their entry's end.
//
// A process that dies, exits or outlasts the entry deadline is reported once, with the object,
// the selector and the reason, in the log and as an EVENT_OBJECT_FAILED, and the object is
// removed as a destroyed one; the others go on.
#ifndef HOST_OS_OBJECTPROCESS_H
#define HOST_OS_OBJECTPROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/PlatformCore.h"
#include "host/os/DesignDataStore.h"
#include "host/os/ObjectChannel.h"
#include "host/os/SharedBlocks.h"
#include "platform/OObject.h"

class RecordGuard;

struct ObjectProcessLimits {
    int64_t entryTimeout;  // microseconds of wall time an entry may take; 0: no limit
    uint64_t memoryLimit;  // bytes of address space the process may add after loading; 0: none
    // Records the process sends are read-only in its own mapping until every receiver has handed
    // them back (RecordGuard), so that a write to one still held faults and is named.
    bool guardRecords;
};

class ChannelReader;
class FreeRunningHub;
struct ChannelArrival;

class ObjectProcess : public EntryCarrier {
public:
    // Uses but does not own its arguments. `blocks` are the shared-memory store's blocks;
    // `files` the platform's design data files, which the process maps itself when they are
    // the design data in use (other design data are copied to it). With `hub` its entries run
    // free once it has started.
    ObjectProcess(PlatformCore& platform, SharedBlocks& blocks, DesignDataStore* files,
                  const ObjectProcessLimits& limits, FreeRunningHub* hub = nullptr);
    // Ends the process and waits for it.
    ~ObjectProcess() override;
    ObjectProcess(const ObjectProcess&) = delete;
    ObjectProcess& operator=(const ObjectProcess&) = delete;

    // Starts the process, which opens the image at `file` (a path the dynamic loader takes as
    // it is) and waits for its start message; false, with the reason, when it cannot be made.
    bool Spawn(const std::string& file, std::string* reason);
    // Runs the image's start-up routine there with `message`'s OID, as the start-up routine of
    // an object loaded here would, and copies its answer into `message`.
    void Start(OStartMessage* message);
    void Carry(const OServiceEntry& target, void* message, uint32_t size) override;

    // Ends the process now, reports nothing. What the destructor does, earlier.
    void End();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // --- Running free, for the hub on the core's thread.

    // True while an entry handed over has not ended.
    bool EntryRunning() const { return pid_ > 0 && runningCount_ > 0; }
    // Serves what the reader has read so far; false when there was nothing.
    bool ServeArrivals();
    // Past the entry deadline at ChannelClock `now`: the process is killed and reported (true).
    bool OutlastedEntry(int64_t now);
    // When the entry running now outlasts its deadline, on ChannelClock; -1 for never.
    int64_t EntryDeadline() const;

private:
    // Serves the process's calls until it sends `step` (true, the packet in answer_) or is lost
    // (false, reported, as in `selector`'s entry: -1 for the start-up routine).
    bool ServeUntil(ChannelStep step, int32_t selector);
    // Sends the message as a CHANNEL_DELIVER; false (reported) when the process is gone.
    bool SendDelivery(const OServiceEntry& target, const void* message, uint32_t size);
    void CarryFree(const OServiceEntry& target, void* message, uint32_t size);
    // Serves this process's packets until every entry handed over has ended (or it is lost),
    // inside a delivery to it.
    void AwaitEntriesEnded();
    // One packet from the reader; `inItsDelivery`: inside a delivery to this object, whose entry
    // the runtime takes to be running, else between deliveries.
    void HandleArrival(const ChannelArrival& arrival, bool inItsDelivery);
    // The selector of the entry running now, else of the last one.
    int32_t CurrentSelector() const;
    void Serve(const ChannelPacket& call);
    // Puts the guard's changes to the process's pages into `packet`, which it applies before it
    // runs on (those that do not fit go ahead in packets of their own); none without a guard.
    void AttachGuardChanges(ChannelPacket* packet);
    // Loses the process to the write it told of in `told`, in `selector`'s entry, when a record
    // held there is what stopped it (true); false when none is.
    bool LostToGuardedWrite(const ChannelPacket& told, int32_t selector);
    // Adds the descriptor of the block holding `address` to the answer when the process has not
    // mapped it yet, and the block's key, the address's offset in it and its size.
    int AnswerBlock(const void* address);
    // A descriptor of the design data item the host mapped under `key` at `address`, for the
    // process to map; -1 when none can be made.
    int DesignDataFile(const char* key, const uint8_t* address, size_t size);
    // Waits for the process, which has been told to quit or killed, and closes its channel; its
    // wait status.
    int Reap();
    // Reports the loss once, kills and reaps the process.
    void Lose(int32_t selector, const std::string& why);
    std::string HowItEnded();

    PlatformCore& platform_;
    SharedBlocks& blocks_;
    DesignDataStore* files_;
    ObjectProcessLimits limits_;
    pid_t pid_ = -1;
    ObjectChannel channel_;
    OID oid_ = oINVALID_OID;
    std::vector<bool> blockSent_;         // by block key: the process has its descriptor
    std::unique_ptr<RecordGuard> guard_;  // null: records are not guarded
    ChannelPacket request_;
    ChannelPacket answer_;

    // Running free: the entries handed over and not ended yet, oldest (the one running) first.
    // An entry hands its object back once, so at most two are ever in flight: the one running,
    // and the next message once it has handed back.
    struct HandedEntry {
        int32_t selector;
        OID sender;
        bool handedBack;  // its EndMethod has been served
    };
    static const int HANDED_MAX = 4;
    FreeRunningHub* hub_;
    std::unique_ptr<ChannelReader> reader_;  // from the start on, with a hub
    HandedEntry handed_[HANDED_MAX];
    int handedHead_ = 0;
    int runningCount_ = 0;
    int64_t entryBegan_ = 0;  // ChannelClock when the running entry began
    int32_t lastSelector_ = -1;
};

// The log line's reason for a process that ended with wait status `status`, or that outlasted
// its deadline (`timedOut`), in an entry for `selector` (-1: its start-up routine).
std::string ObjectProcessEndReason(int status, bool timedOut, int32_t selector, int64_t entryTimeout);

#endif

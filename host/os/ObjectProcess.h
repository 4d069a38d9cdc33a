// An object image run in a process of its own. The process is forked from the host, loads the
// image and serves its entries; every system call it makes comes back over the channel and is
// served here by the host's own call table, inside the entry it belongs to, so that the host
// runs exactly as when the entry runs in this process (lock-step: one delivery at a time, the
// next only after the entry has ended there).
//
// A process that dies, exits or outlasts the entry deadline is reported once, with the object,
// the selector and the reason, in the log and as an EVENT_OBJECT_FAILED, and the object is
// removed as a destroyed one; the others go on.
#ifndef HOST_OS_OBJECTPROCESS_H
#define HOST_OS_OBJECTPROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "host/core/PlatformCore.h"
#include "host/os/DesignDataStore.h"
#include "host/os/ObjectChannel.h"
#include "host/os/SharedBlocks.h"
#include "platform/OObject.h"

struct ObjectProcessLimits {
    int64_t entryTimeout;  // microseconds of wall time an entry may take; 0: no limit
    uint64_t memoryLimit;  // bytes of address space the process may add after loading; 0: none
};

class ObjectProcess : public EntryCarrier {
public:
    // Uses but does not own its arguments. `blocks` are the shared-memory store's blocks;
    // `files` the platform's design data files, which the process maps itself when they are
    // the design data in use (other design data are copied to it).
    ObjectProcess(PlatformCore& platform, SharedBlocks& blocks, DesignDataStore* files,
                  const ObjectProcessLimits& limits);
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

private:
    // Serves the process's calls until it sends `step` (true, the packet in answer_) or is lost
    // (false, reported, as in `selector`'s entry: -1 for the start-up routine).
    bool ServeUntil(ChannelStep step, int32_t selector);
    void Serve(const ChannelPacket& call);
    // Adds the descriptor of the block holding `address` to the answer when the process has not
    // mapped it yet, and the block's key, the address's offset in it and its size.
    int AnswerBlock(const void* address);
    // A descriptor of the design data item the host mapped under `key` at `address`, for the
    // process to map; -1 when none can be made.
    int DesignDataFile(const char* key, const uint8_t* address, size_t size);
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
    std::vector<bool> blockSent_;  // by block key: the process has its descriptor
    ChannelPacket request_;
    ChannelPacket answer_;
};

// The log line's reason for a process that ended with wait status `status`, or that outlasted
// its deadline (`timedOut`), in an entry for `selector` (-1: its start-up routine).
std::string ObjectProcessEndReason(int status, bool timedOut, int32_t selector, int64_t entryTimeout);

#endif

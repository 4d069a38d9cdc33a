// Object processes whose entries run free of each other (HostSettings::concurrent): a thread
// for each process reads what it sends and hands it to the thread that runs the host core, which
// serves it while the runtime waits. Only the readers and the hand-over run beside the core,
// which stays on its one thread.
#ifndef HOST_OS_FREERUNNINGHUB_H
#define HOST_OS_FREERUNNINGHUB_H

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/MessageRuntime.h"
#include "host/core/TimeSource.h"
#include "host/os/ObjectChannel.h"

class FreeRunningHub;
class ObjectProcess;

// A packet an object process sent, or the end of its channel.
struct ChannelArrival {
    ChannelPacket packet;
    int fd;        // a descriptor that came with it, else -1
    bool gone;     // the process has ended, or sent something that is no packet
    int64_t time;  // when it was read, on ChannelClock
};

// Packets read ahead of the core for one process; past them its reader waits for the core.
const int CHANNEL_ARRIVALS_MAX = 4;

// The thread that reads the host end of one object process's channel.
class ChannelReader {
public:
    // Uses but does not own its arguments. The channel's receiving side is the reader's from
    // Start on: nobody else may call Receive on it.
    ChannelReader(FreeRunningHub& hub, ObjectChannel& channel) : hub_(hub), channel_(channel) {}
    ~ChannelReader() { Stop(); }
    ChannelReader(const ChannelReader&) = delete;
    ChannelReader& operator=(const ChannelReader&) = delete;

    void Start();
    // Joins the thread and drops what it read and nobody took. The thread ends at the channel's
    // end: call this once the process has been told to quit or has been killed.
    void Stop();
    // The oldest packet read and not taken yet (core thread); false when there is none.
    bool Take(ChannelArrival* arrival);

private:
    friend class FreeRunningHub;
    void Read();

    FreeRunningHub& hub_;
    ObjectChannel& channel_;
    // Guarded by the hub's mutex.
    ChannelArrival queue_[CHANNEL_ARRIVALS_MAX] = {};
    int head_ = 0;
    int count_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

class FreeRunningHub : public FreeRunningEntries {
public:
    // `clock` is the runtime's (not owned).
    explicit FreeRunningHub(TimeSource& clock) : clock_(clock) {}
    FreeRunningHub(const FreeRunningHub&) = delete;
    FreeRunningHub& operator=(const FreeRunningHub&) = delete;

    // A process whose entries run free from now on, until it leaves (its destructor). Not owned.
    void Join(ObjectProcess* process);
    void Leave(ObjectProcess* process);

    bool Running() const override;
    void Serve(int64_t time) override;
    // Waits until `reader` has read something, or until `deadline` on ChannelClock (-1: none);
    // false at the deadline.
    bool AwaitArrival(ChannelReader& reader, int64_t deadline);

private:
    friend class ChannelReader;

    TimeSource& clock_;
    std::vector<ObjectProcess*> processes_;  // core thread only
    std::mutex mutex_;
    std::condition_variable arrived_;  // a reader queued a packet (the core waits)
    std::condition_variable room_;     // the core took one, or a reader is to stop (readers wait)
    int queued_ = 0;                   // packets queued by every reader, under mutex_
};

#endif

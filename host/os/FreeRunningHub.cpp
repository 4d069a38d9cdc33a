// The readers of free-running object processes and the core's waits for what they read.
#include "host/os/FreeRunningHub.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "host/os/ObjectProcess.h"

namespace {

// What the packet uses: a packet is mostly room.
void CopyArrival(ChannelArrival* to, const ChannelArrival& from)
{
    CopyPacket(&to->packet, from.packet);
    // Only the number is copied: the descriptor now belongs to the destination, and the source
    // must not close it.
    to->fd = from.fd;
    to->gone = from.gone;
    to->time = from.time;
}

}  // namespace

void ChannelReader::Start()
{
    std::lock_guard<std::mutex> lock(hub_.mutex_);
    stopping_ = false;
    // The thread takes no signal: the stop signals stay the core's thread's to handle.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // A new thread inherits its creator's signal mask, so the signals are blocked just before this
    // and restored just after.
    thread_ = std::thread([this] { Read(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ChannelReader::Read()
{
    ChannelArrival arrival;
    for (;;) {
        // Receives without the mutex, so a silent process holds up neither the core nor the other
        // readers.
        arrival.gone = channel_.Receive(&arrival.packet, &arrival.fd) != CHANNEL_RECEIVED;
        // Taken before the wait for room, so time spent behind a full queue does not make the
        // packet look later.
        arrival.time = ChannelClock();
        std::unique_lock<std::mutex> lock(hub_.mutex_);
        hub_.room_.wait(lock, [this] { return stopping_ || count_ < CHANNEL_ARRIVALS_MAX; });
        if (stopping_) {
            // The packet in hand was never queued, so Stop cannot find it and its descriptor is
            // closed here.
            if (arrival.fd >= 0) close(arrival.fd);
            return;
        }
        // The queue is a ring: with head_ 3 and count_ 2, slots 3 and 0 are taken and the next is
        // (3 + 2) % 4 = 1.
        CopyArrival(&queue_[(head_ + count_) % CHANNEL_ARRIVALS_MAX], arrival);
        ++count_;
        ++hub_.queued_;
        lock.unlock();
        hub_.arrived_.notify_one();
        // The end is queued like a packet, so the core meets it after everything sent before it.
        if (arrival.gone) return;
    }
}

void ChannelReader::Stop()
{
    {
        std::lock_guard<std::mutex> lock(hub_.mutex_);
        stopping_ = true;
    }
    hub_.room_.notify_all();
    // Joined without the mutex, which the reader needs in order to see stopping_.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(hub_.mutex_);
    // queued_ must fall with count_, or Serve would keep waking for packets that are gone.
    for (; count_ > 0; --count_, --hub_.queued_, head_ = (head_ + 1) % CHANNEL_ARRIVALS_MAX) {
        if (queue_[head_].fd >= 0) close(queue_[head_].fd);
    }
}

bool ChannelReader::Take(ChannelArrival* arrival)
{
    {
        std::lock_guard<std::mutex> lock(hub_.mutex_);
        if (count_ == 0) return false;
        CopyArrival(arrival, queue_[head_]);
        head_ = (head_ + 1) % CHANNEL_ARRIVALS_MAX;
        --count_;
        --hub_.queued_;
    }
    // All readers wait on the same condition, so waking just one could miss the reader that now
    // has room.
    hub_.room_.notify_all();
    return true;
}

void FreeRunningHub::Join(ObjectProcess* process) { processes_.push_back(process); }

void FreeRunningHub::Leave(ObjectProcess* process)
{
    processes_.erase(std::remove(processes_.begin(), processes_.end(), process), processes_.end());
}

bool FreeRunningHub::Running() const
{
    for (const ObjectProcess* process : processes_) {
        if (process->EntryRunning()) return true;
    }
    return false;
}

void FreeRunningHub::Serve(int64_t time)
{
    for (;;) {
        // Indices, not iterators: a process lost while it is served stays in the list.
        bool served = false;
        // ServeArrivals stands before the ||, so each process is served even when an earlier one
        // already was.
        for (size_t i = 0; i < processes_.size(); ++i) served = processes_[i]->ServeArrivals() || served;
        const int64_t now = ChannelClock();
        // Carries `time` over to ChannelClock: with clock_ at 500, time 2000 and now 90000, wake
        // is 91500, and an entry deadline of 90400 cuts the wait to 400 microseconds.
        int64_t wake = now + (time - clock_.Now());
        for (size_t i = 0; i < processes_.size(); ++i) {
            if (processes_[i]->OutlastedEntry(now)) {
                served = true;
                continue;
            }
            const int64_t deadline = processes_[i]->EntryDeadline();
            if (deadline >= 0 && deadline < wake) wake = deadline;
        }
        // Returns as soon as anything was served, even before `time`, so the caller can act on it.
        if (served || clock_.Now() >= time) return;
        std::unique_lock<std::mutex> lock(mutex_);
        // queued_ is tested under the mutex before sleeping, so a packet queued since the serving
        // pass is not missed.
        arrived_.wait_for(lock, std::chrono::microseconds(wake - now), [this] { return queued_ > 0; });
    }
}

bool FreeRunningHub::AwaitArrival(ChannelReader& reader, int64_t deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Looks at this reader alone, so packets from other processes do not end the wait; the packet
    // stays queued for Take.
    const auto arrived = [&reader] { return reader.count_ > 0; };
    if (deadline < 0) {
        arrived_.wait(lock, arrived);
        return true;
    }
    // A deadline already past becomes a wait of 0, which still returns true if a packet is there.
    return arrived_.wait_for(lock, std::chrono::microseconds(std::max<int64_t>(deadline - ChannelClock(), 0)), arrived);
}

// Packet rings in shared memory with futex wake-ups, and a socket pair for descriptors and for
// telling that the other side has ended.
#include "host/os/ObjectChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace {

const uint32_t RING_SLOTS = 4;  // packets one side may send before the other takes them
// How long a receiver polls the ring before it sleeps on the futex, in microseconds: well past
// what the other half of a lock-step round trip takes when the other side is running (a
// microsecond or two), and past a wake-up too, so that once both sides run a round trip costs no
// system call, and a side that had to sleep is caught again at the next round trip rather than
// making the other sleep in turn. The poll ends early when the other side was polling itself but
// has not taken the last packet sent to it after a few microseconds: it has lost its processor (a
// busy machine), and polling on could only keep it from one. With one processor for both sides
// there is no polling. A sleep is on the futex, never a yield, which would hand a busy machine's
// processor to anyone for a while, where a wake-up is given to the sleeper at once.
const int64_t POLL_MICROSECONDS = 50;
const int64_t PEER_TAKES_MICROSECONDS = 3;  // what a polling side takes to see a packet, at the most
const uint32_t POLLS_PER_CLOCK_READ = 64;
// A sleeping receiver wakes this often to see whether the other side has ended.
const int64_t LIVENESS_CHECK_MICROSECONDS = 10000;

void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

long Futex(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* timeout)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

// A message of one byte with room for one descriptor beside it, as the socket carries them.
struct DescriptorMessage {
    char byte = 0;
    iovec part = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};

    DescriptorMessage()
    {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

}  // namespace

// Written by one side each: `tail` by the sender, `head` by the receiver. The `asleep` words are
// set while that side waits in the kernel, so that the other wakes it only then.
struct ObjectChannel::Ring {
    alignas(64) std::atomic<uint32_t> tail;
    std::atomic<uint32_t> receiverAsleep;
    std::atomic<uint32_t> receiverPolling;
    alignas(64) std::atomic<uint32_t> head;
    std::atomic<uint32_t> senderAsleep;
    alignas(64) ChannelPacket slots[RING_SLOTS];
};

struct ObjectChannel::Rings {
    Ring toObject;
    Ring toHost;
};

int64_t ChannelClock()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

ObjectChannel::~ObjectChannel() { Close(); }

bool ObjectChannel::Open()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const int memory = memfd_create("quavertell channel", MFD_CLOEXEC);
    void* shared = MAP_FAILED;
    if (memory >= 0 && ftruncate(memory, sizeof(Rings)) == 0) {
        shared = mmap(nullptr, sizeof(Rings), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    }
    const int error = errno;
    if (memory >= 0) close(memory);
    if (shared == MAP_FAILED) {
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return false;
    }
    rings_ = new (shared) Rings();
    // With one processor for both sides, polling only keeps the other side from running.
    cpu_set_t processors;
    const bool alone = sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) < 2;
    pollMicroseconds_ = alone ? 0 : POLL_MICROSECONDS;
    socket_ = ends[0];
    otherSocket_ = ends[1];
    return true;
}

void ObjectChannel::KeepHostEnd()
{
    close(otherSocket_);
    otherSocket_ = -1;
    host_ = true;
    out_ = &rings_->toObject;
    in_ = &rings_->toHost;
}

void ObjectChannel::KeepObjectEnd()
{
    close(socket_);
    socket_ = otherSocket_;
    otherSocket_ = -1;
    host_ = false;
    out_ = &rings_->toHost;
    in_ = &rings_->toObject;
}

bool ObjectChannel::MoveSocketTo(int fd)
{
    if (socket_ == fd) return true;
    if (dup3(socket_, fd, O_CLOEXEC) < 0) return false;
    close(socket_);
    socket_ = fd;
    return true;
}

void ObjectChannel::Close()
{
    if (socket_ >= 0) close(socket_);
    if (otherSocket_ >= 0) close(otherSocket_);
    socket_ = otherSocket_ = -1;
    if (rings_) munmap(rings_, sizeof(Rings));
    rings_ = nullptr;
    out_ = in_ = nullptr;
}

void ObjectChannel::WakeReceiver()
{
    if (in_) Futex(&in_->tail, FUTEX_WAKE, 1, nullptr);
}

bool ObjectChannel::PeerGone() const
{
    // A hang-up, not readable data: a descriptor may be on its way ahead of its packet.
    pollfd hangup = {socket_, POLLRDHUP, 0};
    return poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

bool ObjectChannel::Send(const ChannelPacket& packet, int fd)
{
    if (!out_) return false;
    Ring& ring = *out_;
    const uint32_t tail = ring.tail.load(std::memory_order_relaxed);
    // Full only when the other side has stopped taking packets; wait for room as for a packet.
    for (;;) {
        const uint32_t head = ring.head.load(std::memory_order_acquire);
        if (tail - head < RING_SLOTS) break;
        ring.senderAsleep.store(1, std::memory_order_seq_cst);
        if (ring.head.load(std::memory_order_seq_cst) == head) {
            const timespec slice = {0, LIVENESS_CHECK_MICROSECONDS * 1000};
            Futex(&ring.head, FUTEX_WAIT, head, &slice);
        }
        ring.senderAsleep.store(0, std::memory_order_relaxed);
        if (PeerGone()) return false;
    }
    if (fd >= 0) {
        DescriptorMessage descriptor;
        msghdr& message = descriptor.message;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(header), &fd, sizeof fd);
        ssize_t sent;
        do {
            sent = sendmsg(socket_, &message, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent != 1) return false;
    }
    ChannelPacket& slot = ring.slots[tail % RING_SLOTS];
    CopyPacket(&slot, packet);
    if (slot.length > CHANNEL_BYTES_MAX) slot.length = CHANNEL_BYTES_MAX;
    if (slot.guards > CHANNEL_GUARDS_MAX) slot.guards = CHANNEL_GUARDS_MAX;
    slot.descriptor = fd >= 0;
    ring.tail.store(tail + 1, std::memory_order_seq_cst);
    if (ring.receiverAsleep.load(std::memory_order_seq_cst)) Futex(&ring.tail, FUTEX_WAKE, 1, nullptr);
    return true;
}

bool ObjectChannel::PeerLostItsProcessor() const
{
    return out_ && out_->receiverPolling.load(std::memory_order_acquire) &&
           out_->head.load(std::memory_order_acquire) != out_->tail.load(std::memory_order_relaxed);
}

ChannelWait ObjectChannel::Await(Ring& ring, uint32_t head, int64_t deadline)
{
    const int64_t start = ChannelClock();
    ring.receiverPolling.store(1, std::memory_order_seq_cst);
    for (uint32_t poll = 1;; ++poll) {
        if (ring.tail.load(std::memory_order_acquire) != head) {
            ring.receiverPolling.store(0, std::memory_order_relaxed);
            return CHANNEL_RECEIVED;
        }
        Relax();
        if (poll % POLLS_PER_CLOCK_READ != 0) continue;
        const int64_t polled = ChannelClock() - start;
        if (polled >= pollMicroseconds_ || (polled >= PEER_TAKES_MICROSECONDS && PeerLostItsProcessor())) break;
    }
    ring.receiverPolling.store(0, std::memory_order_relaxed);
    while (ring.tail.load(std::memory_order_acquire) == head) {
        int64_t slice = LIVENESS_CHECK_MICROSECONDS;
        if (deadline >= 0) {
            const int64_t left = deadline - ChannelClock();
            if (left <= 0) return CHANNEL_TIMED_OUT;
            if (left < slice) slice = left;
        }
        ring.receiverAsleep.store(1, std::memory_order_seq_cst);
        if (ring.tail.load(std::memory_order_seq_cst) == head) {
            const timespec timeout = {0, static_cast<long>(slice * 1000)};  // below a second
            Futex(&ring.tail, FUTEX_WAIT, head, &timeout);
        }
        ring.receiverAsleep.store(0, std::memory_order_relaxed);
        if (ring.tail.load(std::memory_order_acquire) == head && PeerGone()) return CHANNEL_GONE;
    }
    return CHANNEL_RECEIVED;
}

ChannelWait ObjectChannel::Receive(ChannelPacket* packet, int* fd, int64_t deadline)
{
    if (fd) *fd = -1;
    if (!in_) return CHANNEL_GONE;
    Ring& ring = *in_;
    const uint32_t head = ring.head.load(std::memory_order_relaxed);
    if (ring.tail.load(std::memory_order_acquire) == head) {
        const ChannelWait waited = Await(ring, head, deadline);
        if (waited != CHANNEL_RECEIVED) return waited;
    }
    // Copied out before it is read: the other side can write the slot at any time.
    const ChannelPacket& slot = ring.slots[head % RING_SLOTS];
    memcpy(packet, &slot, CHANNEL_PACKET_HEAD);
    const bool fits = packet->length <= CHANNEL_BYTES_MAX && packet->guards <= CHANNEL_GUARDS_MAX;
    if (fits) {
        memcpy(packet->bytes, slot.bytes, packet->length);
        memcpy(packet->guard, slot.guard, packet->guards * sizeof(GuardChange));
    }
    ring.head.store(head + 1, std::memory_order_seq_cst);
    if (ring.senderAsleep.load(std::memory_order_seq_cst)) Futex(&ring.head, FUTEX_WAKE, 1, nullptr);
    if (!fits) return CHANNEL_GONE;
    if (packet->descriptor) {
        DescriptorMessage descriptor;
        msghdr& message = descriptor.message;
        ssize_t got;
        do {
            got = recvmsg(socket_, &message, MSG_CMSG_CLOEXEC);
        } while (got < 0 && errno == EINTR);
        int passed = -1;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                memcpy(&passed, CMSG_DATA(header), sizeof passed);
            }
        }
        if (got != 1 || passed < 0) return CHANNEL_GONE;
        if (fd) {
            *fd = passed;
        } else {
            close(passed);
        }
    }
    return CHANNEL_RECEIVED;
}

// The channel between the host and an object's own process: one packet a step, a shared-memory
// descriptor riding along where the other side must map a block. Both sides are this program:
// the object process is forked from the host.
#ifndef HOST_OS_OBJECTCHANNEL_H
#define HOST_OS_OBJECTCHANNEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/OMessages.h"

enum ChannelStep : uint32_t {
    // Host to object process.
    CHANNEL_START = 1,  // run the start-up routine as object value[0]
    CHANNEL_DELIVER,    // run the entry of selector value[0] with the message in bytes
    CHANNEL_ANSWER,     // the answer to the call the object made last
    CHANNEL_QUIT,       // end the process
    CHANNEL_GUARD,      // only the guard changes the packet carries (more than one packet takes); no answer
    // Object process to host.
    CHANNEL_CALL,         // a system call: which in `call`, its arguments in value and bytes
    CHANNEL_STARTED,      // the start-up routine returned: status, table size, version, entry count
    CHANNEL_ENDED,        // the entry returned
    CHANNEL_GUARD_FAULT,  // it wrote to a place of block value[0] at value[1] that it may only read
};

// Which system call a CHANNEL_CALL makes; one per call of the table.
enum ChannelCall : uint32_t {
    CARRIED_SEND = 1,
    CARRIED_REPLY,
    CARRIED_END_METHOD,  // no answer
    CARRIED_REGISTER_SERVICE_ENTRY,
    CARRIED_CLEAN_UP_SERVICE_ENTRIES_OF,
    CARRIED_PUBLISH_ENTRY_TABLE,
    CARRIED_NEW_SHARED_MEMORY,
    CARRIED_DELETE_SHARED_MEMORY,
    CARRIED_MAP_SHARED_MEMORY,
    CARRIED_OPEN_PRIMITIVE,
    CARRIED_CONTROL_PRIMITIVE,
    CARRIED_NEW_SOUND_VECTOR_DATA,
    CARRIED_SET_MOTOR_POWER,
    CARRIED_GET_VOLUME_SWITCH,
    CARRIED_FIND_DESIGN_DATA,
    CARRIED_DELETE_DESIGN_DATA,
    CARRIED_GET_ROBOT_DESIGN,
    CARRIED_LOG,  // no answer
    CARRIED_CHECK_ENTRY,
};

// A change to the pages of a block that a process has sent records in: read-only while some
// receiver holds a record there, writable again once every holder has handed it back.
struct GuardChange {
    int32_t key;       // the block's
    int32_t readOnly;  // 1: protect, 0: free
    uint64_t offset;   // bytes into the block, a whole number of pages
    uint64_t length;   // bytes, a whole number of pages
};

// Guard changes one packet carries, applied by the object process before the step itself.
const uint32_t CHANNEL_GUARDS_MAX = 4;

// Bytes one packet carries after its fixed part: a message, a name, a primitive's parameter or
// result, an entry table's selectors, a log line.
const uint32_t CHANNEL_BYTES_MAX = 4096;

struct ChannelPacket {
    uint32_t step;  // ChannelStep
    uint32_t call;  // ChannelCall of a CHANNEL_CALL
    int32_t status;
    uint32_t length;     // bytes used of `bytes`
    int32_t descriptor;  // 1: a descriptor came with the packet, over the socket
    uint32_t guards;     // host to object process: changes used of `guard`
    int64_t value[4];
    alignas(8) uint8_t bytes[CHANNEL_BYTES_MAX];
    GuardChange guard[CHANNEL_GUARDS_MAX];  // last, so that a packet without any copies none
};

// The fixed part of a packet, sent before its bytes.
const size_t CHANNEL_PACKET_HEAD = offsetof(ChannelPacket, bytes);

// Copies what `from` uses: its fixed part, its bytes and its guard changes, each cut to what a
// packet holds.
inline void CopyPacket(ChannelPacket* to, const ChannelPacket& from)
{
    const size_t length = from.length <= CHANNEL_BYTES_MAX ? from.length : CHANNEL_BYTES_MAX;
    memcpy(to, &from, CHANNEL_PACKET_HEAD + length);
    const size_t guards = from.guards <= CHANNEL_GUARDS_MAX ? from.guards : CHANNEL_GUARDS_MAX;
    if (guards > 0) memcpy(to->guard, from.guard, guards * sizeof(GuardChange));
}

// How a wait for a packet ended.
enum ChannelWait {
    CHANNEL_RECEIVED,
    CHANNEL_GONE,       // the other side has ended, or sent something that is no packet
    CHANNEL_TIMED_OUT,  // the deadline passed first
};

// One end of a channel. Packets go through two rings in a memory file both processes map, one
// each way; a receiver spins a little before it sleeps on a futex, so that a lock-step round
// trip costs no system call while both sides are running. A Unix socket pair beside the rings
// carries descriptors and tells a receiver that the other side has ended.
class ObjectChannel {
public:
    ObjectChannel() = default;
    ~ObjectChannel();  // closes this end
    ObjectChannel(const ObjectChannel&) = delete;
    ObjectChannel& operator=(const ObjectChannel&) = delete;

    // Makes both ends in this process; false (errno set) when it cannot. Then, after a fork,
    // each process keeps one end: the host HostEnd(), the object process ObjectEnd().
    bool Open();
    void KeepHostEnd();
    void KeepObjectEnd();
    // The descriptor of this end's socket, which the object process keeps open.
    int Socket() const { return socket_; }
    // Moves this end's socket to descriptor `fd`.
    bool MoveSocketTo(int fd);

    // Sends the packet's fixed part and its first `length` bytes, with descriptor `fd` unless
    // it is -1. False when the other side is gone.
    bool Send(const ChannelPacket& packet, int fd = -1);
    // Waits for the next packet until `deadline` (microseconds on CLOCK_MONOTONIC; -1: none), and
    // receives into *fd (when given) the descriptor that came with it, else -1.
    ChannelWait Receive(ChannelPacket* packet, int* fd = nullptr, int64_t deadline = -1);
    void Close();
    // Wakes a receiver asleep on this end, so that it looks again at once whether the other side
    // has ended; from any thread.
    void WakeReceiver();

private:
    struct Ring;
    struct Rings;

    bool PeerGone() const;
    // Whether the other side is polling for a packet but has not taken the last one sent to it.
    bool PeerLostItsProcessor() const;
    // Waits for the packet after `head` on `ring`: polls, then sleeps (see ObjectChannel.cpp).
    ChannelWait Await(Ring& ring, uint32_t head, int64_t deadline);

    Rings* rings_ = nullptr;  // mapped shared
    Ring* out_ = nullptr;
    Ring* in_ = nullptr;
    int socket_ = -1;
    int otherSocket_ = -1;          // until the fork's ends are chosen
    int64_t pollMicroseconds_ = 0;  // how long a wait polls before it sleeps (ObjectChannel.cpp)
    bool host_ = true;
};

// Microseconds on CLOCK_MONOTONIC, the clock of channel deadlines.
int64_t ChannelClock();

#endif

// The channel between the host and an object's own process: a Unix socket pair of sequenced
// packets, one packet a step, a shared-memory descriptor riding along where the other side must
// map a block. Both sides are this program: the object process is forked from the host.
#ifndef HOST_OS_OBJECTCHANNEL_H
#define HOST_OS_OBJECTCHANNEL_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OMessages.h"

enum ChannelStep : uint32_t {
    // Host to object process.
    CHANNEL_START = 1,  // run the start-up routine as object value[0]
    CHANNEL_DELIVER,    // run the entry of selector value[0] with the message in bytes
    CHANNEL_ANSWER,     // the answer to the call the object made last
    CHANNEL_QUIT,       // end the process
    // Object process to host.
    CHANNEL_CALL,     // a system call: which in `call`, its arguments in value and bytes
    CHANNEL_STARTED,  // the start-up routine returned: status, table size, version, entry count
    CHANNEL_ENDED,    // the entry returned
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

// Bytes one packet carries after its fixed part: a message, a name, a primitive's parameter or
// result, an entry table's selectors, a log line.
const uint32_t CHANNEL_BYTES_MAX = 4096;

struct ChannelPacket {
    uint32_t step;  // ChannelStep
    uint32_t call;  // ChannelCall of a CHANNEL_CALL
    int32_t status;
    uint32_t length;  // bytes used of `bytes`
    int64_t value[4];
    alignas(8) uint8_t bytes[CHANNEL_BYTES_MAX];
};

// The fixed part of a packet, sent before its bytes.
const size_t CHANNEL_PACKET_HEAD = offsetof(ChannelPacket, bytes);

// A pair of connected channel ends, close-on-exec; false (errno set) when none could be made.
bool MakeChannel(int ends[2]);
// Sends the packet's fixed part and its first `length` bytes, with descriptor `fd` unless it is
// -1. False when the other side is gone.
bool SendPacket(int channel, const ChannelPacket& packet, int fd = -1);
// Receives one packet, and into *fd (when given) the descriptor that came with it, else -1.
// False when the other side has gone or sent something that is no packet.
bool ReceivePacket(int channel, ChannelPacket* packet, int* fd = nullptr);

#endif

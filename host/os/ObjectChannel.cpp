// Sequenced packets over a Unix socket pair, with a descriptor passed as ancillary data.
#include "host/os/ObjectChannel.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

bool MakeChannel(int ends[2]) { return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0; }

bool SendPacket(int channel, const ChannelPacket& packet, int fd)
{
    const size_t length = packet.length <= CHANNEL_BYTES_MAX ? packet.length : CHANNEL_BYTES_MAX;
    iovec part = {const_cast<ChannelPacket*>(&packet), CHANNEL_PACKET_HEAD + length};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t sent;
    do {
        sent = sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(part.iov_len);
}

bool ReceivePacket(int channel, ChannelPacket* packet, int* fd)
{
    if (fd) *fd = -1;
    iovec part = {packet, sizeof(ChannelPacket)};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        int passed;
        memcpy(&passed, CMSG_DATA(header), sizeof passed);
        // A descriptor nobody asked for is closed at once, so none is left open.
        if (fd && *fd < 0) {
            *fd = passed;
        } else {
            close(passed);
        }
    }
    if (got < static_cast<ssize_t>(CHANNEL_PACKET_HEAD) || (message.msg_flags & MSG_TRUNC) ||
        packet->length != static_cast<size_t>(got) - CHANNEL_PACKET_HEAD) {
        if (fd && *fd >= 0) {
            close(*fd);
            *fd = -1;
        }
        return false;
    }
    return true;
}

// Helpers shared by the platform library's own sources; objects never include this file.
#ifndef PLATFORM_PLATFORMINTERNAL_H
#define PLATFORM_PLATFORMINTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <utility>

#include "platform/OMessages.h"
#include "platform/OTypes.h"
#include "platform/SystemCallTable.h"

// Marks the general path beside a common one: kept out of line, so that the common path saves no
// registers for the general one's calls.
#if defined(__GNUC__)
#define PLATFORM_GENERAL_PATH __attribute__((noinline))
#else
#define PLATFORM_GENERAL_PATH
#endif

// Calls `member` of the bound call table with the table's context first. oFAIL when nothing is
// bound or the platform leaves that call out.
template <typename Function, typename... Args>
OStatus CallSystem(Function SystemCallTable::*member, Args&&... args)
{
    const SystemCallTable* table = BoundSystemCalls();
    if (table == nullptr || table->*member == nullptr) return oFAIL;
    return (table->*member)(table->context, std::forward<Args>(args)...);
}

// True when a message that ends in a list has its count within 0..capacity and a size that
// covers that many items of `itemSize` bytes from `listOffset`.
inline bool ListFits(const OMessageHeader& header, int32_t count, int32_t capacity, size_t listOffset, size_t itemSize)
{
    return count >= 0 && count <= capacity && header.size >= listOffset + static_cast<size_t>(count) * itemSize;
}

// A ready message whose returned handles can all be read, or null.
inline const OReadyMessage* ReadyMessageOf(const void* message)
{
    const size_t listOffset = offsetof(OReadyMessage, returned);
    const OReadyMessage* ready = MessageAs<OReadyMessage>(message, oMSG_READY, listOffset);
    if (ready == nullptr ||
        !ListFits(ready->header, ready->numReturned, oMAX_RECORDS_RETURNED, listOffset, sizeof(uint64_t))) {
        return nullptr;
    }
    return ready;
}

// A notify message whose records can all be read, or null.
inline const ONotifyMessage* NotifyMessageOf(const void* message)
{
    const size_t listOffset = offsetof(ONotifyMessage, records);
    const ONotifyMessage* notify = MessageAs<ONotifyMessage>(message, oMSG_NOTIFY, listOffset);
    if (notify == nullptr ||
        !ListFits(notify->header, notify->numRecords, oMAX_RECORDS_PER_NOTIFY, listOffset, sizeof(ORecordRef))) {
        return nullptr;
    }
    return notify;
}

// Bytes to send of a message whose list holds `count` items.
inline uint32_t ListMessageSize(size_t listOffset, int count, size_t itemSize)
{
    return static_cast<uint32_t>(listOffset + static_cast<size_t>(count) * itemSize);
}

// Refuses a change of an endpoint's entry once it is connected, with the platform's log line.
OStatus RefuseEntryAfterConnection();

#endif

// Entry functions for objects scripted by a test. Entry functions are plain function pointers,
// so each one reaches the running test through the one hook below.
#ifndef TESTS_HOST_CORE_TESTENTRIES_H
#define TESTS_HOST_CORE_TESTENTRIES_H

#include <functional>

#include "platform/OMessages.h"
#include "platform/OTypes.h"

// Called for every message an entry of a scripted object receives: the object's index in the
// test (not its OID), the selector and the message.
using EntryHandler = std::function<void(int object, int32_t selector, void* message)>;
extern EntryHandler testEntryHandler;

template <int Object, int32_t Selector>
void HookedEntry(void* message)
{
    testEntryHandler(Object, Selector, message);
}

// The table of a scripted object with entries for selectors 0 to 5.
template <int Object>
const OEntryPair* ScriptedTable()
{
    static const OEntryPair table[] = {
        {0, HookedEntry<Object, 0>}, {1, HookedEntry<Object, 1>}, {2, HookedEntry<Object, 2>},
        {3, HookedEntry<Object, 3>}, {4, HookedEntry<Object, 4>}, {5, HookedEntry<Object, 5>},
    };
    return table;
}
const int32_t SCRIPTED_ENTRIES = 6;

// A message of the tests' own: a header and one number.
struct TestMessage {
    OMessageHeader header;
    int32_t value;
    int32_t reserved;
};

inline TestMessage MakeTestMessage(int32_t value)
{
    TestMessage message = {};
    message.header.type = 100;
    message.value = value;
    return message;
}

#endif

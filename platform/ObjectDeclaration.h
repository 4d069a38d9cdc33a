// Declaring an object image in a few lines: its identity, its entry table and its services,
// checked at compile time, and OBJECT_IMAGE, which defines from them everything the loader reads
// (the identity header, the dependency, the entry table and the start-up routine).
//
//   static Controller self;
//   constexpr OEntryPair CONTROLLER_ENTRIES[] = {
//       {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>}, ...
//       {SELECTOR_NOTIFY, ObjectEntry<self, &Controller::Notify>},
//   };
//   constexpr ObjectService CONTROLLER_SERVICES[] = {
//       {"Controller.Result.TivenAgentResult.O", SELECTOR_CONNECT}, ...
//   };
//   OBJECT_IMAGE(ObjectIdentity{"controller"}, self, CONTROLLER_ENTRIES, CONTROLLER_SERVICES);
#ifndef PLATFORM_OBJECTDECLARATION_H
#define PLATFORM_OBJECTDECLARATION_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OEvents.h"
#include "platform/OMessages.h"
#include "platform/OObject.h"
#include "platform/OTypes.h"
#include "platform/ObjectImage.h"

// The fields of the identity header. Only the name differs between objects; the other fields
// default to the values the platform's loader expects.
struct ObjectIdentity {
    const char* name;  // the object's name, both copies; at most 63 bytes
    uint32_t platformValue = 1;
    const char* metaspace = OBJECT_IMAGE_METASPACE;
    uint32_t configWords[9] = {3072, 16384, 0, 3, 1, 1, 64, 0, 144};
    const char* configText = "none";
    int32_t configAfterText = -1;
    uint32_t configLast = 3;
};

// A service the object registers: its name ("Object.Service.RecordType.S" for a subject,
// ".O" for an observer) and the selector of its entry: a subject's control entry or an
// observer's connect entry.
struct ObjectService {
    const char* name;
    int32_t selector;
};

// The entry table as published: the object's pairs, then the end pair (selector -1) that holds
// the start-up routine.
template <size_t N>
struct ObjectEntryTable {
    OEntryPair pairs[N + 1];
};

namespace ObjectDeclaration {

constexpr size_t TextLength(const char* text)
{
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// Whether the text and its terminating NUL fit a field of `size` bytes.
constexpr bool FitsField(const char* text, size_t size) { return text != nullptr && TextLength(text) < size; }

template <size_t N>
constexpr void CopyText(char (&field)[N], const char* text)
{
    for (size_t i = 0; text[i] != '\0'; ++i) field[i] = text[i];
}

constexpr bool SameText(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Four non-empty parts separated by dots, no blank or control character, the last part "S" or
// "O", and no longer than the platform takes.
constexpr bool IsServiceName(const char* name)
{
    if (name == nullptr) return false;
    int dots = 0;
    size_t partLength = 0;
    for (size_t i = 0; name[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c == 0x7f) return false;
        if (c == '.') {
            if (partLength == 0) return false;
            ++dots;
            partLength = 0;
        } else {
            ++partLength;
        }
    }
    const size_t length = TextLength(name);
    return dots == 3 && partLength == 1 && (name[length - 1] == 'S' || name[length - 1] == 'O') &&
           length <= static_cast<size_t>(oSERVICE_NAME_MAX);
}

// The length of the first part of a service name: the object's class name.
constexpr size_t ClassNameLength(const char* name)
{
    size_t length = 0;
    while (name[length] != '.') ++length;
    return length;
}

}  // namespace ObjectDeclaration

// Whether every text of the identity fits its field of the header and the name is not empty.
constexpr bool IdentityFits(const ObjectIdentity& identity)
{
    using ObjectDeclaration::FitsField;
    return FitsField(identity.name, OBJECT_NAME_SIZE) && identity.name[0] != '\0' &&
           FitsField(identity.metaspace, OBJECT_NAME_SIZE) &&
           FitsField(identity.configText, sizeof(ObjectImageHeader::configText));
}

// The identity header, byte for byte as the loader reads it.
constexpr ObjectImageHeader MakeObjectHeader(const ObjectIdentity& identity)
{
    using ObjectDeclaration::CopyText;
    ObjectImageHeader header{};
    CopyText(header.objectName, identity.name);
    CopyText(header.objectNameCopy, identity.name);
    header.platformValue = identity.platformValue;
    CopyText(header.metaspace, identity.metaspace);
    for (int i = 0; i < 9; ++i) header.configWords[i] = identity.configWords[i];
    CopyText(header.configText, identity.configText);
    header.configAfterText = identity.configAfterText;
    header.configLast = identity.configLast;
    return header;
}

// The object's pairs followed by the end pair with `startRoutine`.
template <size_t N>
constexpr ObjectEntryTable<N> MakeEntryTable(const OEntryPair (&pairs)[N], OEntryFunction startRoutine)
{
    ObjectEntryTable<N> table{};
    for (size_t i = 0; i < N; ++i) table.pairs[i] = pairs[i];
    table.pairs[N] = OEntryPair{oEND_OF_ENTRY_TABLE, startRoutine};
    return table;
}

template <size_t N>
constexpr bool HasSelector(const OEntryPair (&pairs)[N], int32_t selector)
{
    for (size_t i = 0; i < N; ++i) {
        if (pairs[i].selector == selector) return true;
    }
    return false;
}

// True when an entry's function is certainly null. A function's address is never null, but
// GCC's null-pointer sanitizer makes comparing one with null a non-constant expression; a null
// written in the table stays a constant and is still caught.
constexpr bool IsNullEntryFunction(OEntryFunction function)
{
    return __builtin_constant_p(function == nullptr) && function == nullptr;
}

// Every pair has a function and a selector of its own other than the end's, and the four
// lifecycle selectors (0 to 3), which the platform sends every object, are there.
template <size_t N>
constexpr bool EntriesAreSound(const OEntryPair (&pairs)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (IsNullEntryFunction(pairs[i].function) || pairs[i].selector == oEND_OF_ENTRY_TABLE) {
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (pairs[j].selector == pairs[i].selector) return false;
        }
    }
    return HasSelector(pairs, oSYSTEM_EVENT_INIT) && HasSelector(pairs, oSYSTEM_EVENT_START) &&
           HasSelector(pairs, oSYSTEM_EVENT_STOP) && HasSelector(pairs, oSYSTEM_EVENT_DESTROY);
}

// Every service has a well-formed name of its own, all of one object (the same first part),
// and a selector of the entry table.
template <size_t S, size_t N>
constexpr bool ServicesAreSound(const ObjectService (&services)[S], const OEntryPair (&pairs)[N])
{
    using namespace ObjectDeclaration;
    for (size_t i = 0; i < S; ++i) {
        if (!IsServiceName(services[i].name) || !HasSelector(pairs, services[i].selector)) return false;
        const size_t classLength = ClassNameLength(services[i].name);
        if (classLength != ClassNameLength(services[0].name) ||
            !SameText(services[i].name, services[0].name, classLength)) {
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            const size_t length = TextLength(services[i].name);
            if (length == TextLength(services[j].name) && SameText(services[i].name, services[j].name, length)) {
                return false;
            }
        }
    }
    return true;
}

// Registers the services in their order; the first failure's status, or oSUCCESS.
template <size_t S>
OStatus RegisterServices(OObject& object, const ObjectService (&services)[S])
{
    OStatus status = oSUCCESS;
    for (size_t i = 0; i < S; ++i) {
        const OStatus registered =
            object.RegisterServiceEntry(OServiceEntry{object.GetOID(), services[i].selector}, services[i].name);
        if (status == oSUCCESS) status = registered;
    }
    return status;
}

// Entry functions that reach the image's one object `self`: the lifecycle entry (selectors 0
// to 3), and one that passes the message to a member function `method(void* message)`. Both end
// the method, as every entry must.
template <auto& self>
void ObjectLifecycleEntry(void* message)
{
    self.ProcessSystemEvent(OSystemEvent(message));
    EndMethod();
}

template <auto& self, auto method>
void ObjectEntry(void* message)
{
    (self.*method)(message);
    EndMethod();
}

// Defines what the loader reads from the image: the identity header, the dependency, the entry
// table (the pairs, then the end pair with the start-up routine) and the start-up routine,
// which publishes the table for `object`, the image's one static instance. `identity` is an
// ObjectIdentity, `entries` a constexpr array of OEntryPair and `services` a constexpr array
// of ObjectService; each is checked at compile time. Use it once, in one source file.
#define OBJECT_IMAGE(identity, object, entries, services)                                                           \
    static_assert(IdentityFits(identity), "the object's name, metaspace or configuration text is "                  \
                                          "empty or does not fit its field of the header");                         \
    static_assert(EntriesAreSound(entries), "every entry needs a function and a selector of its own, "              \
                                            "not -1, and selectors 0 to 3 must be there");                          \
    static_assert(ServicesAreSound(services, entries),                                                              \
                  "every service needs a name Object.Service.RecordType.S (or .O) of its own, one "                 \
                  "object name for all, and a selector of the entry table");                                        \
    OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_HEADER_SECTION))) const ObjectImageHeader objectImageHeader = \
        MakeObjectHeader(identity);                                                                                 \
    OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_DEPENDENCY_SECTION))) const char objectImageDependency[] =    \
        OBJECT_IMAGE_DEPENDENCY;                                                                                    \
    OBJECT_IMAGE_EXPORT void ObjectImageStart(void* startMessage);                                                  \
    OBJECT_IMAGE_EXPORT const ObjectEntryTable<sizeof(entries) / sizeof(OEntryPair)> objectImageEntryTable =        \
        MakeEntryTable(entries, ObjectImageStart);                                                                  \
    void ObjectImageStart(void* startMessage) { StartObject(object, objectImageEntryTable.pairs, startMessage); }   \
    static_assert(true, "")

#endif

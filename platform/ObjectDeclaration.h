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
    // Bounded: a text too long for its field is refused by its own assertion, not by this.
    for (size_t i = 0; text != nullptr && i + 1 < N && text[i] != '\0'; ++i) field[i] = text[i];
}

constexpr bool SameText(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Four non-empty parts separated by dots, no blank or control character, and the last part "S"
// or "O". How long a name the platform takes is a rule of its own.
constexpr bool IsServiceForm(const char* name)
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
    return dots == 3 && partLength == 1 && (name[length - 1] == 'S' || name[length - 1] == 'O');
}

// The length of the first part of a service name: the object's class name.
constexpr size_t ClassNameLength(const char* name)
{
    size_t length = 0;
    while (name[length] != '.') ++length;
    return length;
}

}  // namespace ObjectDeclaration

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

// The services as the image lists them for the inspector.
template <size_t S>
struct ObjectServiceTable {
    ObjectImageService services[S];
};

template <size_t S>
constexpr ObjectServiceTable<S> MakeServiceTable(const ObjectService (&services)[S])
{
    ObjectServiceTable<S> table{};
    for (size_t i = 0; i < S; ++i) {
        table.services[i].selector = services[i].selector;
        ObjectDeclaration::CopyText(table.services[i].name, services[i].name);
    }
    return table;
}

// The object's pairs followed by the end pair with `startRoutine` (null for a host object,
// which the host starts itself).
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

namespace ObjectDeclaration {

// What a check answers when it finds nothing wrong.
constexpr size_t NO_INDEX = static_cast<size_t>(-1);
constexpr int64_t NO_SELECTOR = INT64_MIN;

// True when an entry's function is certainly null. A function's address is never null, but
// GCC's null-pointer sanitizer makes comparing one with null a non-constant expression; a null
// written in the table stays a constant and is still caught.
constexpr bool IsNullEntryFunction(OEntryFunction function)
{
    return __builtin_constant_p(function == nullptr) && function == nullptr;
}

// --- The checks of an entry table: each answers the first pair (or selector) at fault.

template <size_t N>
constexpr size_t EntryWithoutFunction(const OEntryPair (&pairs)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (IsNullEntryFunction(pairs[i].function)) return i;
    }
    return NO_INDEX;
}

// Selector -1 ends the table; the declaration adds that pair itself.
template <size_t N>
constexpr size_t EntryWithEndSelector(const OEntryPair (&pairs)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (pairs[i].selector == oEND_OF_ENTRY_TABLE) return i;
    }
    return NO_INDEX;
}

template <size_t N>
constexpr int64_t SelectorGivenTwice(const OEntryPair (&pairs)[N])
{
    for (size_t i = 0; i < N; ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (pairs[j].selector == pairs[i].selector) return pairs[i].selector;
        }
    }
    return NO_SELECTOR;
}

// The platform sends every object init, start, stop and destroy (selectors 0 to 3).
template <size_t N>
constexpr int64_t LifecycleSelectorMissing(const OEntryPair (&pairs)[N])
{
    for (int32_t selector = oSYSTEM_EVENT_INIT; selector <= oSYSTEM_EVENT_DESTROY; ++selector) {
        if (!HasSelector(pairs, selector)) return selector;
    }
    return NO_SELECTOR;
}

// --- The checks of the services: each answers the position of the first service at fault.

template <size_t S>
constexpr size_t ServiceNameMalformed(const ObjectService (&services)[S])
{
    for (size_t i = 0; i < S; ++i) {
        if (!IsServiceForm(services[i].name)) return i;
    }
    return NO_INDEX;
}

template <size_t S>
constexpr size_t ServiceNameTooLong(const ObjectService (&services)[S])
{
    for (size_t i = 0; i < S; ++i) {
        if (services[i].name != nullptr && TextLength(services[i].name) > static_cast<size_t>(oSERVICE_NAME_MAX)) {
            return i;
        }
    }
    return NO_INDEX;
}

// Services whose first part differs from the first service's. Only well-formed names count.
template <size_t S>
constexpr size_t ServiceOfAnotherObject(const ObjectService (&services)[S])
{
    if (S == 0 || !IsServiceForm(services[0].name)) return NO_INDEX;
    const size_t classLength = ClassNameLength(services[0].name);
    for (size_t i = 1; i < S; ++i) {
        if (!IsServiceForm(services[i].name)) continue;
        if (ClassNameLength(services[i].name) != classLength ||
            !SameText(services[i].name, services[0].name, classLength)) {
            return i;
        }
    }
    return NO_INDEX;
}

template <size_t S, size_t N>
constexpr size_t ServiceSelectorNotInTable(const ObjectService (&services)[S], const OEntryPair (&pairs)[N])
{
    for (size_t i = 0; i < S; ++i) {
        if (!HasSelector(pairs, services[i].selector)) return i;
    }
    return NO_INDEX;
}

template <size_t S>
constexpr size_t ServiceNameTwice(const ObjectService (&services)[S])
{
    for (size_t i = 0; i < S; ++i) {
        if (services[i].name == nullptr) continue;
        const size_t length = TextLength(services[i].name);
        for (size_t j = 0; j < i; ++j) {
            if (services[j].name != nullptr && length == TextLength(services[j].name) &&
                SameText(services[i].name, services[j].name, length)) {
                return i;
            }
        }
    }
    return NO_INDEX;
}

// --- One report per rule. Each is instantiated with what its check found, so that the
// compiler's "in instantiation of" line names the selector or the position (counted from 0)
// at fault; only a fault trips its assertion.

template <size_t Entry>
struct EntryHasNoFunction {
    static_assert(Entry == NO_INDEX, "an entry of the table has no function (its position, from 0, is the argument "
                                     "of EntryHasNoFunction)");
    static constexpr bool checked = true;
};
template <size_t Entry>
struct EntryHasEndSelector {
    static_assert(Entry == NO_INDEX, "an entry of the table has selector -1, which ends the table and holds the "
                                     "start-up routine (its position, from 0, is the argument of EntryHasEndSelector)");
    static constexpr bool checked = true;
};
template <int64_t Selector>
struct SelectorTwice {
    static_assert(Selector == NO_SELECTOR, "a selector has two entries in the table (the selector is the argument "
                                           "of SelectorTwice)");
    static constexpr bool checked = true;
};
template <int64_t Selector>
struct LifecycleEntryMissing {
    static_assert(Selector == NO_SELECTOR, "the table lacks a lifecycle entry: selectors 0 (init), 1 (start), 2 "
                                           "(stop) and 3 (destroy) must be there (the one missing is the argument "
                                           "of LifecycleEntryMissing)");
    static constexpr bool checked = true;
};
template <size_t Service>
struct ServiceNameNotOfTheForm {
    static_assert(Service == NO_INDEX, "a service name is not of the form Object.Service.RecordType.S (or .O): "
                                       "four non-empty parts, no blank (its position, from 0, is the argument of "
                                       "ServiceNameNotOfTheForm)");
    static constexpr bool checked = true;
};
template <size_t Service>
struct ServiceNameOverlong {
    static_assert(Service == NO_INDEX, "a service name is longer than the platform takes (oSERVICE_NAME_MAX, 128 "
                                       "bytes; its position, from 0, is the argument of ServiceNameOverlong)");
    static constexpr bool checked = true;
};
template <size_t Service>
struct ServiceOfOtherObject {
    static_assert(Service == NO_INDEX, "a service names another object than the first service does: one object "
                                       "name for all (its position, from 0, is the argument of ServiceOfOtherObject)");
    static constexpr bool checked = true;
};
template <size_t Service>
struct ServiceSelectorMissing {
    static_assert(Service == NO_INDEX, "a service's selector has no entry in the table (the service's position, "
                                       "from 0, is the argument of ServiceSelectorMissing)");
    static constexpr bool checked = true;
};
template <size_t Service>
struct ServiceNameRepeated {
    static_assert(Service == NO_INDEX, "a service name is given twice (the second one's position, from 0, is the "
                                       "argument of ServiceNameRepeated)");
    static constexpr bool checked = true;
};

}  // namespace ObjectDeclaration

// Checks an entry table (a constexpr array of OEntryPair, without the end pair) at compile
// time, one assertion per rule. OBJECT_IMAGE runs it; a host object runs it on its own table.
#define CHECK_ENTRY_TABLE(entries)                                                                                   \
    static_assert(                                                                                                   \
        ObjectDeclaration::EntryHasNoFunction<ObjectDeclaration::EntryWithoutFunction(entries)>::checked &&          \
            ObjectDeclaration::EntryHasEndSelector<ObjectDeclaration::EntryWithEndSelector(entries)>::checked &&     \
            ObjectDeclaration::SelectorTwice<ObjectDeclaration::SelectorGivenTwice(entries)>::checked &&             \
            ObjectDeclaration::LifecycleEntryMissing<ObjectDeclaration::LifecycleSelectorMissing(entries)>::checked, \
        "")

// Checks the services an object registers (a constexpr array of ObjectService) against its
// entry table, one assertion per rule.
#define CHECK_SERVICES(services, entries)                                                                            \
    static_assert(                                                                                                   \
        ObjectDeclaration::ServiceNameNotOfTheForm<ObjectDeclaration::ServiceNameMalformed(services)>::checked &&    \
            ObjectDeclaration::ServiceNameOverlong<ObjectDeclaration::ServiceNameTooLong(services)>::checked &&      \
            ObjectDeclaration::ServiceOfOtherObject<ObjectDeclaration::ServiceOfAnotherObject(services)>::checked && \
            ObjectDeclaration::ServiceSelectorMissing<ObjectDeclaration::ServiceSelectorNotInTable(                  \
                services, entries)>::checked &&                                                                      \
            ObjectDeclaration::ServiceNameRepeated<ObjectDeclaration::ServiceNameTwice(services)>::checked,          \
        "")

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
// table (the pairs, then the end pair with the start-up routine), the services (for the
// inspector; the object still registers them at init) and the start-up routine,
// which publishes the table for `object`, the image's one static instance. `identity` is an
// ObjectIdentity, `entries` a constexpr array of OEntryPair and `services` a constexpr array
// of ObjectService; each is checked at compile time. Use it once, in one source file.
#define OBJECT_IMAGE(identity, object, entries, services)                                                           \
    static_assert((identity).name != nullptr && (identity).name[0] != '\0', "the object's name is empty");          \
    static_assert(ObjectDeclaration::FitsField((identity).name, OBJECT_NAME_SIZE),                                  \
                  "the object's name is longer than its field of the header takes (63 bytes)");                     \
    static_assert(ObjectDeclaration::FitsField((identity).metaspace, OBJECT_NAME_SIZE),                             \
                  "the metaspace is longer than its field of the header takes (63 bytes)");                         \
    static_assert(ObjectDeclaration::FitsField((identity).configText, sizeof(ObjectImageHeader::configText)),       \
                  "the configuration text is longer than its field of the header takes (231 bytes)");               \
    CHECK_ENTRY_TABLE(entries);                                                                                     \
    CHECK_SERVICES(services, entries);                                                                              \
    OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_HEADER_SECTION))) const ObjectImageHeader objectImageHeader = \
        MakeObjectHeader(identity);                                                                                 \
    OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_DEPENDENCY_SECTION))) const char objectImageDependency[] =    \
        OBJECT_IMAGE_DEPENDENCY;                                                                                    \
    OBJECT_IMAGE_EXPORT const ObjectServiceTable<sizeof(services) / sizeof(ObjectService)> objectImageServices =    \
        MakeServiceTable(services);                                                                                 \
    OBJECT_IMAGE_EXPORT void ObjectImageStart(void* startMessage);                                                  \
    OBJECT_IMAGE_EXPORT const ObjectEntryTable<sizeof(entries) / sizeof(OEntryPair)> objectImageEntryTable =        \
        MakeEntryTable(entries, ObjectImageStart);                                                                  \
    void ObjectImageStart(void* startMessage) { StartObject(object, objectImageEntryTable.pairs, startMessage); }   \
    static_assert(true, "")

#endif

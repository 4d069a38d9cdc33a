// Object image declarations that OBJECT_IMAGE must refuse at compile time, one per DECLARATION
// value, and (DECLARATION 0) one it must take; CheckObjectDeclaration.cmake compiles each.
#include "platform/ObjectDeclaration.h"

namespace {

// Gives the compiler one object image to judge for each value of DECLARATION. Values 1 to 13 each
// swap in one unacceptable piece, be it an entry table, a service list or an identity, while the
// #else branches supply good ones for the rest, so a refusal can be put down to that piece. Value
// 0 takes the #else branch throughout. SERVICES refers to ENTRIES by selector, so changing 4 or 5
// in one means changing the other.
class Object : public OObject {
public:
    void Control(void*) {}
    void Connect(void*) {}
};

// Used below as a template argument, so it needs static storage duration; a local object could not
// be named there.
Object self;

// Expands to four pairs with no outer braces or trailing comma, so it can be spliced into a longer
// initialiser.
#define LIFECYCLE                                                                                        \
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>}, {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>}, \
        {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},                                                \
    {                                                                                                    \
        oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>                                                \
    }

#if DECLARATION == 3
// Selector 4 appears twice with different methods.
constexpr OEntryPair ENTRIES[] = {LIFECYCLE,
                                  {4, ObjectEntry<self, &Object::Control>},
                                  {5, ObjectEntry<self, &Object::Connect>},
                                  {4, ObjectEntry<self, &Object::Connect>}};
#elif DECLARATION == 4
// LIFECYCLE is written out here to leave out the destroy event.
constexpr OEntryPair ENTRIES[] = {{oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
                                  {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
                                  {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
                                  {4, ObjectEntry<self, &Object::Control>},
                                  {5, ObjectEntry<self, &Object::Connect>}};
#elif DECLARATION == 5
constexpr OEntryPair ENTRIES[] = {LIFECYCLE, {4, ObjectEntry<self, &Object::Control>}, {5, nullptr}};
#elif DECLARATION == 12
// The end marker is used as the selector of an ordinary pair.
constexpr OEntryPair ENTRIES[] = {LIFECYCLE,
                                  {4, ObjectEntry<self, &Object::Control>},
                                  {5, ObjectEntry<self, &Object::Connect>},
                                  {oEND_OF_ENTRY_TABLE, ObjectEntry<self, &Object::Control>}};
#else
constexpr OEntryPair ENTRIES[] = {
    LIFECYCLE, {4, ObjectEntry<self, &Object::Control>}, {5, ObjectEntry<self, &Object::Connect>}};
#endif

#if DECLARATION == 6
constexpr ObjectService SERVICES[] = {{"Object.Out.Blob", 4}};
#elif DECLARATION == 7
// Selector 6 goes beyond the 4 and 5 that ENTRIES gives to the object's own methods.
constexpr ObjectService SERVICES[] = {{"Object.Out.Blob.S", 4}, {"Object.In.Blob.O", 6}};
#elif DECLARATION == 8
constexpr ObjectService SERVICES[] = {{"Object.Out.Blob.S", 4}, {"Other.In.Blob.O", 5}};
#elif DECLARATION == 9
constexpr ObjectService SERVICES[] = {{"Object.Out.Blob.X", 4}};
#elif DECLARATION == 10
constexpr ObjectService SERVICES[] = {{"Object.Out.Blob.S", 4}, {"Object.Out.Blob.S", 5}};
#elif DECLARATION == 11
constexpr ObjectService SERVICES[] = {{"Object.Out."
                                       "ARecordTypeWhoseNameRunsOnAndOnAndOnAndOnAndOnAndOnAndOnAndOnAndOnAndOnAndOnAnd"
                                       "OnAndOnAndOnAndOnAndOnAndOnAndOnAndOn.S",
                                       4}};
#else
constexpr ObjectService SERVICES[] = {{"Object.Out.Blob.S", 4}, {"Object.In.Blob.O", 5}};
#endif

}  // namespace

#if DECLARATION == 1
OBJECT_IMAGE(ObjectIdentity{"a-name-of-sixty-four-bytes-is-one-too-many-for-its-field-of-64.."}, self, ENTRIES,
             SERVICES);
#elif DECLARATION == 2
OBJECT_IMAGE(ObjectIdentity{""}, self, ENTRIES, SERVICES);
#elif DECLARATION == 13
// The name is acceptable, so the 64-character metaspace, which needs a 65th byte for its
// terminator, is what must be refused.
constexpr ObjectIdentity IDENTITY = [] {
    ObjectIdentity identity{"object"};
    identity.metaspace = "a-metaspace-of-sixty-four-bytes-is-one-too-many-for-its-field.64";
    return identity;
}();
OBJECT_IMAGE(IDENTITY, self, ENTRIES, SERVICES);
#else
OBJECT_IMAGE(ObjectIdentity{"object"}, self, ENTRIES, SERVICES);
#endif

// The smallest object a delivery can go to: its one entry of its own hands itself back at once,
// so a delivery to it costs what carrying a message to an object and its entry's end costs.
#include "platform/OObject.h"
#include "platform/ObjectDeclaration.h"

namespace {

const int32_t SELECTOR_LISTEN = 4;

class Listening : public OObject {
public:
    void Listen(void*) {}
};

Listening self;

constexpr OEntryPair LISTENING_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},         {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},         {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_LISTEN, ObjectEntry<self, &Listening::Listen>},
};

// Declared for the image's tables; nothing connects to it.
constexpr ObjectService LISTENING_SERVICES[] = {
    {"Listening.Listen.TivenAgentCommand.O", SELECTOR_LISTEN},
};

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"listening"}, self, LISTENING_ENTRIES, LISTENING_SERVICES);

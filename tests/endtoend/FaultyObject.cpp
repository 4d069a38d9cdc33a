// An object of the tests' own that observes the agent's results and fails in one way, chosen
// when it is built (FAULT_...): the isolation tests run it beside the agent and check that only
// it is lost.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OPENR.h"
#include "platform/ObjectDeclaration.h"

namespace {

enum FaultySelector : int32_t {
    SELECTOR_RESULT_CONNECT = 4,
    SELECTOR_RESULT_NOTIFY = 5,
};

// Read at run time, so that the compiler keeps each fault as written.
[[maybe_unused]] int* volatile nowhere = nullptr;
[[maybe_unused]] volatile uintptr_t farAway = uintptr_t(1) << 30;

[[maybe_unused]] void WriteThrough(int* place)
{
    int* volatile through = place;
    *through = 1;
}

[[maybe_unused]] void Fail()
{
#if defined(FAULT_NULL)
    *nowhere = 1;
#elif defined(FAULT_EXIT)
    exit(3);
#elif defined(FAULT_LOOP)
    for (volatile unsigned spin = 0;; spin = spin + 1) {}
#elif defined(FAULT_CALL_LOOP)
    // Waits for something that never comes, asking the platform all the while.
    for (;;) {
        char design[ROBOT_DESIGN_NAME_SIZE];
        OPENR::GetRobotDesign(design);
    }
#elif defined(FAULT_ALLOCATE)
    // Pages straight from the kernel, each touched, so that they are really had; the refusal
    // at the limit is written through. (A sanitizer's malloc would report its own refusal.)
    for (;;) {
        void* block = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        WriteThrough(block == MAP_FAILED ? nullptr : static_cast<int*>(block));
        memset(block, 1, 1 << 20);
    }
#endif
}

class Faulty : public OObject {
public:
    OStatus OnInit(const OSystemEvent&) override;
    OStatus OnStart(const OSystemEvent&) override
    {
#if defined(FAULT_IN_START)
        Fail();
#endif
        result.AnnounceReady();
        return oSUCCESS;
    }
    void ResultConnect(void* message) { result.ConnectHandler(message, nullptr); }
    void ResultNotify(void* message)
    {
        ONotifyEvent event;
        result.NotifyHandler(message, &event);
#if defined(FAULT_STRAY_WRITE)
        // Far past the record it was given, where nothing of its own is mapped.
        WriteThrough(reinterpret_cast<int*>(static_cast<char*>(const_cast<void*>(event.Data(0))) + farAway));
#elif defined(FAULT_IN_NOTIFY)
        Fail();
#endif
        result.AnnounceReady();
    }

private:
    OObserver result;
};

Faulty self;

constexpr OEntryPair FAULTY_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_RESULT_CONNECT, ObjectEntry<self, &Faulty::ResultConnect>},
    {SELECTOR_RESULT_NOTIFY, ObjectEntry<self, &Faulty::ResultNotify>},
};

constexpr ObjectService FAULTY_SERVICES[] = {
    {"Faulty.Result.TivenAgentResult.O", SELECTOR_RESULT_CONNECT},
};

OStatus Faulty::OnInit(const OSystemEvent&)
{
#if defined(FAULT_IN_INIT)
    Fail();
#endif
    result.SetNotify(OServiceEntry{GetOID(), SELECTOR_RESULT_NOTIFY});
    return RegisterServices(*this, FAULTY_SERVICES);
}

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"faulty"}, self, FAULTY_ENTRIES, FAULTY_SERVICES);

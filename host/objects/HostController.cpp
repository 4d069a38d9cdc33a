// The host controller: sends queued play commands as the agent asserts ready and keeps the
// results that come back.
#include "host/objects/HostController.h"

#include <string.h>

#include "host/objects/HostObjectEntry.h"
#include "platform/ObjectDeclaration.h"

namespace {

enum ControllerSelector : int32_t {
    SELECTOR_COMMAND_CONTROL = 4,  // control entry of the Command subject
    SELECTOR_COMMAND_READY = 5,    // ready entry of the Command subject
    SELECTOR_RESULT_CONNECT = 6,   // connect entry of the Result observer
    SELECTOR_RESULT_NOTIFY = 7,    // notify entry of the Result observer
};

constexpr ObjectService CONTROLLER_SERVICES[] = {
    {HOST_CONTROLLER_COMMAND_SERVICE, SELECTOR_COMMAND_CONTROL},
    {HOST_CONTROLLER_RESULT_SERVICE, SELECTOR_RESULT_CONNECT},
};

}  // namespace

HostController::HostController(const HostControllerSettings& settings)
    : settings_(settings),
      subject_(),
      observer_(),
      listener_(nullptr),
      sent_(0),
      resultsReceived_(0),
      awaitingResult_(false),
      agentReady_(false),
      readyAsserts_(0),
      readyDeasserts_(0)
{
    const size_t capacity = settings_.capacity > 0 ? static_cast<size_t>(settings_.capacity) : 0;
    commands_.reserve(capacity);
    results_.reserve(capacity);
}

const OEntryPair* HostController::EntryTable()
{
    static constexpr OEntryPair ENTRIES[] = {
        {oSYSTEM_EVENT_INIT, LifecycleEntry<HostController>},
        {oSYSTEM_EVENT_START, LifecycleEntry<HostController>},
        {oSYSTEM_EVENT_STOP, LifecycleEntry<HostController>},
        {oSYSTEM_EVENT_DESTROY, LifecycleEntry<HostController>},
        {SELECTOR_COMMAND_CONTROL, Entry<HostController, &HostController::CommandControl>},
        {SELECTOR_COMMAND_READY, Entry<HostController, &HostController::CommandReady>},
        {SELECTOR_RESULT_CONNECT, Entry<HostController, &HostController::ResultConnect>},
        {SELECTOR_RESULT_NOTIFY, Entry<HostController, &HostController::ResultNotify>},
    };
    CHECK_ENTRY_TABLE(ENTRIES);
    CHECK_SERVICES(CONTROLLER_SERVICES, ENTRIES);
    static constexpr auto TABLE = MakeEntryTable(ENTRIES, nullptr);
    return TABLE.pairs;
}

OStatus HostController::OnInit(const OSystemEvent&)
{
    subject_.SetReadyEntry(OServiceEntry{GetOID(), SELECTOR_COMMAND_READY});
    observer_.SetNotify(OServiceEntry{GetOID(), SELECTOR_RESULT_NOTIFY});
    return RegisterServices(*this, CONTROLLER_SERVICES);
}

OStatus HostController::OnStart(const OSystemEvent&)
{
    awaitingResult_ = false;
    if (settings_.assertResultReady) observer_.AnnounceReady();
    SendNext();
    return oSUCCESS;
}

void HostController::QueueCommand(const TivenAgentCommand& command)
{
    commands_.push_back(command);
    SendNext();
}

void HostController::AssertResultReady() { observer_.AnnounceReady(); }

void HostController::CommandControl(void* message) { subject_.ControlHandler(message, nullptr); }

void HostController::CommandReady(void* message)
{
    subject_.ReadyHandler(message);
    const OReadyEvent event(0, message);
    if (event.IsAssert()) {
        ++readyAsserts_;
        agentReady_ = true;
    } else if (event.Kind() == oREADY_DEASSERT) {
        ++readyDeasserts_;
        agentReady_ = false;
    }
    SendNext();
}

void HostController::ResultConnect(void* message) { observer_.ConnectHandler(message, nullptr); }

void HostController::ResultNotify(void* message)
{
    ONotifyEvent event;
    observer_.NotifyHandler(message, &event);
    for (int i = 0; i < event.NumberOfRecords(); ++i) {
        const RCRegion* record = event.RCData(i);
        ReceivedResult received = {};
        if (record) {
            received.size = record->Size();
            memcpy(&received.result, record->Base(),
                   received.size < sizeof(received.result) ? received.size : sizeof(received.result));
        }
        ++resultsReceived_;
        awaitingResult_ = false;
        // Kept only within the reserved capacity, so taking a result never allocates.
        if (static_cast<int>(results_.size()) < settings_.capacity) results_.push_back(received);
        if (listener_) listener_->Received(received);
    }
    // The records are read; the ready message hands them back.
    if (settings_.assertResultReady) observer_.AnnounceReady();
    SendNext();
}

void HostController::SendNext()
{
    if (!agentReady_ || sent_ >= CommandsQueued()) return;
    if (settings_.waitForResult && awaitingResult_) return;
    subject_.SetData(&commands_[static_cast<size_t>(sent_)], sizeof(TivenAgentCommand));
    subject_.FlushToObservers();
    ++sent_;
    agentReady_ = false;
    awaitingResult_ = true;
}

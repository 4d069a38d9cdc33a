// The host controller: sends queued play commands as the agent asserts ready and keeps the
// results that come back.
#include "host/objects/HostController.h"

#include <string.h>

#include "host/objects/HostObjectEntry.h"
#include "platform/ObjectDeclaration.h"

namespace {

// Feeds commands to the agent one per ready assert and ties the results that come back to the
// commands they answer. Commands wait in a vector where a command's index is its number, with a
// settled flag at the same index. Queueing, starting, a ready message and a result all end in
// SendNext, which decides whether the oldest unsent command may go. A result is matched and its
// command settled before listeners hear of it. Two further numbers track which command owns the
// sound now playing and which owns the next.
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

HostController::HostController(SessionEvents& events, const HostControllerSettings& settings)
    : events_(events),
      settings_(settings),
      subject_(),
      observer_(),
      open_(0),
      firstOpen_(0),
      nextSound_(-1),
      playing_(-1),
      sent_(0),
      resultsReceived_(0),
      awaitingResult_(false),
      agentReady_(false),
      readyAsserts_(0),
      readyDeasserts_(0)
{
    // A negative capacity reserves nothing, since casting it straight to size_t would ask for a
    // huge block. More commands than this may still be queued; the vectors then grow.
    const size_t capacity = settings_.capacity > 0 ? static_cast<size_t>(settings_.capacity) : 0;
    commands_.reserve(capacity);
    settled_.reserve(capacity);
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
    // The services registered below name only the control and connect entries, so the ready and
    // notify entries have to be given to the subject and observer here.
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

// The flag is pushed along with the command so that both vectors keep the same index. SendNext
// takes the oldest unsent command, which need not be this one: with command 3 still waiting,
// queueing 4 can send only 3.
int64_t HostController::QueueCommand(const TivenAgentCommand& command)
{
    commands_.push_back(command);
    settled_.push_back(false);
    ++open_;
    const int64_t id = static_cast<int64_t>(commands_.size()) - 1;
    SendNext();
    return id;
}

void HostController::DropUnsent()
{
    for (int64_t id = sent_; id < static_cast<int64_t>(commands_.size()); ++id) {
        if (!settled_[id]) Unanswered(id, UNANSWERED_NOT_SENT);
    }
    commands_.resize(static_cast<size_t>(sent_));
    settled_.resize(static_cast<size_t>(sent_));
}

// Covers only commands already sent; those still queued stay and go out when SendNext next allows
// it.
void HostController::AgentRestarted()
{
    for (int64_t id = firstOpen_; id < sent_; ++id) {
        if (!settled_[id]) Unanswered(id, UNANSWERED_AGENT_RESTARTED);
    }
    nextSound_ = -1;
    playing_ = -1;
}

// Commands already sent are reported as ended with the run, and the rest then as not sent. The
// settled check keeps a command from being reported twice.
void HostController::RunEnded()
{
    for (int64_t id = firstOpen_; id < sent_; ++id) {
        if (!settled_[id]) Unanswered(id, UNANSWERED_RUN_ENDED);
    }
    DropUnsent();
}

bool HostController::Settled(int64_t command) const
{
    return command >= 0 && command < static_cast<int64_t>(settled_.size()) && settled_[command];
}

// Indexes without a range check, so the command must still be in commands_ when this is called.
CommandFacts HostController::Facts(int64_t command) const
{
    const TivenAgentCommand& sent = commands_[static_cast<size_t>(command)];
    return CommandFacts{command, sent.agentID, sent.soundIndex, sent.bufferTag};
}

// Call it once per command, as open_ drops each time. Commands may settle out of order: with 0 and
// 1 open, settling 1 leaves firstOpen_ at 0, and settling 0 then moves it to 2. A settled command
// also gives up its claim on the sound.
void HostController::Settle(int64_t command)
{
    settled_[command] = true;
    --open_;
    while (firstOpen_ < static_cast<int64_t>(settled_.size()) && settled_[firstOpen_]) ++firstOpen_;
    if (command == nextSound_) nextSound_ = -1;
    if (command == playing_) playing_ = -1;
}

void HostController::Unanswered(int64_t command, UnansweredReason why)
{
    // Settling comes before the listener check, so the counts stay right when nobody listens.
    Settle(command);
    if (!events_.Listening()) return;
    SessionEvent event = MakeEvent(EVENT_COMMAND_UNANSWERED);
    event.unanswered = UnansweredFacts{Facts(command), why};
    events_.Publish(event);
}

// If commands 0 and 1 are both open with soundIndex 5, a completion for 5 answers 0, while any
// other status answers 1, provided the agentID agrees. A completion is matched without looking at
// its agentID.
int64_t HostController::Match(const TivenAgentResult& result) const
{
    const bool completed = result.status == STATUS_COMPLETED;
    auto answers = [&](int64_t id) {
        const TivenAgentCommand& command = commands_[static_cast<size_t>(id)];
        return !settled_[id] && command.soundIndex == result.soundIndex &&
               (completed || command.agentID == result.agentID);
    };
    if (completed) {
        for (int64_t id = firstOpen_; id < sent_; ++id) {
            if (answers(id)) return id;
        }
    } else {
        for (int64_t id = sent_ - 1; id >= firstOpen_; --id) {
            if (answers(id)) return id;
        }
    }
    return -1;
}

void HostController::AssertResultReady() { observer_.AnnounceReady(); }

void HostController::CommandControl(void* message) { subject_.ControlHandler(message, nullptr); }

// The subject handles the message first, then the same message is read again for the controller's
// own state. A message that is neither an assert nor a deassert leaves agentReady_ as it was.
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
            // Keeps the full size even when the copy is cut: a 20-byte record stores its first 16
            // bytes and size 20. A null record stays all zeros with size 0 and still counts as a
            // result.
            received.size = record->Size();
            memcpy(&received.result, record->Base(),
                   received.size < sizeof(received.result) ? received.size : sizeof(received.result));
        }
        ++resultsReceived_;
        // Cleared by a result that matches no command too.
        awaitingResult_ = false;
        // Kept only within the reserved capacity, so taking a result never allocates.
        if (static_cast<int>(results_.size()) < settings_.capacity) results_.push_back(received);
        const int64_t answered = Match(received.result);
        // Done before publishing, so a listener that asks already finds the command settled.
        if (answered >= 0) Settle(answered);
        if (events_.Listening()) {
            SessionEvent event = MakeEvent(EVENT_RESULT);
            event.result = ResultFacts{answered, received.result.agentID, received.result.soundIndex,
                                       received.result.status, received.size};
            events_.Publish(event);
        }
    }
    // The records are read; the ready message hands them back.
    if (settings_.assertResultReady) observer_.AnnounceReady();
    SendNext();
}

void HostController::SendNext()
{
    if (!agentReady_ || sent_ >= CommandsQueued()) return;
    // With waitForResult, a ready assert alone is not enough; ResultNotify calls again once the
    // result is in.
    if (settings_.waitForResult && awaitingResult_) return;
    const int64_t id = sent_;
    // Published before the record goes, so that what it causes comes after it.
    if (events_.Listening()) {
        SessionEvent event = MakeEvent(EVENT_COMMAND_SENT);
        event.command = Facts(id);
        events_.Publish(event);
    }
    // A command sent while another sound is playing or due to start claims nothing, so that
    // sound's pieces stay with their own command.
    if (playing_ < 0 && nextSound_ < 0) nextSound_ = id;
    subject_.SetData(&commands_[static_cast<size_t>(sent_)], sizeof(TivenAgentCommand));
    subject_.FlushToObservers();
    ++sent_;
    // One assert pays for one command, so the next has to wait for another assert.
    agentReady_ = false;
    awaitingResult_ = true;
}

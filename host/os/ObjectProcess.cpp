// The host's side of an object process: forking it, and serving its system calls with the
// host's call table while it runs an entry.
#include "host/os/ObjectProcess.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/os/FreeRunningHub.h"
#include "host/os/ObjectProcessChild.h"
#include "host/os/RecordGuard.h"
#include "platform/OPENR.h"

namespace {

// Flags of a call's pointer arguments that were null in the object, so that the host's call
// sees them null too and answers as it would the object itself.
const int64_t NULL_FIRST = 1;
const int64_t NULL_SECOND = 2;
const int64_t NULL_THIRD = 4;

// What a string argument reads as: NUL-terminated within the bytes.
const char* StringOf(const ChannelPacket& packet, int64_t nullFlag)
{
    if (packet.value[3] & nullFlag) return nullptr;
    return reinterpret_cast<const char*>(packet.bytes);
}

// How long a call waits for the core before the wait is the core's, not the entry's: far past a
// hand-over through the reader thread on a busy machine.
const int64_t CORE_BUSY_MICROSECONDS = 2000;

// Stands in the host's entry table for an entry that runs in the object's process; the carrier
// is called instead.
void EntryInItsProcess(void*) {}

std::string Selected(int32_t selector)
{
    return selector < 0 ? "in its start-up routine" : "in its entry for selector " + std::to_string(selector);
}

}  // namespace

std::string ObjectProcessEndReason(int status, bool timedOut, int32_t selector, int64_t entryTimeout)
{
    if (timedOut) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%g", static_cast<double>(entryTimeout) / 1000000);
        return std::string("timed out ") + Selected(selector) + " (still in it after " + seconds + " s)";
    }
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ") " +
               Selected(selector);
    }
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status)) + " " + Selected(selector);
    return "ended its process " + Selected(selector);
}

ObjectProcess::ObjectProcess(PlatformCore& platform, SharedBlocks& blocks, DesignDataStore* files,
                             const ObjectProcessLimits& limits, FreeRunningHub* hub)
    : platform_(platform), blocks_(blocks), files_(files), limits_(limits), request_(), answer_(), hub_(hub), handed_()
{
    if (limits.guardRecords) guard_.reset(new RecordGuard(platform, blocks));
}

ObjectProcess::~ObjectProcess()
{
    End();
    if (hub_) hub_->Leave(this);
}

bool ObjectProcess::Spawn(const std::string& file, std::string* reason)
{
    if (!channel_.Open()) {
        *reason = std::string("cannot make a channel to its process: ") + strerror(errno);
        return false;
    }
    // What this process has buffered is written now, not a second time by the child.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        channel_.KeepObjectEnd();
        RunObjectProcess(channel_, file, limits_.memoryLimit);
    }
    const int forkError = errno;
    if (child < 0) {
        channel_.Close();
        *reason = std::string("cannot start its process: ") + strerror(forkError);
        return false;
    }
    channel_.KeepHostEnd();
    pid_ = child;
    return true;
}

void ObjectProcess::End()
{
    if (pid_ <= 0) return;
    ChannelPacket quit = {};
    quit.step = CHANNEL_QUIT;
    // An entry still running free would read the quit only once it ends, if ever.
    if (EntryRunning() || !channel_.Send(quit)) kill(pid_, SIGKILL);
    // The process ends as soon as it reads the quit.
    Reap();
}

int ObjectProcess::Reap()
{
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    if (reader_) {
        // Woken, its reader sees at once that the process has ended.
        channel_.WakeReceiver();
        reader_->Stop();
    }
    channel_.Close();
    pid_ = -1;
    runningCount_ = 0;
    return status;
}

void ObjectProcess::Start(OStartMessage* message)
{
    oid_ = message->oid;
    ChannelPacket start = {};
    start.step = CHANNEL_START;
    start.value[0] = message->oid;
    if (!channel_.Send(start) || !ServeUntil(CHANNEL_STARTED, -1)) {
        message->status = oFAIL;
        return;
    }
    message->status = request_.status;
    message->entryCount = static_cast<int32_t>(request_.value[0]);
    message->tableSize = static_cast<uint32_t>(request_.value[1]);
    message->tableVersion = static_cast<uint32_t>(request_.value[2]);
    if (hub_) {
        // From now on what the process sends is read beside the core.
        reader_.reset(new ChannelReader(*hub_, channel_));
        reader_->Start();
        hub_->Join(this);
    }
}

bool ObjectProcess::SendDelivery(const OServiceEntry& target, const void* message, uint32_t size)
{
    ChannelPacket& deliver = answer_;
    deliver.step = CHANNEL_DELIVER;
    deliver.value[0] = target.selector;
    deliver.length = size <= CHANNEL_BYTES_MAX ? size : CHANNEL_BYTES_MAX;
    memcpy(deliver.bytes, message, deliver.length);
    if (guard_) guard_->Delivering(message, size);
    AttachGuardChanges(&deliver);
    if (channel_.Send(deliver)) return true;
    Lose(target.selector, "");
    return false;
}

void ObjectProcess::Carry(const OServiceEntry& target, void* message, uint32_t size)
{
    if (pid_ <= 0) return;
    if (reader_) {
        CarryFree(target, message, size);
        return;
    }
    if (SendDelivery(target, message, size)) ServeUntil(CHANNEL_ENDED, target.selector);
}

void ObjectProcess::CarryFree(const OServiceEntry& target, void* message, uint32_t size)
{
    // The platform's own messages are the ones it may wait on for a reply (a lifecycle event, a
    // handshake step): they go in lock-step, after what the object still runs.
    const OID sender = static_cast<const OMessageHeader*>(message)->sender;
    const bool lockStep = sender == oSYSTEM_OID;
    if (lockStep) AwaitEntriesEnded();
    if (pid_ <= 0) return;
    // The runtime hands over a message only once the entry before has handed back: at most the
    // running entry is ahead of it.
    handed_[(handedHead_ + runningCount_) % HANDED_MAX] = HandedEntry{target.selector, sender, false};
    if (runningCount_++ == 0) entryBegan_ = ChannelClock();
    if (!SendDelivery(target, message, size)) return;
    if (lockStep) AwaitEntriesEnded();
}

void ObjectProcess::AwaitEntriesEnded()
{
    ChannelArrival arrival;
    // The deadline is looked at after every packet too: an entry that calls without end never
    // leaves the wait without it.
    while (EntryRunning() && !OutlastedEntry(ChannelClock())) {
        if (hub_->AwaitArrival(*reader_, EntryDeadline()) && reader_->Take(&arrival)) HandleArrival(arrival, true);
    }
}

bool ObjectProcess::ServeArrivals()
{
    if (pid_ <= 0 || !reader_) return false;
    // What was read ahead, and no more: a process that sends without end must not keep the core
    // from its other work, its deadlines and its stop flag.
    ChannelArrival arrival;
    int served = 0;
    while (served < CHANNEL_ARRIVALS_MAX && pid_ > 0 && reader_->Take(&arrival)) {
        HandleArrival(arrival, false);
        ++served;
    }
    return served > 0;
}

int64_t ObjectProcess::EntryDeadline() const
{
    return EntryRunning() && limits_.entryTimeout > 0 ? entryBegan_ + limits_.entryTimeout : -1;
}

bool ObjectProcess::OutlastedEntry(int64_t now)
{
    const int64_t deadline = EntryDeadline();
    if (deadline < 0 || now < deadline) return false;
    const int32_t selector = CurrentSelector();
    kill(pid_, SIGKILL);
    Lose(selector, ObjectProcessEndReason(0, true, selector, limits_.entryTimeout));
    return true;
}

int32_t ObjectProcess::CurrentSelector() const
{
    return runningCount_ > 0 ? handed_[handedHead_].selector : lastSelector_;
}

void ObjectProcess::HandleArrival(const ChannelArrival& arrival, bool inItsDelivery)
{
    if (arrival.fd >= 0) close(arrival.fd);  // an object process has none to pass
    const int32_t selector = CurrentSelector();
    if (arrival.gone) {
        Lose(selector, "");
        return;
    }
    const ChannelPacket& packet = arrival.packet;
    if (packet.step == CHANNEL_ENDED && runningCount_ > 0) {
        lastSelector_ = selector;
        handedHead_ = (handedHead_ + 1) % HANDED_MAX;
        if (--runningCount_ > 0) entryBegan_ = ChannelClock();
        return;
    }
    if (packet.step == CHANNEL_GUARD_FAULT) {
        LostToGuardedWrite(packet, selector);
        return;
    }
    if (packet.step != CHANNEL_CALL || runningCount_ == 0) {
        kill(pid_, SIGKILL);
        Lose(selector, "broke the channel's order " + Selected(selector));
        return;
    }
    HandedEntry& running = handed_[handedHead_];
    // While a call waited long for the core, busy with another object's entry, this entry could
    // not go on: that time is not its own. The hand-over's usual microseconds are.
    const int64_t waited = ChannelClock() - arrival.time;
    if (packet.call != CARRIED_END_METHOD && packet.call != CARRIED_LOG && waited > CORE_BUSY_MICROSECONDS) {
        entryBegan_ += waited;
    }
    if (packet.call == CARRIED_END_METHOD) {
        // A second hand-back would hand back the next message, whose entry has not begun.
        if (running.handedBack) return;
        running.handedBack = true;
    }
    if (inItsDelivery) {
        Serve(packet);
        return;
    }
    MessageRuntime& runtime = platform_.Runtime();
    if (runtime.BeginFreeRunningCall(oid_, running.sender) != oSUCCESS) {
        // Not reached while the hub serves only between deliveries; the call fails rather
        // than run as someone else.
        answer_.step = CHANNEL_ANSWER;
        answer_.status = oFAIL;
        answer_.length = 0;
        if (packet.call != CARRIED_END_METHOD && packet.call != CARRIED_LOG) channel_.Send(answer_);
        return;
    }
    Serve(packet);
    runtime.EndFreeRunningCall();
}

bool ObjectProcess::ServeUntil(ChannelStep step, int32_t selector)
{
    const int64_t deadline = limits_.entryTimeout > 0 ? ChannelClock() + limits_.entryTimeout : -1;
    for (;;) {
        int fd;
        const ChannelWait wait = channel_.Receive(&request_, &fd, deadline);
        if (wait == CHANNEL_TIMED_OUT) {
            kill(pid_, SIGKILL);
            Lose(selector, ObjectProcessEndReason(0, true, selector, limits_.entryTimeout));
            return false;
        }
        if (wait == CHANNEL_GONE) {
            Lose(selector, "");
            return false;
        }
        if (fd >= 0) close(fd);
        if (request_.step == step) return true;
        // A packet waiting ends a wait before its deadline: an entry that calls without end is
        // timed here.
        if (deadline >= 0 && ChannelClock() >= deadline) {
            kill(pid_, SIGKILL);
            Lose(selector, ObjectProcessEndReason(0, true, selector, limits_.entryTimeout));
            return false;
        }
        if (request_.step == CHANNEL_GUARD_FAULT) {
            if (LostToGuardedWrite(request_, selector)) return false;
            continue;
        }
        if (request_.step != CHANNEL_CALL) {
            kill(pid_, SIGKILL);
            Lose(selector, "broke the channel's order " + Selected(selector));
            return false;
        }
        Serve(request_);
    }
}

void ObjectProcess::Lose(int32_t selector, const std::string& why)
{
    if (pid_ <= 0) return;
    // Its end of the channel is closed, or it is killed: either way it ends now.
    kill(pid_, SIGKILL);
    const int status = Reap();
    if (guard_) guard_->Clear();
    const std::string reason = why.empty() ? ObjectProcessEndReason(status, false, selector, 0) : why;
    const char* name = platform_.Runtime().ObjectName(oid_);
    platform_.Log().Error("HostPlatform: object %d (%s) %s; it is treated as destroyed", oid_, name, reason.c_str());
    platform_.ObjectFailed(oid_, name, reason);
    SessionEvents& events = platform_.Events();
    if (events.Listening()) {
        SessionEvent failed = MakeEvent(EVENT_OBJECT_FAILED);
        failed.object.oid = oid_;
        failed.object.name = name;
        failed.object.reason = reason.c_str();
        events.Publish(failed);
    }
    if (selector < 0) return;  // the start-up routine failed: the loader refuses the image
    platform_.Services().ForgetObject(oid_);
    platform_.Runtime().RemoveObjectAfterEntry(oid_);
}

int ObjectProcess::AnswerBlock(const void* address)
{
    const SharedBlock* block = address ? blocks_.BlockAt(address) : nullptr;
    if (!block) {
        answer_.value[1] = -1;
        return -1;
    }
    answer_.value[1] = block->key;
    answer_.value[2] = static_cast<const uint8_t*>(address) - block->base;
    answer_.value[3] = static_cast<int64_t>(block->size);
    // The block may have held a record of another region, whose hold ends with that region.
    if (guard_) guard_->ReleaseGone();
    const size_t key = static_cast<size_t>(block->key);
    if (key >= blockSent_.size()) blockSent_.resize(key + 1, false);
    if (blockSent_[key]) return -1;
    blockSent_[key] = true;
    return block->fd;
}

void ObjectProcess::Serve(const ChannelPacket& call)
{
    const SystemCallTable& table = platform_.CallTable();
    void* context = table.context;
    const int64_t* value = call.value;
    const int64_t nulls = value[3];
    answer_.step = CHANNEL_ANSWER;
    answer_.length = 0;
    answer_.value[0] = answer_.value[1] = answer_.value[2] = answer_.value[3] = 0;
    OStatus status = oFAIL;
    int fd = -1;
    bool closeAfter = false;  // the descriptor is this answer's own, not a kept block's
    switch (call.call) {
        case CARRIED_SEND: {
            const OServiceEntry target = {static_cast<OID>(value[0]), static_cast<int32_t>(value[1])};
            void* message = nulls & NULL_FIRST ? nullptr : const_cast<uint8_t*>(call.bytes);
            status = table.Send(context, target, message, static_cast<uint32_t>(value[2]));
            if (guard_ && status == oSUCCESS) guard_->Sent(oid_, target, message, static_cast<uint32_t>(value[2]));
            break;
        }
        case CARRIED_REPLY:
            status = table.Reply(context, nulls & NULL_FIRST ? nullptr : call.bytes, static_cast<uint32_t>(value[2]));
            break;
        case CARRIED_END_METHOD:
            table.EndMethod(context);
            return;
        case CARRIED_LOG:
            table.Log(context, static_cast<int>(value[0]), StringOf(call, NULL_FIRST));
            return;
        case CARRIED_REGISTER_SERVICE_ENTRY: {
            const OServiceEntry entry = {static_cast<OID>(value[0]), static_cast<int32_t>(value[1])};
            status = table.RegisterServiceEntry(context, entry, StringOf(call, NULL_FIRST));
            break;
        }
        case CARRIED_CHECK_ENTRY: {
            const OServiceEntry entry = {static_cast<OID>(value[0]), static_cast<int32_t>(value[1])};
            status = table.CheckEntry(context, entry, StringOf(call, NULL_FIRST));
            break;
        }
        case CARRIED_CLEAN_UP_SERVICE_ENTRIES_OF:
            status = table.CleanUpServiceEntriesOf(context, static_cast<OID>(value[0]));
            break;
        case CARRIED_PUBLISH_ENTRY_TABLE: {
            // The count is checked by the runtime before it reads a pair.
            const int32_t count = static_cast<int32_t>(value[1]);
            std::vector<OEntryPair> pairs(count > 0 && count <= RUNTIME_MAX_ENTRIES ? count : 1);
            const int32_t* selectors = reinterpret_cast<const int32_t*>(call.bytes);
            for (size_t i = 0; i < pairs.size() && i * sizeof(int32_t) < call.length; ++i) {
                pairs[i] = OEntryPair{selectors[i], EntryInItsProcess};
            }
            const OID oid = static_cast<OID>(value[0]);
            status = table.PublishEntryTable(context, oid, nulls & NULL_FIRST ? nullptr : pairs.data(), count);
            if (status == oSUCCESS) platform_.Runtime().SetEntryCarrier(oid, this);
            break;
        }
        case CARRIED_NEW_SHARED_MEMORY: {
            MemoryRegionID memID = 0;
            void* base = nullptr;
            status =
                table.NewSharedMemory(context, static_cast<uint32_t>(value[0]), nulls & NULL_FIRST ? nullptr : &memID,
                                      nulls & NULL_SECOND ? nullptr : &base);
            fd = AnswerBlock(base);
            answer_.value[0] = memID;
            break;
        }
        case CARRIED_DELETE_SHARED_MEMORY:
            status = table.DeleteSharedMemory(context, static_cast<MemoryRegionID>(value[0]));
            if (guard_) guard_->ReleaseGone();
            break;
        case CARRIED_MAP_SHARED_MEMORY: {
            void* address = nullptr;
            status =
                table.MapSharedMemory(context, static_cast<MemoryRegionID>(value[0]), static_cast<uint32_t>(value[1]),
                                      static_cast<uint32_t>(value[2]), nulls & NULL_FIRST ? nullptr : &address);
            fd = AnswerBlock(address);
            break;
        }
        case CARRIED_NEW_SOUND_VECTOR_DATA: {
            MemoryRegionID memID = 0;
            OSoundVectorData* record = nullptr;
            status = table.NewSoundVectorData(context, static_cast<uint32_t>(value[0]), static_cast<uint32_t>(value[1]),
                                              nulls & NULL_FIRST ? nullptr : &memID,
                                              nulls & NULL_SECOND ? nullptr : &record);
            fd = AnswerBlock(record);
            answer_.value[0] = memID;
            break;
        }
        case CARRIED_OPEN_PRIMITIVE: {
            OPrimitiveID id = oINVALID_PRIMITIVE_ID;
            status = table.OpenPrimitive(context, StringOf(call, NULL_FIRST), nulls & NULL_SECOND ? nullptr : &id);
            answer_.value[0] = id;
            break;
        }
        case CARRIED_CONTROL_PRIMITIVE: {
            const size_t resultSize = static_cast<size_t>(value[2]);
            uint8_t* result = nulls & NULL_SECOND ? nullptr : answer_.bytes;
            status =
                table.ControlPrimitive(context, static_cast<OPrimitiveID>(value[0]), static_cast<uint32_t>(value[1]),
                                       nulls & NULL_FIRST ? nullptr : call.bytes, call.length, result, resultSize);
            answer_.length = result ? static_cast<uint32_t>(resultSize) : 0;
            break;
        }
        case CARRIED_SET_MOTOR_POWER:
            status = table.SetMotorPower(context, static_cast<uint32_t>(value[0]));
            break;
        case CARRIED_GET_VOLUME_SWITCH: {
            uint8_t position = 0;
            status = table.GetVolumeSwitch(context, nulls & NULL_FIRST ? nullptr : &position);
            answer_.value[0] = position;
            break;
        }
        case CARRIED_FIND_DESIGN_DATA: {
            MemoryRegionID memID = 0;
            const uint8_t* address = nullptr;
            size_t size = 0;
            status = table.FindDesignData(context, StringOf(call, NULL_FIRST), nulls & NULL_SECOND ? nullptr : &memID,
                                          &address, nulls & NULL_THIRD ? nullptr : &size);
            answer_.value[0] = memID;
            answer_.value[1] = static_cast<int64_t>(size);
            if (status == oSUCCESS && address) {
                fd = DesignDataFile(StringOf(call, NULL_FIRST), address, size);
                closeAfter = true;
            }
            break;
        }
        case CARRIED_DELETE_DESIGN_DATA:
            status = table.DeleteDesignData(context, static_cast<MemoryRegionID>(value[0]));
            break;
        case CARRIED_GET_ROBOT_DESIGN: {
            char* name = nulls & NULL_FIRST ? nullptr : reinterpret_cast<char*>(answer_.bytes);
            if (name) memset(name, 0, ROBOT_DESIGN_NAME_SIZE);
            status = table.GetRobotDesign(context, name);
            answer_.length = name ? ROBOT_DESIGN_NAME_SIZE : 0;
            break;
        }
        default:
            status = oPARAM_ERROR;
            break;
    }
    answer_.status = status;
    AttachGuardChanges(&answer_);
    // When the process is gone, the wait for its next packet finds that and reports it.
    channel_.Send(answer_, fd);
    if (closeAfter && fd >= 0) close(fd);
}

void ObjectProcess::AttachGuardChanges(ChannelPacket* packet)
{
    packet->guards = 0;
    if (!guard_) return;
    const std::vector<GuardChange>& changes = guard_->Changes();
    size_t at = 0;
    // Rarely more than a packet carries: those go ahead in packets of their own.
    while (changes.size() - at > CHANNEL_GUARDS_MAX) {
        ChannelPacket& ahead = request_;  // free while the host answers or delivers
        ahead.step = CHANNEL_GUARD;
        ahead.length = 0;
        ahead.guards = CHANNEL_GUARDS_MAX;
        memcpy(ahead.guard, &changes[at], sizeof ahead.guard);
        // When the process is gone, the wait for its next packet finds that and reports it.
        channel_.Send(ahead);
        at += CHANNEL_GUARDS_MAX;
    }
    packet->guards = static_cast<uint32_t>(changes.size() - at);
    if (packet->guards > 0) memcpy(packet->guard, &changes[at], packet->guards * sizeof(GuardChange));
    guard_->ChangesSent();
}

bool ObjectProcess::LostToGuardedWrite(const ChannelPacket& told, int32_t selector)
{
    const int64_t key = told.value[0];
    const int64_t offset = told.value[1];
    const RecordGuard::Hold* hold = guard_ && key >= 0 && offset >= 0
                                        ? guard_->HoldAt(static_cast<int32_t>(key), static_cast<uint64_t>(offset))
                                        : nullptr;
    // The process dies of the write as soon as it returns from telling; a write that no hold
    // explains is reported as the signal it is.
    if (!hold) return false;
    const MessageRuntime& runtime = platform_.Runtime();
    const std::string why = "wrote to region " + std::to_string(hold->memID) + " at byte " +
                            std::to_string(static_cast<uint64_t>(offset) - hold->regionStart) + " " +
                            Selected(selector) + ", a record it sent that object " + std::to_string(hold->observer) +
                            " (" + runtime.ObjectName(hold->observer) + ") still holds";
    kill(pid_, SIGKILL);
    Lose(selector, why);
    return true;
}

int ObjectProcess::DesignDataFile(const char* key, const uint8_t* address, size_t size)
{
    if (files_ && platform_.DesignDataSourceInUse() == files_) return files_->OpenFile(key);
    // Another source keeps its items in this process's memory: they go over as a copy.
    const int copy = memfd_create("quavertell design data", MFD_CLOEXEC);
    if (copy < 0) return -1;
    size_t written = 0;
    while (written < size) {
        const ssize_t put = write(copy, address + written, size - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            close(copy);
            return -1;
        }
        written += static_cast<size_t>(put);
    }
    return copy;
}

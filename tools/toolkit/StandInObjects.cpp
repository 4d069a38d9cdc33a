// Stand-ins for the recorded objects of a session: host objects that answer as the recorded ones
// did, and the messages and records the recorded ones sent to the object under test, sent again.
#include "tools/toolkit/StandInObjects.h"

#include <string.h>

#include <algorithm>

#include "host/objects/HostObjectEntry.h"
#include "platform/OMessages.h"

namespace {

int32_t MessageWord(const std::vector<uint8_t>& bytes, size_t offset)
{
    int32_t word = 0;
    if (offset + sizeof(word) <= bytes.size()) memcpy(&word, bytes.data() + offset, sizeof(word));
    return word;
}

}  // namespace

void RecordedDeliveryTracker::Take(const SessionRecordEntry& entry)
{
    if (entry.kind == RECORD_DELIVERY) {
        target_ = entry.b;
        sender_ = entry.a;
        type_ = MessageWord(entry.bytes, offsetof(OMessageHeader, type));
    } else if (entry.kind == RECORD_ACTION) {
        // What the program does runs outside every entry.
        target_ = sender_ = type_ = -1;
    }
}

bool RecordedDeliveryTracker::InAnsweredMessageTo(OID caller, OID underTest) const
{
    return target_ == caller && ((sender_ == oSYSTEM_OID && type_ != oMSG_TIMER) || sender_ == underTest);
}

// One stand-in: every selector the recorded object was delivered to goes to one entry.
struct StandInObjects::StandIn : public OObject {
    StandInObjects* owner = nullptr;
    std::vector<OEntryPair> table;

    void Handle(void* message) { owner->Delivered(GetOID(), message); }
};

StandInObjects::StandInObjects(const std::string& underTest) : underTestName_(underTest) {}

StandInObjects::~StandInObjects() = default;

bool StandInObjects::MakesRegions(const SessionRecordEntry& call)
{
    return call.kind == RECORD_CALL &&
           (call.b == SYSCALL_NEW_SHARED_MEMORY || call.b == SYSCALL_NEW_SOUND_VECTOR_DATA ||
            call.b == SYSCALL_DELETE_SHARED_MEMORY);
}

void StandInObjects::Learn(const SessionRecordEntry& entry)
{
    learning_.Take(entry);
    switch (entry.kind) {
        case RECORD_OBJECT:
            names_[entry.a] = entry.text;
            if (entry.text == underTestName_ && underTest_ == oINVALID_OID) underTest_ = entry.a;
            break;
        case RECORD_CONNECTION:
            subjects_[entry.a] = entry.b;
            break;
        case RECORD_DELIVERY: {
            std::vector<int32_t>& selectors = selectors_[entry.b];
            if (std::find(selectors.begin(), selectors.end(), entry.c) == selectors.end()) selectors.push_back(entry.c);
            if (InItsEntry(learning_, entry.b)) {
                if (learning_.FromPlatform()) {
                    messages_[entry.b].push_back(AnsweredMessage{entry.bytes, {}, false, 0, false});
                } else {
                    ++fromUnderTestLearnt_[entry.b];
                }
            }
            if (Plays(entry.a) && entry.b == underTest_) {
                // The message a stand-in sent inside its entry gets its bytes from its delivery.
                const uint64_t number = deliveriesLearnt_[entry.a]++;
                auto found = sentInEntry_[entry.a].find(number);
                if (found != sentInEntry_[entry.a].end()) {
                    const StepPlace& place = found->second;
                    messages_[place.oid][place.message].steps[place.step].call.bytes = entry.bytes;
                }
            }
            break;
        }
        case RECORD_CALL: {
            // What a stand-in does inside its own entries: it answers the platform's messages and
            // those of the object under test.
            const bool inEntry = InItsEntry(learning_, entry.a);
            const bool toUnderTest = entry.b == SYSCALL_SEND && entry.c == oSUCCESS && entry.value[0] == underTest_;
            if (entry.b == SYSCALL_SEND) lastInEntrySend_.oid = oINVALID_OID;
            const bool kept = inEntry && (toUnderTest || entry.b == SYSCALL_REPLY ||
                                          entry.b == SYSCALL_REGISTER_SERVICE_ENTRY || MakesRegions(entry));
            std::vector<AnsweredMessage>& messages = messages_[entry.a];
            if (kept && !learning_.FromPlatform()) {
                // The message of the object under test it is in, kept from its first step on.
                const uint64_t number = fromUnderTestLearnt_[entry.a] - 1;
                if (messages.empty() || !messages.back().fromUnderTest || messages.back().number != number) {
                    messages.push_back(AnsweredMessage{{}, {}, true, number, false});
                }
            }
            if (toUnderTest && Plays(entry.a)) {
                const uint64_t number = sendsLearnt_[entry.a]++;
                if (inEntry) {
                    const StepPlace place = {entry.a, messages.size() - 1, messages.back().steps.size()};
                    sentInEntry_[entry.a][number] = place;
                    lastInEntrySend_ = place;
                }
            }
            if (kept) messages.back().steps.push_back(Step{entry, {}});
            break;
        }
        case RECORD_SENT: {
            // The records of a message sent inside the entry, sent with it.
            auto subject = subjects_.find(entry.a);
            if (subject != subjects_.end() && subject->second == lastInEntrySend_.oid && entry.hasBytes &&
                InItsEntry(learning_, subject->second)) {
                const StepPlace& place = lastInEntrySend_;
                messages_[place.oid][place.message].steps[place.step].records.push_back(entry.bytes);
            }
            break;
        }
        default:
            break;
    }
}

bool StandInObjects::SentAtItsPoint(const SessionRecordEntry& delivery)
{
    const uint64_t number = deliveriesReplayed_[delivery.a]++;
    return sentInEntry_[delivery.a].count(number) == 0;
}

bool StandInObjects::Add(HostPlatform& platform, OID oid, std::string& error)
{
    platform_ = &platform;
    std::unique_ptr<StandIn> standIn(new StandIn);
    standIn->owner = this;
    for (int32_t selector : selectors_[oid]) {
        standIn->table.push_back(OEntryPair{selector, Entry<StandIn, &StandIn::Handle>});
    }
    // The lifecycle reaches every object, delivered or not in the recording.
    for (int32_t selector = oSYSTEM_EVENT_INIT; selector <= oSYSTEM_EVENT_DESTROY; ++selector) {
        if (std::find(selectors_[oid].begin(), selectors_[oid].end(), selector) == selectors_[oid].end()) {
            standIn->table.push_back(OEntryPair{selector, Entry<StandIn, &StandIn::Handle>});
        }
    }
    standIn->table.push_back(OEntryPair{oEND_OF_ENTRY_TABLE, nullptr});
    OID added = oINVALID_OID;
    if (platform.AddHostObject(names_[oid].c_str(), *standIn, standIn->table.data(), &added) != oSUCCESS ||
        added != oid) {
        error = "cannot stand in for the recorded object " + names_[oid] + " (object " + std::to_string(oid) + ")";
        return false;
    }
    standIns_.push_back(std::move(standIn));
    return true;
}

void StandInObjects::Delivered(OID oid, const void* message)
{
    const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
    const bool fromUnderTest = header->sender == underTest_;
    if ((header->sender != oSYSTEM_OID && !fromUnderTest) || header->type == oMSG_TIMER) return;
    const uint64_t number = fromUnderTest ? fromUnderTestReplayed_[oid]++ : 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(message);
    const std::vector<uint8_t> got(bytes, bytes + header->size);
    std::vector<AnsweredMessage>& recorded = messages_[oid];
    // The object under test's messages come in the recorded order (the replay compares them);
    // a platform message is the recorded one of the same bytes, else the first of its type and
    // command or event (a handshake that names another slot when the object under test took
    // another).
    AnsweredMessage* match = nullptr;
    for (AnsweredMessage& candidate : recorded) {
        if (!candidate.used && candidate.fromUnderTest == fromUnderTest &&
            (fromUnderTest ? candidate.number == number : candidate.bytes == got)) {
            match = &candidate;
            break;
        }
    }
    const size_t detail = sizeof(OMessageHeader);
    for (size_t i = 0; match == nullptr && !fromUnderTest && i < recorded.size(); ++i) {
        AnsweredMessage& candidate = recorded[i];
        if (!candidate.used && !candidate.fromUnderTest && MessageWord(candidate.bytes, 0) == header->type &&
            MessageWord(candidate.bytes, detail) == MessageWord(got, detail)) {
            match = &candidate;
        }
    }
    if (match == nullptr) return;
    match->used = true;
    for (const Step& step : match->steps) Perform(step);
}

void StandInObjects::Call(const SessionRecordEntry& call)
{
    const Step step = {call, {}};
    platform_->Runtime().RunAs(call.a, [&] { Perform(step); });
}

void StandInObjects::Perform(const Step& step)
{
    const SessionRecordEntry& call = step.call;
    PlatformCore& platform = *platform_;
    const OID self = platform.Runtime().CurrentObject();
    // Shared memory is made in the store itself: a stand-in's regions are no calls of the
    // session, and count towards no fault rule.
    SharedMemoryStore& memory = platform.SharedMemory();
    MemoryRegionID made = 0;
    switch (call.b) {
        case SYSCALL_REPLY:
            platform.Runtime().Reply(call.bytes.data(), static_cast<uint32_t>(call.bytes.size()));
            break;
        case SYSCALL_REGISTER_SERVICE_ENTRY:
            platform.Services().RegisterServiceEntry(
                OServiceEntry{static_cast<OID>(call.value[0]), static_cast<int32_t>(call.value[1])}, call.text.c_str());
            break;
        case SYSCALL_NEW_SHARED_MEMORY: {
            void* base = nullptr;
            if (call.c == oSUCCESS &&
                memory.NewSharedMemory(static_cast<uint32_t>(call.value[0]), &made, &base, self) == oSUCCESS) {
                regions_[static_cast<MemoryRegionID>(call.value[1])] = made;
            }
            break;
        }
        case SYSCALL_NEW_SOUND_VECTOR_DATA: {
            OSoundVectorData* record = nullptr;
            if (call.c == oSUCCESS &&
                memory.NewSoundVectorData(static_cast<uint32_t>(call.value[0]), static_cast<uint32_t>(call.value[1]),
                                          &made, &record, self) == oSUCCESS) {
                regions_[static_cast<MemoryRegionID>(call.value[2])] = made;
            }
            break;
        }
        case SYSCALL_DELETE_SHARED_MEMORY: {
            const MemoryRegionID recorded = static_cast<MemoryRegionID>(call.value[0]);
            if (call.c == oSUCCESS) memory.DeleteSharedMemory(LiveRegion(recorded));
            regions_.erase(recorded);
            break;
        }
        case SYSCALL_SEND: {
            // A message whose delivery the recording does not hold was lost there too.
            if (call.bytes.empty()) break;
            std::deque<std::vector<uint8_t>> records(step.records.begin(), step.records.end());
            SendAsCurrent(OServiceEntry{static_cast<OID>(call.value[0]), static_cast<int32_t>(call.value[1])},
                          call.bytes, &records);
            break;
        }
        default:
            break;
    }
}

MemoryRegionID StandInObjects::LiveRegion(MemoryRegionID recorded) const
{
    auto found = regions_.find(recorded);
    return found != regions_.end() ? found->second : recorded;
}

void StandInObjects::RecordSent(const SessionRecordEntry& record)
{
    if (record.hasBytes) bytes_[record.b].push_back(record.bytes);
}

void StandInObjects::Send(const SessionRecordEntry& delivery)
{
    const OServiceEntry target = {static_cast<OID>(delivery.b), delivery.c};
    platform_->Runtime().RunAs(delivery.a, [&] { SendAsCurrent(target, delivery.bytes, nullptr); });
}

void StandInObjects::SendAsCurrent(const OServiceEntry& target, std::vector<uint8_t> message,
                                   std::deque<std::vector<uint8_t>>* records)
{
    if (MessageWord(message, offsetof(OMessageHeader, type)) == oMSG_NOTIFY &&
        message.size() >= offsetof(ONotifyMessage, records)) {
        // The records it names are in the stand-in's regions as they are now made, holding
        // the bytes the recorded receiver mapped: `records` in order, else those the recording
        // sent in each region.
        const int32_t count = MessageWord(message, offsetof(ONotifyMessage, numRecords));
        for (int32_t i = 0; i < count && i < oMAX_RECORDS_PER_NOTIFY; ++i) {
            const size_t at = offsetof(ONotifyMessage, records) + sizeof(ORecordRef) * static_cast<size_t>(i);
            if (at + sizeof(ORecordRef) > message.size()) break;
            ORecordRef ref;
            memcpy(&ref, message.data() + at, sizeof(ref));
            const MemoryRegionID recorded = ref.memID;
            ref.memID = LiveRegion(recorded);
            memcpy(message.data() + at, &ref, sizeof(ref));
            std::deque<std::vector<uint8_t>>& waiting = records != nullptr ? *records : bytes_[recorded];
            if (waiting.empty()) continue;
            void* address = nullptr;
            const std::vector<uint8_t>& bytes = waiting.front();
            if (platform_->SharedMemory().MapSharedMemory(ref.memID, ref.offset, static_cast<uint32_t>(bytes.size()),
                                                          &address) == oSUCCESS) {
                memcpy(address, bytes.data(), bytes.size());
            }
            waiting.pop_front();
        }
    }
    const SystemCallTable& calls = platform_->CallTable();
    calls.Send(calls.context, target, message.data(), static_cast<uint32_t>(message.size()));
}

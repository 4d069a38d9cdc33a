// Fuzz target: the whole agent in the host runtime on the virtual clock, driven by a script. The
// input holds two fault rules for OPENR calls, a sound archive and a script of events: commands
// of any kind, sent whether the agent is ready or not; stop and start; a speaker that asserts,
// deasserts, holds buffers and lets them go; clock steps. After every delivery to the agent an
// oracle written here, which shares no logic with the agent, checks what the agent did: its
// state, every result, every piece the speaker gets, that no buffer is written while it is out
// of the agent's hands and that nothing is allocated after init.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <new>
#include <vector>

#include "agent/Quavertell.h"
#include "agent/QuavertellEntries.h"
#include "agent/TivenAgentRecords.h"
#include "fuzz/AgentScript.h"
#include "fuzz/DiscardLogSink.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ReferenceSound.h"
#include "host/core/PlatformCore.h"
#include "platform/OMessages.h"
#include "platform/OPENR.h"
#include "platform/RCRegion.h"

using fuzzing::Expect;

// --- Allocations made by the agent's own code: counted while one of its entries runs after
// init, except inside the host's system calls, which are the platform's business.

namespace {
bool watchingAgent = false;
int systemCallDepth = 0;
uint64_t agentAllocations = 0;

void NoteAllocation()
{
    if (watchingAgent && systemCallDepth == 0) ++agentAllocations;
}
}  // namespace

void* operator new(size_t size)
{
    NoteAllocation();
    if (void* p = malloc(size > 0 ? size : 1)) return p;
    abort();
}
void* operator new[](size_t size)
{
    NoteAllocation();
    if (void* p = malloc(size > 0 ? size : 1)) return p;
    abort();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    NoteAllocation();
    return malloc(size > 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    NoteAllocation();
    return malloc(size > 0 ? size : 1);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

// The host's call table with every call marked as the platform's own, but for Send, by which
// the core knows its table and which allocates nothing.
const SystemCallTable* hostCalls = nullptr;

struct SystemCallScope {
    SystemCallScope() { ++systemCallDepth; }
    ~SystemCallScope() { --systemCallDepth; }
};

template <typename Member, Member member>
struct Forward;
template <typename R, typename... A, R (*SystemCallTable::*member)(void*, A...)>
struct Forward<R (*SystemCallTable::*)(void*, A...), member> {
    static R Call(void* context, A... args)
    {
        SystemCallScope scope;
        return (hostCalls->*member)(context, args...);
    }
};

template <auto member>
void Mark(SystemCallTable& table)
{
    table.*member = &Forward<decltype(member), member>::Call;
}

SystemCallTable MarkedCalls(const SystemCallTable& host)
{
    hostCalls = &host;
    SystemCallTable table = host;
    Mark<&SystemCallTable::Reply>(table);
    Mark<&SystemCallTable::EndMethod>(table);
    Mark<&SystemCallTable::RegisterServiceEntry>(table);
    Mark<&SystemCallTable::CleanUpServiceEntriesOf>(table);
    Mark<&SystemCallTable::PublishEntryTable>(table);
    Mark<&SystemCallTable::CheckEntry>(table);
    Mark<&SystemCallTable::NewSharedMemory>(table);
    Mark<&SystemCallTable::DeleteSharedMemory>(table);
    Mark<&SystemCallTable::MapSharedMemory>(table);
    Mark<&SystemCallTable::OpenPrimitive>(table);
    Mark<&SystemCallTable::ControlPrimitive>(table);
    Mark<&SystemCallTable::NewSoundVectorData>(table);
    Mark<&SystemCallTable::SetMotorPower>(table);
    Mark<&SystemCallTable::GetVolumeSwitch>(table);
    Mark<&SystemCallTable::FindDesignData>(table);
    Mark<&SystemCallTable::DeleteDesignData>(table);
    Mark<&SystemCallTable::GetRobotDesign>(table);
    Mark<&SystemCallTable::Log>(table);
    return table;
}

// --- The agent of one input, in static storage as the image keeps its own.

alignas(Quavertell) unsigned char agentStorage[sizeof(Quavertell)];
Quavertell* agent = nullptr;

}  // namespace

Quavertell& FuzzAgent() { return *agent; }

namespace {

using agentscript::SPEAKER_DEPTH;

// The input's archive as the design data under the agent's key.
class ArchiveSource : public DesignDataSource {
public:
    explicit ArchiveSource(const reference::Bytes& bytes) : bytes_(bytes) {}
    OStatus FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size) override
    {
        if (strcmp(key, SOUND_ARCHIVE_KEY) != 0) {
            *address = nullptr;
            return oNOT_FOUND;
        }
        *memID = 1;
        *address = bytes_.data();
        *size = bytes_.size();
        return oSUCCESS;
    }
    OStatus DeleteDesignData(MemoryRegionID memID) override { return memID == 1 ? oSUCCESS : oNOT_FOUND; }

private:
    const reference::Bytes& bytes_;
};

bool operator==(const TivenAgentResult& a, const TivenAgentResult& b)
{
    return a.agentID == b.agentID && a.soundIndex == b.soundIndex && a.status == b.status && a.reserved == b.reserved;
}

// What the agent must do, worked out from the Parts' rules on the platform's observable state:
// the lifecycle table, the command checks, the playback engine over the four buffers and the
// speaker connection's queue (one closed unit; a deassert drops what waits and stops queueing).
// A piece goes only into an assert the connection has not answered; a sound sent whole is
// answered at the next ready event of either kind; a refused sound type refuses the sound only
// when the speaker is left at another type.
class Oracle : public DeliveryListener, public agentscript::Listener {
public:
    enum State { STOPPED = 0, READY = 1, PLAYING = 2 };
    enum Where { FREE, QUEUED, SENT };  // SENT: in a notify to the speaker or held by it
    enum Link { NOT_ASSERTED, ASSERTED, DEASSERTED };

    struct Slot {
        Where where = FREE;
        uint32_t sound = 0;  // the sound and piece it carries
        uint32_t piece = 0;
        reference::Bytes snapshot;  // the record as it was queued
    };
    struct Sent {
        int slot;
        uint32_t sound;
        uint32_t piece;
    };
    struct Played {
        reference::Sound sound;
        int32_t tag;
        uint32_t received;  // pieces the speaker got, in order
        bool completed;
    };

    Oracle(PlatformCore& core, const reference::Bytes& archive, const FaultRule* rules, int numRules)
        : core_(core), archive_(archive), rules_(rules), numRules_(numRules)
    {
        const bool designRead = Fails(CALL_GET_ROBOT_DESIGN, 1) == false;
        speakerOpen_ = designRead && !Fails(CALL_OPEN_PRIMITIVE, 1);
        archiveFound_ = !Fails(CALL_FIND_DESIGN_DATA, 1);
        numBuffers_ = 0;
        while (numBuffers_ < SOUND_BUFFER_COUNT && !Fails(CALL_NEW_SOUND_VECTOR_DATA, numBuffers_ + 1)) ++numBuffers_;
        controlCalls_ = 3;  // mute on, mute off and volume at init
    }

    void SetObjects(OID agentOID, OID speakerOID)
    {
        agentOID_ = agentOID;
        speakerOID_ = speakerOID;
    }
    void InitDone() { initDone_ = true; }
    State ModelState() const { return state_; }
    bool AnythingOut() const
    {
        for (int i = 0; i < numBuffers_; ++i) {
            if (slots_[i].where != FREE) return true;
        }
        return false;
    }

    void Delivering(int64_t, const OServiceEntry& target, const void* message, uint32_t) override
    {
        if (target.oid != agentOID_) return;
        const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
        switch (target.selector) {
            case oSYSTEM_EVENT_START:
                state_ = READY;
                break;
            case oSYSTEM_EVENT_STOP:
                state_ = STOPPED;
                DropQueue();
                break;
            case 6:
                if (header->sender == speakerOID_) SpeakerReady(static_cast<const OReadyMessage*>(message));
                break;
            case 9:
                Command(static_cast<const ONotifyMessage*>(message));
                break;
            default:
                break;
        }
        watchingAgent = initDone_;
    }

    void Delivered(int64_t, const OServiceEntry& target) override
    {
        if (target.oid != agentOID_) return;
        watchingAgent = false;
        Expect(agentAllocations == 0, "the agent allocates nothing after init");
        Expect(static_cast<int>(agent->State()) == state_, "the agent's state is the one the lifecycle table gives");
        for (int i = 0; i < SOUND_BUFFER_COUNT; ++i) {
            RCRegion* buffer = agent->SoundBuffer(i);
            Expect((buffer != nullptr) == (i < numBuffers_), "the buffers made are the first slots");
            if (buffer == nullptr) continue;
            Slot& slot = slots_[i];
            Expect((buffer->NumberOfReference() == 1) == (slot.where == FREE),
                   "a buffer is free exactly when nobody else holds it");
            if (slot.where == FREE) continue;
            const uint8_t* now = buffer->Base();
            if (slot.snapshot.empty()) {
                slot.snapshot.assign(now, now + buffer->Size());  // queued during this delivery
            } else {
                Expect(buffer->Size() == slot.snapshot.size() &&
                           memcmp(now, slot.snapshot.data(), slot.snapshot.size()) == 0,
                       "no buffer is written while the speaker side holds it");
            }
        }
    }

    // A record reaching the speaker, with the handle its sender gave it.
    void SpeakerGot(const ORecordRef& record, const RCRegion* region) override
    {
        Expect(!inFlight_.empty(), "the speaker gets only what the agent sent");
        const Sent sent = inFlight_.front();
        inFlight_.pop_front();
        RCRegion* buffer = agent->SoundBuffer(sent.slot);
        Expect(buffer != nullptr && record.memID == buffer->MemID(), "the speaker gets the buffers in the order sent");
        handles_.push_back(Handle{record.handle, sent.slot});
        Expect(region != nullptr, "a sent buffer can be mapped");

        Played& played = sounds_[sent.sound];
        Expect(sent.piece == played.received, "every piece the speaker gets is the next one of its sound");
        ++played.received;
        const OSoundVectorData* data = reinterpret_cast<const OSoundVectorData*>(region->Base());
        const OSoundInfo& info = data->info[0];
        Expect(info.dataSize == played.sound.unit && info.format == 1 && info.channels == 1 &&
                   info.samplingRate == played.sound.rate && info.bitsPerSample == played.sound.bits,
               "a piece is described with its sound's format");
        const uint8_t* bytes = region->Base() + info.dataOffset;
        Expect(info.dataOffset + info.dataSize <= region->Size(), "the piece lies in its record");
        const reference::Bytes expected = reference::Piece(played.sound, sent.piece);
        Expect(info.dataSize == expected.size() && memcmp(bytes, expected.data(), expected.size()) == 0,
               "a piece holds its sound's samples, converted, the last one padded with zeros");
        if (sent.piece == 0) Expect(data->handoffWord == played.tag, "the first piece of a sound carries its tag");
    }

    void ResultGot(const RCRegion* record) override
    {
        Expect(record != nullptr && record->Size() == sizeof(TivenAgentResult), "a result is one 16-byte record");
        TivenAgentResult result;
        memcpy(&result, record->Base(), sizeof result);
        Expect(!results_.empty(), "every result answers something");
        Expect(result == results_.front(), "each result is the one the oracle expects, in order");
        results_.pop_front();
    }

    // At the end, with everything delivered.
    void Finish()
    {
        Expect(results_.empty(), "every result expected arrived");
        Expect(inFlight_.empty(), "every piece sent arrived");
        for (const Played& played : sounds_) {
            if (played.completed) Expect(played.received == played.sound.Pieces(), "a completed sound was heard whole");
        }
    }

private:
    struct Handle {
        uint64_t handle;
        int slot;
    };

    bool Fails(OPENRCall call, uint32_t nth) const
    {
        for (int i = 0; i < numRules_; ++i) {
            if (rules_[i].call == call && (rules_[i].nth == FAULT_EVERY_CALL || rules_[i].nth == nth)) return true;
        }
        return false;
    }

    int LowestFree() const
    {
        for (int i = 0; i < numBuffers_; ++i) {
            if (slots_[i].where == FREE) return i;
        }
        return -1;
    }

    void Free(int slot)
    {
        slots_[slot].where = FREE;
        slots_[slot].snapshot.clear();
    }

    // A result the agent is to send now.
    void Answer(const TivenAgentResult& result) { results_.push_back(result); }

    // The speaker connection's queue, as the messaging rules run it.
    void Queue(int slot)
    {
        if (link_ == DEASSERTED) return;
        if (open_.empty() && static_cast<int>(closed_.size()) == SPEAKER_DEPTH) {
            for (int dropped : closed_.front()) Free(dropped);
            closed_.pop_front();
        }
        slots_[slot].where = QUEUED;
        open_.push_back(slot);
    }
    void Flush()
    {
        if (!open_.empty()) {
            closed_.push_back(open_);
            open_.clear();
        }
        if (link_ == ASSERTED) SendQueued();
    }
    void SendQueued()
    {
        if (closed_.empty()) return;
        for (const std::vector<int>& unit : closed_) {
            for (int slot : unit) {
                slots_[slot].where = SENT;
                inFlight_.push_back(Sent{slot, slots_[slot].sound, slots_[slot].piece});
            }
        }
        closed_.clear();
        link_ = NOT_ASSERTED;
    }
    void DropQueue()
    {
        for (const std::vector<int>& unit : closed_) {
            for (int slot : unit) Free(slot);
        }
        for (int slot : open_) Free(slot);
        closed_.clear();
        open_.clear();
    }

    void Fill(int slot)
    {
        slots_[slot].sound = static_cast<uint32_t>(sounds_.size() - 1);
        slots_[slot].piece = made_++;
    }

    void SpeakerReady(const OReadyMessage* ready)
    {
        for (int32_t i = 0; i < ready->numReturned; ++i) {
            for (size_t h = 0; h < handles_.size(); ++h) {
                if (handles_[h].handle == ready->returned[i]) {
                    Free(handles_[h].slot);
                    handles_.erase(handles_.begin() + static_cast<long>(h));
                    break;
                }
            }
        }
        if (ready->kind == oREADY_DEASSERT) {
            link_ = DEASSERTED;
            DropQueue();
        } else {
            link_ = ASSERTED;
            SendQueued();
        }

        if (state_ != PLAYING) return;
        Played& played = sounds_.back();
        if (made_ == played.sound.Pieces()) {
            played.completed = true;
            Answer(TivenAgentResult{AGENT_ID_SOUND, soundIndex_, STATUS_COMPLETED, 0});
            state_ = READY;
            return;
        }
        const int slot = LowestFree();
        if (link_ != ASSERTED || slot < 0) return;
        Fill(slot);
        Queue(slot);
        Flush();
    }

    void Command(const ONotifyMessage* notify)
    {
        if (state_ == STOPPED) return;
        if (notify->numRecords < 1 || notify->records[0].size < sizeof(TivenAgentCommand)) return;
        void* address = nullptr;
        const ORecordRef& record = notify->records[0];
        if (core_.SharedMemory().MapSharedMemory(record.memID, record.offset, record.size, &address) != oSUCCESS)
            return;
        TivenAgentCommand command;
        memcpy(&command, address, sizeof command);

        if (state_ == PLAYING) {
            Answer(TivenAgentResult{command.agentID, command.soundIndex, STATUS_BUSY, 0});
            return;
        }
        const reference::Entry entry =
            archiveFound_
                ? reference::ArchiveEntry(archive_.data(), archive_.size(), static_cast<uint32_t>(command.soundIndex))
                : reference::Entry{false, 0, 0, 0};
        if (!entry.found || command.agentID != AGENT_ID_SOUND) {
            Answer(TivenAgentResult{command.agentID, command.soundIndex, STATUS_INVALID_COMMAND, 0});
            return;
        }
        soundIndex_ = command.soundIndex;
        const reference::Sound sound = reference::ReadWav(archive_.data() + entry.offset, entry.size);
        // The sound type is asked for every sound, also of a speaker that is not open. When the
        // request fails the speaker stays at the type it last accepted, which the device shows.
        const bool typeSet = !Fails(CALL_CONTROL_PRIMITIVE, ++controlCalls_) && speakerOpen_;
        const bool sixteenBit =
            sound.rate == SPEAKER_FORMAT_16K_16BIT.samplingRate && sound.bits == SPEAKER_FORMAT_16K_16BIT.bitsPerSample;
        const uint32_t needed = sixteenBit ? SPEAKER_FORMAT_16K_16BIT.soundType : SPEAKER_FORMAT_8K_8BIT.soundType;
        const bool typeHeld = typeSet || (typeAccepted_ && core_.Speaker().SoundType() == needed);
        typeAccepted_ = typeAccepted_ || typeSet;
        const int first = LowestFree();
        if (!typeHeld || first < 0 || !sound.playable) {
            Answer(TivenAgentResult{command.agentID, command.soundIndex, STATUS_INVALID_WAV, 0});
            return;
        }
        sounds_.push_back(Played{sound, command.bufferTag, 0, false});
        made_ = 0;
        state_ = PLAYING;
        Fill(first);
        if (link_ != ASSERTED) {
            made_ = 0;  // the speaker is not waiting: the sound starts at its next assert
            return;
        }
        Queue(first);
        const int second = LowestFree();
        if (second >= 0 && sound.Pieces() >= 2) {
            Fill(second);
            Queue(second);
        }
        Flush();
    }

    PlatformCore& core_;
    const reference::Bytes& archive_;
    const FaultRule* rules_;
    int numRules_;
    bool speakerOpen_ = false;
    bool typeAccepted_ = false;  // the speaker has accepted a sound type
    bool archiveFound_ = false;
    int numBuffers_ = 0;
    uint32_t controlCalls_ = 0;
    OID agentOID_ = oINVALID_OID;
    OID speakerOID_ = oINVALID_OID;
    bool initDone_ = false;

    State state_ = STOPPED;
    int32_t soundIndex_ = -1;
    uint32_t made_ = 0;  // pieces of the current sound made
    Slot slots_[SOUND_BUFFER_COUNT];
    Link link_ = NOT_ASSERTED;
    std::deque<std::vector<int>> closed_;
    std::vector<int> open_;
    std::deque<Sent> inFlight_;
    std::vector<Handle> handles_;  // records the speaker holds, by their handle
    std::vector<Played> sounds_;
    std::deque<TivenAgentResult> results_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    agentscript::Reader in(data, size);
    const agentscript::Setup setup = agentscript::ReadSetup(in);
    const FaultRule* rules = setup.rules;
    const int numRules = setup.numRules;
    const reference::Bytes& archive = setup.archive;

    const int poolBefore = RCRegion::PoolInUse();
    {
        fuzzing::DiscardLogSink sink;
        PlatformCore core(HostSettings(), sink);
        ArchiveSource source(archive);
        core.SetDesignDataSource(&source);
        for (int i = 0; i < numRules; ++i) core.Faults().Add(rules[i]);
        Oracle oracle(core, archive, rules, numRules);
        agentscript::Surroundings surroundings(core, oracle);
        MessageRuntime& runtime = core.Runtime();
        Expect(surroundings.Added(), "the host objects start");

        // Added last, so this copy of the platform library stays bound to the marked calls.
        agent = new (agentStorage) Quavertell;
        static const QuavertellEntryTable table = QuavertellEntries<FuzzAgent>::Table(nullptr);
        const SystemCallTable calls = MarkedCalls(core.CallTable());
        OID agentOID = oINVALID_OID;
        Expect(runtime.AddStartedObject(
                   "Quavertell", &calls, [&](OStartMessage* start) { StartObject(*agent, table.pairs, start); },
                   &agentOID) == oSUCCESS,
               "the agent starts");
        surroundings.SetAgent(agentOID);
        oracle.SetObjects(agentOID, surroundings.speakerOID);
        runtime.Events().Subscribe(oracle);

        Expect(surroundings.BringUp([&] { oracle.InitDone(); }), "the services connect");
        agentscript::Play(in, surroundings);
        surroundings.LetSoundsEnd([&] { return oracle.ModelState() == Oracle::PLAYING || oracle.AnythingOut(); });
        oracle.Finish();
        surroundings.End();
        runtime.Events().Unsubscribe(oracle);
        agent->~Quavertell();
        agent = nullptr;
    }
    Expect(RCRegion::PoolInUse() == poolBefore, "every region is given back when the objects are gone");
    return 0;
}

// The host speaker driver: takes the agent's sound buffers, checks and queues their pieces on the
// speaker device, plays them on a runtime timer and asserts ready as the queue makes room.
#include "host/objects/SpeakerDriver.h"

#include <string.h>

#include <algorithm>

#include "host/objects/HostObjectEntry.h"
#include "platform/OPENR.h"
#include "platform/OSoundVectorData.h"
#include "platform/ObjectDeclaration.h"
#include "platform/SystemLog.h"

namespace {

enum DriverSelector : int32_t {
    SELECTOR_CONNECT = 4,  // connect entry of the Speaker observer
    SELECTOR_NOTIFY = 5,   // notify entry of the Speaker observer
    SELECTOR_TICK = 6,     // the piece clock
};

constexpr ObjectService DRIVER_SERVICES[] = {{SPEAKER_DRIVER_SERVICE, SELECTOR_CONNECT}};

// A sound block's first two words, its data type and primitive, as one 8-byte word: the two
// checks of every record made with one compare.
struct BlockTag {
    uint32_t dataType;
    OPrimitiveID primitiveID;
};
static_assert(sizeof(BlockTag) == sizeof(uint64_t) && offsetof(OSoundInfo, primitiveID) == sizeof(uint32_t),
              "a block's data type and primitive make one word");

uint64_t TagWord(const void* tag)
{
    uint64_t word;
    memcpy(&word, tag, sizeof(word));
    return word;
}

}  // namespace

SpeakerDriver::SpeakerDriver(PlatformCore& platform, OPrimitiveID primitiveID, const SpeakerDriverSettings& settings)
    : runtime_(platform.Runtime()),
      device_(platform.Speaker()),
      primitiveID_(primitiveID),
      playableBlock_(0),
      settings_(settings),
      attribution_(nullptr),
      recordHold_(0),
      observer_(),
      timerID_(-1),
      assertBelow_(0),
      assertAt_(-1),
      notifications_(0),
      recordsReceived_(0),
      recordsRefused_(0)
{
    const BlockTag playable = {odataSOUND_VECTOR, primitiveID};
    playableBlock_ = TagWord(&playable);
    settings_.queueLength = std::clamp(settings_.queueLength, 1, SPEAKER_QUEUE_CAPACITY);
}

const OEntryPair* SpeakerDriver::EntryTable()
{
    static constexpr OEntryPair ENTRIES[] = {
        {oSYSTEM_EVENT_INIT, LifecycleEntry<SpeakerDriver>},
        {oSYSTEM_EVENT_START, LifecycleEntry<SpeakerDriver>},
        {oSYSTEM_EVENT_STOP, LifecycleEntry<SpeakerDriver>},
        {oSYSTEM_EVENT_DESTROY, LifecycleEntry<SpeakerDriver>},
        {SELECTOR_CONNECT, Entry<SpeakerDriver, &SpeakerDriver::Connect>},
        {SELECTOR_NOTIFY, Entry<SpeakerDriver, &SpeakerDriver::Notify>},
        {SELECTOR_TICK, Entry<SpeakerDriver, &SpeakerDriver::Tick>},
    };
    CHECK_ENTRY_TABLE(ENTRIES);
    CHECK_SERVICES(DRIVER_SERVICES, ENTRIES);
    static constexpr auto TABLE = MakeEntryTable(ENTRIES, nullptr);
    return TABLE.pairs;
}

inline void SpeakerDriver::Announce()
{
    assertAt_ = -1;
    observer_.AnnounceReady();
}

void SpeakerDriver::AssertWhenRoom()
{
    // A stopped driver's queue never has room, and then no tick asserts either.
    if (device_.QueuedPieces() < assertBelow_) {
        Announce();
    } else {
        assertAt_ = assertBelow_ - 1;
    }
}

OStatus SpeakerDriver::OnInit(const OSystemEvent&)
{
    recordHold_ = settings_.recordHold;
    if (observer_.SetRecordHold(settings_.recordHold) != oSUCCESS) {
        recordHold_ = 0;
        SystemLog(SYSTEMLOG_ERROR, "%s : record hold %d is out of range 0 to %d; holding none", SPEAKER_DRIVER_NAME,
                  settings_.recordHold, oMAX_RECORD_HOLD);
    }
    observer_.SetNotify(OServiceEntry{GetOID(), SELECTOR_NOTIFY});
    return RegisterServices(*this, DRIVER_SERVICES);
}

OStatus SpeakerDriver::OnStart(const OSystemEvent&)
{
    assertBelow_ = settings_.queueLength;
    AssertWhenRoom();
    return oSUCCESS;
}

OStatus SpeakerDriver::OnStop(const OSystemEvent&)
{
    assertBelow_ = 0;
    assertAt_ = -1;
    // A stopped speaker lets go of every buffer, also those it holds while it plays them; its
    // hold is kept for when it starts again.
    observer_.SetRecordHold(0);
    observer_.RetractReady();
    observer_.SetRecordHold(recordHold_);
    return oSUCCESS;
}

OStatus SpeakerDriver::SetRecordHold(int records)
{
    const OStatus status = observer_.SetRecordHold(records);
    if (status == oSUCCESS) {
        recordHold_ = records;
        AssertWhenRoom();
    }
    return status;
}

bool SpeakerDriver::IsPlaying() const { return device_.QueuedPieces() > 0; }

void SpeakerDriver::Connect(void* message) { observer_.ConnectHandler(message, nullptr); }

inline __attribute__((always_inline)) void SpeakerDriver::Accept(const RCRegion* region)
{
    // A record the speaker plays passes every check, so only a refusal looks for the first that
    // failed, to say which. The size is checked first: the sound block lies past the header.
    if (region == nullptr || region->Base() == nullptr || region->Size() < SoundVectorDataSize(1, 0)) {
        Refuse(region);
        return;
    }
    const OSoundVectorData* data = reinterpret_cast<const OSoundVectorData*>(region->Base());
    const OSoundInfo& info = data->info[0];
    const uint32_t pieceSize = device_.PieceSize();
    // Each failed check branches to the same cold refusal. The data's end in 64 bits, so that no
    // offset wraps around past the record's size. A piece of the device's own size fits it.
    const bool refused = data->numBlocks < 1 || TagWord(&info.dataType) != playableBlock_ ||
                         info.dataSize != pieceSize || uint64_t{info.dataOffset} + pieceSize > region->Size() ||
                         device_.IsFull();
    if (__builtin_expect(refused, 0)) {
        Refuse(region);
        return;
    }
    // Asked only for a piece the queue takes: the controller moves on to the next command's
    // pieces as it answers.
    const int64_t command = attribution_ != nullptr ? attribution_->CommandOfNextPiece() : -1;
    device_.QueueFittingPiece({info.format, info.channels, info.samplingRate, info.bitsPerSample,
                               reinterpret_cast<const uint8_t*>(data) + info.dataOffset, pieceSize, data->handoffWord,
                               region->MemID(), 0, command});
}

void SpeakerDriver::AcceptEach(const ONotifyEvent& event)
{
    for (int i = 0; i < event.NumberOfRecords(); ++i) Accept(event.RCData(i));
}

// Notify and Tick are inline in their entries (Entry, instantiated above), which run for every piece.
inline __attribute__((always_inline)) void SpeakerDriver::Notify(void* message)
{
    ++notifications_;
    ONotifyEvent event;
    observer_.NotifyHandler(message, &event);
    const int records = event.NumberOfRecords();
    recordsReceived_ += records;
    // The agent sends each piece as it is asked for it, one record a notify; a command's first
    // notify brings two, taken out of line so that the one record's way saves no registers for
    // the loop.
    if (__builtin_expect(records == 1, 1)) {
        Accept(event.RCData(0));
    } else {
        AcceptEach(event);
    }
    if (timerID_ < 0 && device_.QueuedPieces() > 0) StartPieceClock();
    // Also after a refusal, so the refused buffers go back to their sender.
    AssertWhenRoom();
}

void SpeakerDriver::StartPieceClock()
{
    const OStatus status = runtime_.StartTimer(OServiceEntry{GetOID(), SELECTOR_TICK}, SPEAKER_PIECE_PERIOD,
                                               SPEAKER_PIECE_PERIOD, &timerID_);
    if (status != oSUCCESS) {
        timerID_ = -1;  // tried again with the next notify
        SystemLog(SYSTEMLOG_ERROR, "%s : cannot start the piece clock %d", SPEAKER_DRIVER_NAME, status);
    }
}

inline __attribute__((always_inline)) void SpeakerDriver::Tick(void* message)
{
    const OTimerMessage* tick = MessageAs<OTimerMessage>(message, oMSG_TIMER);
    if (tick == nullptr || tick->timerID != timerID_) {
        return;  // not the running piece clock (a tick still queued when it was stopped)
    }
    device_.PlayPiece();
    const int left = device_.QueuedPieces();
    if (left == 0) {
        runtime_.StopTimer(timerID_);
        timerID_ = -1;
    }
    if (left <= assertAt_) Announce();
}

void SpeakerDriver::Refuse(const RCRegion* region)
{
    ++recordsRefused_;
    const OSoundVectorData* data =
        region != nullptr ? reinterpret_cast<const OSoundVectorData*>(region->Base()) : nullptr;
    const uint32_t size = region != nullptr ? region->Size() : 0;
    const uint32_t pieceSize = device_.PieceSize();
    const char* reason = "device queue full";
    if (data == nullptr) {
        reason = "record not mapped";
    } else if (size < SoundVectorDataSize(1, 0)) {
        reason = "record too short for a sound block";
    } else if (data->numBlocks < 1) {
        reason = "no sound block in use";
    } else if (data->info[0].dataType != odataSOUND_VECTOR) {
        reason = "not sound vector data";
    } else if (data->info[0].primitiveID != primitiveID_) {
        reason = "meant for another primitive";
    } else if (data->info[0].dataOffset > size || data->info[0].dataSize > size - data->info[0].dataOffset) {
        reason = "sound data outside the record";
    } else if (data->info[0].dataSize != pieceSize) {
        reason = "data size does not match the sound type";
    }
    const bool hasBlock = data != nullptr && size >= SoundVectorDataSize(1, 0);
    SystemLog(SYSTEMLOG_ERROR, "%s : sound record refused: %s (record %u bytes, data size %u, sound type %u)",
              SPEAKER_DRIVER_NAME, reason, size, hasBlock ? data->info[0].dataSize : 0, device_.SoundType());
}

// The host speaker driver: takes the agent's sound buffers, checks and queues their pieces on the
// speaker device, plays them on a runtime timer and asserts ready as the queue makes room.
#include "host/objects/SpeakerDriver.h"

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

}  // namespace

SpeakerDriver::SpeakerDriver(PlatformCore& platform, OPrimitiveID primitiveID, const SpeakerDriverSettings& settings)
    : runtime_(platform.Runtime()),
      device_(platform.Speaker()),
      primitiveID_(primitiveID),
      settings_(settings),
      attribution_(nullptr),
      recordHold_(0),
      observer_(),
      timerID_(-1),
      started_(false),
      waitingForRoom_(false),
      notifications_(0),
      recordsReceived_(0),
      recordsAccepted_(0)
{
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
    started_ = true;
    AssertWhenRoom();
    return oSUCCESS;
}

OStatus SpeakerDriver::OnStop(const OSystemEvent&)
{
    started_ = false;
    waitingForRoom_ = false;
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
    // offset wraps around past the record's size.
    const bool refused = data->numBlocks < 1 || info.dataType != odataSOUND_VECTOR ||
                         info.primitiveID != primitiveID_ || info.dataSize != pieceSize ||
                         uint64_t{info.dataOffset} + pieceSize > region->Size() || device_.IsFull();
    if (__builtin_expect(refused, 0)) {
        Refuse(region);
        return;
    }
    // Asked only for a piece the queue takes: the controller moves on to the next command's
    // pieces as it answers.
    const int64_t command = attribution_ != nullptr ? attribution_->CommandOfNextPiece() : -1;
    const SoundPiece piece = {info.format,
                              info.channels,
                              info.samplingRate,
                              info.bitsPerSample,
                              reinterpret_cast<const uint8_t*>(data) + info.dataOffset,
                              pieceSize,
                              data->handoffWord,
                              region->MemID(),
                              0,
                              command};
    if (device_.QueuePiece(piece) != oSUCCESS) {
        Refuse(region);
        return;
    }
    ++recordsAccepted_;
}

void SpeakerDriver::Notify(void* message)
{
    ++notifications_;
    ONotifyEvent event;
    observer_.NotifyHandler(message, &event);
    const int records = event.NumberOfRecords();
    recordsReceived_ += records;
    for (int i = 0; i < records; ++i) Accept(event.RCData(i));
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

void SpeakerDriver::Tick(void* message)
{
    const OTimerMessage* tick = MessageAs<OTimerMessage>(message, oMSG_TIMER);
    if (tick == nullptr || tick->timerID != timerID_) {
        return;  // not the running piece clock (a tick still queued when it was stopped)
    }
    device_.PlayPiece();
    if (device_.QueuedPieces() == 0) {
        runtime_.StopTimer(timerID_);
        timerID_ = -1;
    }
    if (waitingForRoom_) AssertWhenRoom();
}

void SpeakerDriver::Refuse(const RCRegion* region) const
{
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

void SpeakerDriver::AssertWhenRoom()
{
    const bool room = device_.QueuedPieces() < settings_.queueLength;
    waitingForRoom_ = started_ & !room;
    if (started_ & room) observer_.AnnounceReady();
}

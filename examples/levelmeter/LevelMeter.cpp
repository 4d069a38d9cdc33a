// A speaker-side object: it takes the sound agent's pieces in place of the host speaker and logs
// the peak level of each, as a level meter beside the robot's speaker would.
//
// Its observer asserts ready at start and again after each notify, which hands the pieces back
// to the agent and asks for the next: the agent sends a piece for every ready, so the meter gets
// them as fast as it asserts. The platform gives an object no timer; what paces a real speaker
// is that it asserts ready only once it has played what it holds.
#include <stdint.h>
#include <string.h>

#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSoundVectorData.h"
#include "platform/ObjectDeclaration.h"
#include "platform/SystemLog.h"

namespace {

enum MeterSelector : int32_t {
    SELECTOR_SPEAKER_CONNECT = 4,  // connect entry of the Speaker observer
    SELECTOR_SPEAKER_NOTIFY = 5,   // pieces from the agent
};

// The largest magnitude among the samples of one piece: signed 8-bit or 16-bit little-endian, the
// forms the agent sends (8-bit sound is made signed on its way to the speaker).
int32_t Peak(const uint8_t* data, uint32_t size, uint16_t bitsPerSample)
{
    int32_t peak = 0;
    if (bitsPerSample == 16) {
        for (uint32_t i = 0; i + 1 < size; i += 2) {
            const int32_t sample = static_cast<int16_t>(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
            peak = sample < 0 ? (-sample > peak ? -sample : peak) : (sample > peak ? sample : peak);
        }
    } else {
        for (uint32_t i = 0; i < size; ++i) {
            const int32_t sample = static_cast<int8_t>(data[i]);
            peak = sample < 0 ? (-sample > peak ? -sample : peak) : (sample > peak ? sample : peak);
        }
    }
    return peak;
}

class LevelMeter : public OObject {
public:
    OStatus OnInit(const OSystemEvent&) override;
    OStatus OnStart(const OSystemEvent&) override
    {
        speaker.AnnounceReady();  // the first pieces may come
        return oSUCCESS;
    }
    OStatus OnStop(const OSystemEvent&) override
    {
        speaker.RetractReady();
        return oSUCCESS;
    }
    OStatus OnDestroy(const OSystemEvent&) override
    {
        SystemLog(SYSTEMLOG_ERROR, "LevelMeter : %d pieces, the loudest at %d of %d", pieces, loudest, loudestOf);
        return oSUCCESS;
    }

    void SpeakerConnect(void* message) { speaker.ConnectHandler(message, nullptr); }
    void SpeakerNotify(void* message);

private:
    // Logs one piece; false when the record is not one a speaker can read.
    bool Measure(const OSoundVectorData* record, uint32_t recordSize);

    OObserver speaker;
    int pieces = 0;
    int32_t loudest = 0;
    int32_t loudestOf = 1;
};

LevelMeter self;

constexpr OEntryPair METER_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_SPEAKER_CONNECT, ObjectEntry<self, &LevelMeter::SpeakerConnect>},
    {SELECTOR_SPEAKER_NOTIFY, ObjectEntry<self, &LevelMeter::SpeakerNotify>},
};

constexpr ObjectService METER_SERVICES[] = {
    {"LevelMeter.Speaker.OSoundVectorData.O", SELECTOR_SPEAKER_CONNECT},
};

OStatus LevelMeter::OnInit(const OSystemEvent&)
{
    speaker.SetNotify(OServiceEntry{GetOID(), SELECTOR_SPEAKER_NOTIFY});
    return RegisterServices(*this, METER_SERVICES);
}

void LevelMeter::SpeakerNotify(void* message)
{
    ONotifyEvent event;
    speaker.NotifyHandler(message, &event);
    for (int i = 0; i < event.NumberOfRecords(); ++i) {
        const RCRegion* region = event.RCData(i);
        if (region == nullptr || !Measure(reinterpret_cast<const OSoundVectorData*>(region->Base()), region->Size())) {
            SystemLog(SYSTEMLOG_ERROR, "LevelMeter : record %d of a notify is no sound piece; skipped", i);
        }
    }
    // Hands the pieces back and asks for more. Forgotten, the agent's four buffers stay taken
    // and the sound stops after its first pieces.
    speaker.AnnounceReady();
}

bool LevelMeter::Measure(const OSoundVectorData* record, uint32_t recordSize)
{
    // Every field is checked against the record's size before the sound bytes are read.
    if (record == nullptr || recordSize < SoundVectorDataSize(1, 0) || record->numBlocks < 1 ||
        record->info[0].dataType != odataSOUND_VECTOR) {
        return false;
    }
    const OSoundInfo& info = record->info[0];
    if (info.dataOffset > recordSize || info.dataSize > recordSize - info.dataOffset ||
        (info.bitsPerSample != 8 && info.bitsPerSample != 16)) {
        return false;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(record) + info.dataOffset;
    const int32_t full = info.bitsPerSample == 16 ? 32767 : 127;
    const int32_t peak = Peak(data, info.dataSize, info.bitsPerSample);
    SystemLog(SYSTEMLOG_ERROR, "LevelMeter : piece %d, %u Hz %u-bit, peak %d of %d", pieces, info.samplingRate,
              info.bitsPerSample, peak, full);
    ++pieces;
    if (static_cast<int64_t>(peak) * loudestOf > static_cast<int64_t>(loudest) * full) {
        loudest = peak;
        loudestOf = full;
    }
    return true;
}

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"levelmeter"}, self, METER_ENTRIES, METER_SERVICES);

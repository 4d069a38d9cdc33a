// An object of the tests' own on the speaker side that makes a mistake only free-running entries
// show: it hands each piece back to the agent and reads it afterwards. In lock-step the agent
// cannot run before the entry has ended, so the piece is still the same; running free, the agent
// may fill that buffer with the next piece meanwhile. It counts the pieces it saw change.
//
// Built with LATE_READER_ENDS_EARLY it also hands itself back first thing in each notify and asks
// the platform something after lingering, when running free the agent's next piece is on its
// way to it already: its next message comes while it waits for an answer.
#include <stdint.h>
#include <time.h>

#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OPENR.h"
#include "platform/OSoundVectorData.h"
#include "platform/ObjectDeclaration.h"
#include "platform/SystemLog.h"

namespace {

enum LateReaderSelector : int32_t {
    SELECTOR_SPEAKER_CONNECT = 4,
    SELECTOR_SPEAKER_NOTIFY = 5,
};

const int PIECES_HELD_MAX = 4;  // the agent's buffers
// How long it dawdles after the hand-back: long beside what the agent takes for a piece.
const long LINGER_NANOSECONDS = 3 * 1000 * 1000;

uint32_t Checksum(const uint8_t* bytes, uint32_t size)
{
    uint32_t sum = 2166136261u;
    for (uint32_t i = 0; i < size; ++i) sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

class LateReader : public OObject {
public:
    OStatus OnInit(const OSystemEvent&) override;
    OStatus OnStart(const OSystemEvent&) override
    {
        speaker.AnnounceReady();
        return oSUCCESS;
    }
    OStatus OnStop(const OSystemEvent&) override
    {
        speaker.RetractReady();
        return oSUCCESS;
    }
    OStatus OnDestroy(const OSystemEvent&) override
    {
        SystemLog(SYSTEMLOG_ERROR, "LateReader : %d of %d pieces changed after they were handed back", changed, pieces);
        return oSUCCESS;
    }
    void SpeakerConnect(void* message) { speaker.ConnectHandler(message, nullptr); }
    void SpeakerNotify(void* message);

private:
    OObserver speaker;
    int pieces = 0;
    int changed = 0;
};

LateReader self;

void LateReader::SpeakerNotify(void* message)
{
    ONotifyEvent event;
    speaker.NotifyHandler(message, &event);
#if defined(LATE_READER_ENDS_EARLY)
    EndMethod();
#endif
    const uint8_t* kept[PIECES_HELD_MAX] = {};
    uint32_t sizes[PIECES_HELD_MAX] = {};
    uint32_t sums[PIECES_HELD_MAX] = {};
    int count = 0;
    for (int i = 0; i < event.NumberOfRecords() && count < PIECES_HELD_MAX; ++i) {
        const RCRegion* region = event.RCData(i);
        if (region == nullptr) continue;
        kept[count] = reinterpret_cast<const uint8_t*>(region->Base());
        sizes[count] = static_cast<uint32_t>(region->Size());
        sums[count] = Checksum(kept[count], sizes[count]);
        ++count;
    }
    // The mistake: the pieces go back, and are read again after.
    speaker.AnnounceReady();
    const timespec linger = {0, LINGER_NANOSECONDS};
    nanosleep(&linger, nullptr);
#if defined(LATE_READER_ENDS_EARLY)
    char design[ROBOT_DESIGN_NAME_SIZE];
    OPENR::GetRobotDesign(design);
#endif
    for (int i = 0; i < count; ++i) {
        ++pieces;
        if (Checksum(kept[i], sizes[i]) != sums[i]) ++changed;
    }
}

constexpr OEntryPair LATE_READER_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_SPEAKER_CONNECT, ObjectEntry<self, &LateReader::SpeakerConnect>},
    {SELECTOR_SPEAKER_NOTIFY, ObjectEntry<self, &LateReader::SpeakerNotify>},
};

constexpr ObjectService LATE_READER_SERVICES[] = {
    {"LateReader.Speaker.OSoundVectorData.O", SELECTOR_SPEAKER_CONNECT},
};

OStatus LateReader::OnInit(const OSystemEvent&)
{
    speaker.SetNotify(OServiceEntry{GetOID(), SELECTOR_SPEAKER_NOTIFY});
    return RegisterServices(*this, LATE_READER_SERVICES);
}

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"latereader"}, self, LATE_READER_ENTRIES, LATE_READER_SERVICES);

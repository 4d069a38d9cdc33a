// An object of the tests' own that sends pieces of sound to the host speaker from two records of
// its own, for the tests of guarded records. WRITES picks when it writes into a record:
//   FREE_RECORDS  only into one no receiver holds any more, as the agent does: the well-behaved one
//   HELD_RECORD   also into the record it has just sent, while the speaker still holds it
#include <stdint.h>
#include <string.h>

#include "platform/OObject.h"
#include "platform/OPENR.h"
#include "platform/OSubject.h"
#include "platform/ObjectDeclaration.h"
#include "platform/RCRegion.h"

#define FREE_RECORDS 1
#define HELD_RECORD 2

namespace {

enum PieceWriterSelector : int32_t {
    SELECTOR_SPEAKER_CONTROL = 4,
    SELECTOR_SPEAKER_READY = 5,
};

const int RECORDS = 2;
const uint32_t PIECE_BYTES = 1024;  // 32 ms of 16000 Hz 16-bit sound
const int PIECES = 8;

class PieceWriter : public OObject {
public:
    OStatus OnInit(const OSystemEvent&) override;
    void SpeakerControl(void* message) { speaker.ControlHandler(message, nullptr); }
    void SpeakerReady(void* message);

private:
    // Fills a record no receiver holds and sends it; false when every record is held.
    bool SendPiece();

    OSubject speaker;
    RCRegion* records[RECORDS] = {};
    int sent = 0;
};

PieceWriter self;

constexpr OEntryPair PIECE_WRITER_ENTRIES[] = {
    {oSYSTEM_EVENT_INIT, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_START, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_STOP, ObjectLifecycleEntry<self>},
    {oSYSTEM_EVENT_DESTROY, ObjectLifecycleEntry<self>},
    {SELECTOR_SPEAKER_CONTROL, ObjectEntry<self, &PieceWriter::SpeakerControl>},
    {SELECTOR_SPEAKER_READY, ObjectEntry<self, &PieceWriter::SpeakerReady>},
};

constexpr ObjectService PIECE_WRITER_SERVICES[] = {
    {"PieceWriter.Speaker.OSoundVectorData.S", SELECTOR_SPEAKER_CONTROL},
};

OStatus PieceWriter::OnInit(const OSystemEvent&)
{
    OPrimitiveID speakerID = oINVALID_PRIMITIVE_ID;
    OPENR::OpenPrimitive(SPEAKER_LOCATOR_ERS7, &speakerID);
    const uint32_t soundType = SPEAKER_SOUND_TYPE_16K_16BIT;
    OPENR::ControlPrimitive(speakerID, SPEAKER_SET_SOUND_TYPE, &soundType, sizeof soundType, nullptr, 0);
    for (RCRegion*& region : records) {
        MemoryRegionID memID;
        OSoundVectorData* record;
        if (OPENR::NewSoundVectorData(1, PIECE_BYTES, &memID, &record) != oSUCCESS) return oFAIL;
        record->numBlocks = 1;
        record->info[0].dataType = odataSOUND_VECTOR;
        record->info[0].primitiveID = speakerID;
        record->info[0].dataSize = PIECE_BYTES;
        record->info[0].format = 1;  // PCM
        record->info[0].channels = 1;
        record->info[0].samplingRate = SPEAKER_FORMAT_16K_16BIT.samplingRate;
        record->info[0].bitsPerSample = SPEAKER_FORMAT_16K_16BIT.bitsPerSample;
        region = new RCRegion(record->memID, record->offset, record, record->totalSize);
    }
    speaker.SetReadyEntry(OServiceEntry{GetOID(), SELECTOR_SPEAKER_READY});
    return RegisterServices(*this, PIECE_WRITER_SERVICES);
}

void PieceWriter::SpeakerReady(void* message)
{
    speaker.ReadyHandler(message);
    if (!OReadyEvent(0, message).IsAssert() || sent >= PIECES) return;
    while (sent < PIECES && SendPiece()) {}
    speaker.FlushToObservers();
}

bool PieceWriter::SendPiece()
{
    for (RCRegion* region : records) {
        if (region->NumberOfReference() != 1) continue;
        OSoundVectorData* record = reinterpret_cast<OSoundVectorData*>(region->Base());
        memset(record->Data(0), sent * 16, PIECE_BYTES);
        speaker.SetData(region);
        speaker.FlushToObservers();
        ++sent;
#if WRITES == HELD_RECORD
        // The speaker holds it until it has played it: this write changes what it plays.
        *reinterpret_cast<volatile uint8_t*>(record->Data(0)) = 0x7f;
#endif
        return true;
    }
    return false;
}

}  // namespace

OBJECT_IMAGE(ObjectIdentity{"PieceWriter"}, self, PIECE_WRITER_ENTRIES, PIECE_WRITER_SERVICES);

// Tests of the speaker driver's record checks: a record the speaker can play is queued whole,
// and each kind of record it cannot play is refused with its reason in the log and handed back.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <string>

#include "host/objects/SpeakerDriver.h"
#include "platform/OSoundVectorData.h"
#include "tests/platform/TestObjects.h"

namespace {

const OPrimitiveID SPEAKER_ID = 7;
const char* const SENDER_SERVICE = "A.Sound.OSoundVectorData.S";
const uint32_t PIECE_16BIT = SPEAKER_FORMAT_16K_16BIT.pieceSize;
const uint32_t PIECE_8BIT = SPEAKER_FORMAT_8K_8BIT.pieceSize;

// One record as the agent makes it, changed by a case before it is sent.
struct Record {
    uint32_t size;  // bytes of the region
    uint32_t numBlocks;
    uint32_t dataType;
    OPrimitiveID primitiveID;
    uint32_t dataOffset;
    uint32_t dataSize;
};

Record AgentRecord(uint32_t pieceSize)
{
    return Record{SoundVectorDataSize(1, pieceSize), 1,        odataSOUND_VECTOR, SPEAKER_ID,
                  SoundVectorDataSize(1, 0),         pieceSize};
}

struct RecordCase {
    const char* name;
    uint32_t soundType;
    std::function<void(Record&)> change;
    const char* reason;  // null: the record is played
    bool queueFull = false;
};
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

// The driver on a test world's core, started, with object A's subject connected to it.
class SpeakerDriverRecords : public testing::TestWithParam<RecordCase> {
protected:
    SpeakerDriverRecords() : driver(world.platform, SPEAKER_ID, SpeakerDriverSettings()) {}

    void SetUp() override
    {
        OID oid = oINVALID_OID;
        ASSERT_EQ(world.platform.AddHostObject(SPEAKER_DRIVER_NAME, driver, SpeakerDriver::EntryTable(), &oid),
                  oSUCCESS);
        SendSystemEvent(oid, oSYSTEM_EVENT_INIT);
        // A second service of A's subject, for the records the speaker takes.
        world.platform.Runtime().RunAs(world.a.GetOID(), [&] {
            world.a.RegisterServiceEntry(OServiceEntry{world.a.GetOID(), TEST_CONTROL}, SENDER_SERVICE);
        });
        ASSERT_EQ(world.platform.Services().Connect(SENDER_SERVICE, SPEAKER_DRIVER_SERVICE), oSUCCESS);
        world.platform.Runtime().RunUntilIdle();
        SendSystemEvent(oid, oSYSTEM_EVENT_START);
    }

    void SendSystemEvent(OID oid, int32_t event)
    {
        OStatus answer = oFAIL;
        ASSERT_EQ(world.platform.Services().SendSystemEvent(oid, event, &answer), oSUCCESS);
        ASSERT_EQ(answer, oSUCCESS);
        world.platform.Runtime().RunUntilIdle();
    }

    void SetSoundType(uint32_t soundType)
    {
        ASSERT_EQ(Speaker().Control(SPEAKER_SET_SOUND_TYPE, &soundType, sizeof soundType, nullptr, 0), oSUCCESS);
    }

    // Sends `record` from A, its sound bytes counting up from `first`; the region, which the
    // caller holds once.
    RCRegion* Send(const Record& record, uint8_t first)
    {
        MemoryRegionID memID = 0;
        uint8_t* base = static_cast<uint8_t*>(world.NewMemory(record.size, &memID));
        if (base == nullptr) return nullptr;
        memset(base, 0, record.size);
        OSoundVectorData* data = reinterpret_cast<OSoundVectorData*>(base);
        if (record.size >= SoundVectorDataSize(1, 0)) {
            data->numBlocks = record.numBlocks;
            data->info[0].dataType = record.dataType;
            data->info[0].primitiveID = record.primitiveID;
            data->info[0].dataOffset = record.dataOffset;
            data->info[0].dataSize = record.dataSize;
            for (uint32_t i = SoundVectorDataSize(1, 0); i < record.size; ++i) {
                base[i] = static_cast<uint8_t>(first + i - SoundVectorDataSize(1, 0));
            }
        }
        RCRegion* region = new RCRegion(memID, 0, base, record.size);
        EXPECT_EQ(world.Queue(world.a, region), oSUCCESS);
        EXPECT_EQ(world.Flush(world.a), oSUCCESS);
        return region;
    }

    SpeakerDevice& Speaker() { return world.platform.Speaker(); }

    TestWorld world;
    SpeakerDriver driver;
};

// The last piece the speaker played.
class LastPiece : public SoundRecorder {
public:
    void Played(const SoundPiece& piece, bool, uint32_t) override { bytes.assign(piece.data, piece.data + piece.size); }
    std::vector<uint8_t> bytes;
};

TEST_P(SpeakerDriverRecords, PlayableRecordQueuedOthersRefusedWithTheirReason)
{
    const RecordCase& c = GetParam();
    SetSoundType(c.soundType);
    const uint32_t pieceSize = Speaker().PieceSize();
    if (c.queueFull) {
        const uint8_t silence[PIECE_16BIT] = {};
        while (!Speaker().IsFull()) {
            const SoundPiece piece = {1, 1, 16000, 16, silence, pieceSize, 0, 0, 0, -1};
            ASSERT_EQ(Speaker().QueuePiece(piece), oSUCCESS);
        }
    }
    LastPiece played;
    world.platform.Events().Subscribe(played);
    Record record = AgentRecord(pieceSize);
    c.change(record);

    RCRegion* region = Send(record, 3);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(driver.RecordsAccepted(), c.reason == nullptr ? 1 : 0);
    EXPECT_EQ(driver.RecordsRefused(), c.reason == nullptr ? 0 : 1);
    // The sender writes its buffer again once it has it back: the speaker plays its own copy.
    if (record.size > record.dataOffset) region->Base()[record.dataOffset] = 0xff;
    world.platform.Runtime().RunFor((SPEAKER_QUEUE_CAPACITY + 1) * SPEAKER_PIECE_PERIOD);
    world.platform.Events().Unsubscribe(played);
    EXPECT_EQ(region->NumberOfReference(), 1) << "the driver kept the buffer";
    EXPECT_FALSE(driver.IsPlaying());

    if (c.reason == nullptr) {
        std::vector<uint8_t> expected(pieceSize);
        for (uint32_t i = 0; i < pieceSize; ++i)
            expected[i] = static_cast<uint8_t>(3 + record.dataOffset - SoundVectorDataSize(1, 0) + i);
        EXPECT_EQ(played.bytes, expected);
        EXPECT_EQ(world.LogTexts(), std::vector<std::string>{});
    } else {
        const bool hasBlock = record.size >= SoundVectorDataSize(1, 0);
        const std::string line = std::string(SPEAKER_DRIVER_NAME) + " : sound record refused: " + c.reason +
                                 " (record " + std::to_string(record.size) + " bytes, data size " +
                                 std::to_string(hasBlock ? record.dataSize : 0) + ", sound type " +
                                 std::to_string(c.soundType) + ")";
        EXPECT_EQ(world.LogTexts(), std::vector<std::string>{line});
    }
    region->RemoveReference();
}

const uint32_t TYPE_16BIT = SPEAKER_SOUND_TYPE_16K_16BIT;
const uint32_t TYPE_OTHER = SPEAKER_SOUND_TYPE_OTHER;

INSTANTIATE_TEST_SUITE_P(
    Checks, SpeakerDriverRecords,
    testing::Values(RecordCase{"Sixteen", TYPE_16BIT, [](Record&) {}, nullptr},
                    RecordCase{"Eight", TYPE_OTHER, [](Record&) {}, nullptr},
                    RecordCase{"DataEndsAtTheRecordsEnd", TYPE_16BIT,
                               [](Record& r) { r.dataOffset = r.size - r.dataSize; }, nullptr},
                    RecordCase{"MoreBlocksThanOne", TYPE_16BIT, [](Record& r) { r.numBlocks = 2; }, nullptr},
                    RecordCase{"TooShort", TYPE_16BIT, [](Record& r) { r.size = SoundVectorDataSize(1, 0) - 1; },
                               "record too short for a sound block"},
                    RecordCase{"NoBlock", TYPE_16BIT, [](Record& r) { r.numBlocks = 0; }, "no sound block in use"},
                    RecordCase{"NotSound", TYPE_16BIT, [](Record& r) { r.dataType = odataSOUND_VECTOR + 1; },
                               "not sound vector data"},
                    RecordCase{"OtherPrimitive", TYPE_16BIT, [](Record& r) { r.primitiveID = SPEAKER_ID + 1; },
                               "meant for another primitive"},
                    RecordCase{"DataPastTheEnd", TYPE_16BIT, [](Record& r) { r.dataOffset += 1; },
                               "sound data outside the record"},
                    RecordCase{"OffsetPastTheEnd", TYPE_16BIT, [](Record& r) { r.dataOffset = r.size + 1; },
                               "sound data outside the record"},
                    // An offset whose sum with the size wraps around to within the record.
                    RecordCase{"OffsetWraps", TYPE_16BIT, [](Record& r) { r.dataOffset = UINT32_MAX - r.dataSize + 2; },
                               "sound data outside the record"},
                    RecordCase{"EightBitPieceForSixteen", TYPE_16BIT, [](Record& r) { r.dataSize = PIECE_8BIT; },
                               "data size does not match the sound type"},
                    RecordCase{"SixteenBitPieceForEight", TYPE_OTHER,
                               [](Record& r) {
                                   r.size = SoundVectorDataSize(1, PIECE_16BIT);
                                   r.dataSize = PIECE_16BIT;
                               },
                               "data size does not match the sound type"},
                    RecordCase{"QueueFull", TYPE_16BIT, [](Record&) {}, "device queue full", true}));

}  // namespace

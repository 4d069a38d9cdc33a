// Tests of the speaker driver: a record the speaker can play is queued whole, and each kind of
// record it cannot play is refused with its reason in the log and handed back; the driver asserts
// ready again once the piece clock has played its queue below the queue length.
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

// The driver on a test world's core, started by Start, with object A's subject connected to it.
class DriverWorld {
protected:
    explicit DriverWorld(const SpeakerDriverSettings& settings) : driver(world.platform, SPEAKER_ID, settings) {}

    void Start()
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
        RCRegion* region = NewRecord(record, first);
        if (region == nullptr) return nullptr;
        EXPECT_EQ(world.Queue(world.a, region), oSUCCESS);
        EXPECT_EQ(world.Flush(world.a), oSUCCESS);
        return region;
    }

    // The region of `record`, not sent; null when there is no memory for it.
    RCRegion* NewRecord(const Record& record, uint8_t first)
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
        return new RCRegion(memID, 0, base, record.size);
    }

    // Sends `count` playable 16-bit records from A in one notify.
    std::vector<RCRegion*> SendPlayable(int count)
    {
        SetSoundType(SPEAKER_SOUND_TYPE_16K_16BIT);
        std::vector<RCRegion*> sent;
        for (int i = 0; i < count; ++i) {
            sent.push_back(NewRecord(AgentRecord(PIECE_16BIT), 0));
            EXPECT_EQ(world.Queue(world.a, sent.back()), oSUCCESS);
        }
        EXPECT_EQ(world.Flush(world.a), oSUCCESS);
        return sent;
    }

    // With no record held past a ready message, the driver's assert is what hands them back.
    static bool HandedBack(const std::vector<RCRegion*>& sent)
    {
        for (RCRegion* region : sent)
            if (region->NumberOfReference() != 1) return false;
        return true;
    }

    SpeakerDevice& Speaker() { return world.platform.Speaker(); }

    TestWorld world;
    SpeakerDriver driver;
};

class SpeakerDriverRecords : public testing::TestWithParam<RecordCase>, protected DriverWorld {
protected:
    SpeakerDriverRecords() : DriverWorld(SpeakerDriverSettings()) {}
    void SetUp() override { Start(); }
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

struct AssertCase {
    const char* name;
    int queueLength;
    int records;  // sent in one notify
};
void PrintTo(const AssertCase& c, std::ostream* out) { *out << c.name; }

class SpeakerDriverAsserts : public testing::TestWithParam<AssertCase>, protected DriverWorld {
protected:
    SpeakerDriverAsserts() : DriverWorld(SpeakerDriverSettings{GetParam().queueLength, 0}) {}
    void SetUp() override { Start(); }
};

class SpeakerDriverStops : public testing::Test, protected DriverWorld {
protected:
    SpeakerDriverStops() : DriverWorld(SpeakerDriverSettings()) {}
    void SetUp() override { Start(); }
};

TEST_P(SpeakerDriverAsserts, ReadyAgainOnceTheQueueIsShorterThanItsLength)
{
    const AssertCase& c = GetParam();
    const std::vector<RCRegion*> sent = SendPlayable(c.records);
    ASSERT_EQ(driver.RecordsAccepted(), c.records);
    // A queue shorter than its length has room at once; otherwise each tick plays one piece.
    const int ticksToAssert = c.records < c.queueLength ? 0 : c.records - c.queueLength + 1;
    for (int tick = 0; tick <= c.records; ++tick) {
        EXPECT_EQ(HandedBack(sent), tick >= ticksToAssert) << "after " << tick << " ticks";
        world.platform.Runtime().RunFor(SPEAKER_PIECE_PERIOD);
    }
    EXPECT_FALSE(driver.IsPlaying());
    EXPECT_EQ(world.LogTexts(), std::vector<std::string>{});
    for (RCRegion* region : sent) region->RemoveReference();
}

INSTANTIATE_TEST_SUITE_P(Lengths, SpeakerDriverAsserts,
                         testing::Values(AssertCase{"OneOfOne", 1, 1}, AssertCase{"OneOfTwo", 2, 1},
                                         AssertCase{"TwoOfTwo", 2, 2}, AssertCase{"FiveOfTwo", 2, 5},
                                         AssertCase{"ThreeOfFour", 4, 3}, AssertCase{"SixOfFour", 4, 6}));

// A driver stopped while its queue plays out hands everything back at the stop and asserts no
// more, however short the ticks make its queue; started again, it asserts at once.
TEST_F(SpeakerDriverStops, StoppedDriverAssertsOnlyWhenStartedAgain)
{
    const std::vector<RCRegion*> sent = SendPlayable(3);
    SendSystemEvent(driver.GetOID(), oSYSTEM_EVENT_STOP);
    EXPECT_TRUE(HandedBack(sent));
    EXPECT_EQ(world.lastReady.kind, oREADY_DEASSERT);
    world.platform.Runtime().RunFor(4 * SPEAKER_PIECE_PERIOD);
    EXPECT_FALSE(driver.IsPlaying());
    EXPECT_EQ(world.lastReady.kind, oREADY_DEASSERT) << "a tick asserted for a stopped driver";
    SendSystemEvent(driver.GetOID(), oSYSTEM_EVENT_START);
    EXPECT_EQ(world.lastReady.kind, oREADY_ASSERT);
    for (RCRegion* region : sent) region->RemoveReference();
}

}  // namespace

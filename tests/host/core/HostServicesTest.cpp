// Tests of the host's system services as objects reach them through OPENR: shared memory and
// sound vector records, primitives by locator, the robot's settings, and the system log.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/os/HostPlatform.h"
#include "host/os/StderrLogSink.h"
#include "platform/OPENR.h"
#include "platform/SystemLog.h"

namespace {

class HostServices : public ::testing::Test {
protected:
    explicit HostServices(const HostSettings& settings = HostSettings()) : platform(settings, sink)
    {
        BindSystemCalls(&platform.CallTable());
    }

    CaptureLogSink sink;
    HostPlatform platform;
};

// What the call table's Send queued for the receiver, as its entry saw it.
struct Received {
    uint32_t size;
    OID sender;
    uint8_t last;  // the message's last byte
    bool operator==(const Received& other) const
    {
        return size == other.size && sender == other.sender && last == other.last;
    }
};
std::vector<Received> received;
MessageRuntime* receivingRuntime = nullptr;

void Receive(void* message)
{
    const OMessageHeader* header = static_cast<const OMessageHeader*>(message);
    received.push_back({header->size, header->sender, static_cast<const uint8_t*>(message)[header->size - 1]});
    receivingRuntime->EndMethod();
}

enum SendTarget { RECEIVER, THE_PLATFORM, NO_OBJECT };

struct SendCase {
    const char* what;
    SendTarget target;
    uint32_t size;
    bool noMessage;
    OStatus status;
};
void PrintTo(const SendCase& c, std::ostream* out) { *out << c.what; }

// Sends of every kind through the call table, each twice with a delivery in between, so that
// the second takes a slot given back: the common short send and each that leaves it.
class CallTableSend : public HostServices, public ::testing::WithParamInterface<SendCase> {};

TEST_P(CallTableSend, QueuesWholeOrRefusesAndSaysWhy)
{
    const SendCase& c = GetParam();
    MessageRuntime& runtime = platform.Runtime();
    const OID oid = runtime.AddObject("receiver");
    const OEntryPair table[] = {{1, Receive}};
    ASSERT_EQ(runtime.PublishEntryTable(oid, table, 1), oSUCCESS);
    receivingRuntime = &runtime;
    received.clear();
    uint8_t message[oMAX_MESSAGE_SIZE + 1] = {};
    *reinterpret_cast<OMessageHeader*>(message) = OMessageHeader{100, 0, 77, 0};
    message[c.size > 0 ? c.size - 1 : 0] = 0xa5;
    const OServiceEntry target{c.target == RECEIVER ? oid : c.target == THE_PLATFORM ? oSYSTEM_OID : oid + 5, 1};
    const SystemCallTable& calls = platform.CallTable();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls.Send(calls.context, target, c.noMessage ? nullptr : message, c.size), c.status);
        runtime.RunUntilIdle();
    }
    if (c.status == oSUCCESS) {
        const Received whole{c.size, oSYSTEM_OID, 0xa5};
        EXPECT_EQ(received, (std::vector<Received>{whole, whole}));
        EXPECT_TRUE(sink.Lines().empty());
    } else {
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(sink.Lines().size(), 2u);
    }
    receivingRuntime = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Sends, CallTableSend,
                         ::testing::Values(SendCase{"HeaderOnly", RECEIVER, sizeof(OMessageHeader), false, oSUCCESS},
                                           SendCase{"LongestShort", RECEIVER, 64, false, oSUCCESS},
                                           SendCase{"JustLong", RECEIVER, 65, false, oSUCCESS},
                                           SendCase{"Longest", RECEIVER, oMAX_MESSAGE_SIZE, false, oSUCCESS},
                                           SendCase{"ShorterThanAHeader", RECEIVER, sizeof(OMessageHeader) - 1, false,
                                                    oPARAM_ERROR},
                                           SendCase{"TooLong", RECEIVER, oMAX_MESSAGE_SIZE + 1, false, oPARAM_ERROR},
                                           SendCase{"NoMessage", RECEIVER, 32, true, oPARAM_ERROR},
                                           SendCase{"ToThePlatform", THE_PLATFORM, 32, false, oNOT_FOUND},
                                           SendCase{"ToNoObject", NO_OBJECT, 32, false, oNOT_FOUND}),
                         [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.what); });

TEST_F(HostServices, SoundVectorDataIsLaidOutForTheSpeaker)
{
    MemoryRegionID memID = 0;
    OSoundVectorData* record = nullptr;
    ASSERT_EQ(OPENR::NewSoundVectorData(2, 1024, &memID, &record), oSUCCESS);
    ASSERT_NE(record, nullptr);
    const uint32_t infoEnd = 0xc0 + 2 * 64;
    const uint32_t* words = reinterpret_cast<const uint32_t*>(record);
    EXPECT_GT(memID, 0);
    EXPECT_EQ(words[0], static_cast<uint32_t>(memID));
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], infoEnd + 2 * 1024);
    EXPECT_EQ(record->numBlocks, 0u);  // the sender writes it
    EXPECT_EQ(record->handoffWord, -1);
    const OSoundInfo* info = record->info;
    EXPECT_EQ(info[0].dataOffset, infoEnd);
    EXPECT_EQ(info[0].maxDataSize, 1024u);
    EXPECT_EQ(info[1].dataOffset, infoEnd + 1024);
    EXPECT_EQ(info[1].maxDataSize, 1024u);
    EXPECT_EQ(record->Data(1), reinterpret_cast<uint8_t*>(record) + infoEnd + 1024);

    // Another object maps it by ID, within its bounds only.
    SharedMemoryStore& memory = platform.SharedMemory();
    void* address = nullptr;
    EXPECT_EQ(memory.MapSharedMemory(memID, 0xc0, 64, &address), oSUCCESS);
    EXPECT_EQ(address, &record->info[0]);
    EXPECT_EQ(memory.MapSharedMemory(memID, words[3], 0, &address), oSUCCESS);
    EXPECT_EQ(memory.MapSharedMemory(memID, words[3], 1, &address), oPARAM_ERROR);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(memory.MapSharedMemory(memID, 1, UINT32_MAX, &address), oPARAM_ERROR);

    // A region given back no longer maps, and its block goes to the next region of its size.
    const int blocks = memory.BlocksAllocated();
    EXPECT_EQ(memory.DeleteSharedMemory(memID), oSUCCESS);
    EXPECT_EQ(memory.MapSharedMemory(memID, 0, 4, &address), oNOT_FOUND);
    EXPECT_EQ(memory.DeleteSharedMemory(memID), oNOT_FOUND);
    MemoryRegionID again = 0;
    ASSERT_EQ(OPENR::NewSoundVectorData(2, 1024, &again, &record), oSUCCESS);
    EXPECT_NE(again, memID);
    EXPECT_EQ(memory.BlocksAllocated(), blocks);
}

TEST_F(HostServices, RefusedSoundVectorDataLeavesNoRecord)
{
    const struct {
        uint32_t blocks;
        uint32_t blockSize;
    } cases[] = {{0, 1024}, {1, SHARED_MEMORY_MAX_SIZE}, {UINT32_MAX, UINT32_MAX}};
    for (const auto& request : cases) {
        SCOPED_TRACE(request.blocks);
        MemoryRegionID memID = 99;
        OSoundVectorData* record = reinterpret_cast<OSoundVectorData*>(&memID);
        EXPECT_NE(OPENR::NewSoundVectorData(request.blocks, request.blockSize, &memID, &record), oSUCCESS);
        EXPECT_EQ(memID, 0);
        EXPECT_EQ(record, nullptr);
    }
    EXPECT_EQ(platform.SharedMemory().RegionsInUse(), 0);
}

// What an object made goes with it when it leaves the runtime, whoever still maps it; the
// regions of other objects and of the host stay.
TEST_F(HostServices, AnObjectsSharedMemoryGoesWhenTheObjectLeaves)
{
    MessageRuntime& runtime = platform.Runtime();
    SharedMemoryStore& memory = platform.SharedMemory();
    const OID leaving = runtime.AddObject("leaving");
    const OID staying = runtime.AddObject("staying");
    const SystemCallTable& calls = platform.CallTable();
    MemoryRegionID gone[2] = {};
    MemoryRegionID kept[2] = {};
    OSoundVectorData* record = nullptr;
    void* base = nullptr;
    runtime.RunAs(leaving, [&] {
        ASSERT_EQ(OPENR::NewSoundVectorData(1, 256, &gone[0], &record), oSUCCESS);
        ASSERT_EQ(calls.NewSharedMemory(calls.context, 16, &gone[1], &base), oSUCCESS);
    });
    runtime.RunAs(staying, [&] { ASSERT_EQ(OPENR::NewSoundVectorData(1, 256, &kept[0], &record), oSUCCESS); });
    ASSERT_EQ(memory.NewSharedMemory(16, &kept[1], &base), oSUCCESS);
    ASSERT_EQ(memory.RegionsInUse(), 4);

    ASSERT_EQ(runtime.RemoveObject(leaving), oSUCCESS);
    EXPECT_EQ(memory.RegionsInUse(), 2);
    for (MemoryRegionID memID : gone) EXPECT_EQ(memory.MapSharedMemory(memID, 0, 4, &base), oNOT_FOUND);
    for (MemoryRegionID memID : kept) EXPECT_EQ(memory.MapSharedMemory(memID, 0, 4, &base), oSUCCESS);
    // The object's own give-back of a region the platform took back already is harmless.
    EXPECT_EQ(memory.DeleteSharedMemory(gone[1]), oNOT_FOUND);
    EXPECT_EQ(memory.RegionsInUse(), 2);
}

TEST_F(HostServices, SpeakerRecordsEveryRequestWithItsParameter)
{
    OPrimitiveID unknown = 0;
    EXPECT_EQ(OPENR::OpenPrimitive(SPEAKER_LOCATOR_OTHER, &unknown), oNOT_FOUND);  // the design is "ERS-7"
    EXPECT_EQ(unknown, oINVALID_PRIMITIVE_ID);

    OPrimitiveID speaker = oINVALID_PRIMITIVE_ID;
    ASSERT_EQ(OPENR::OpenPrimitive(SPEAKER_LOCATOR_ERS7, &speaker), oSUCCESS);
    const uint32_t volume = 0x00010203;
    EXPECT_EQ(OPENR::ControlPrimitive(speaker, oprmreqSPEAKER_MUTE_ON, nullptr, 0, nullptr, 0), oSUCCESS);
    EXPECT_EQ(OPENR::ControlPrimitive(speaker, oprmreqSPEAKER_SET_VOLUME, &volume, sizeof volume, nullptr, 0),
              oSUCCESS);
    EXPECT_EQ(OPENR::ControlPrimitive(speaker + 1, oprmreqSPEAKER_MUTE_OFF, nullptr, 0, nullptr, 0), oNOT_FOUND);

    const std::vector<SpeakerRequest>& requests = platform.Speaker().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, oprmreqSPEAKER_MUTE_ON);
    EXPECT_EQ(requests[0].parameterSize, 0u);
    EXPECT_EQ(requests[1].request, oprmreqSPEAKER_SET_VOLUME);
    // The parameter as the caller's CPU holds the number.
    const std::vector<uint8_t> parameter = requests[1].Parameter();
    ASSERT_EQ(parameter.size(), sizeof volume);
    uint32_t passed = 0;
    memcpy(&passed, parameter.data(), sizeof passed);
    EXPECT_EQ(passed, volume);
    EXPECT_EQ(platform.Speaker().Volume(), volume);
}

// Regions made and given back one at a time, as a stream of messages does: a deleted region's ID
// maps no region made after it (an 11-bit generation on one reused slot came back at 2048).
TEST(SharedMemoryStore, StaleIDsStayUnmappedOverManyReuses)
{
    SharedMemoryStore memory;
    MemoryRegionID stale = 0;
    void* base = nullptr;
    ASSERT_EQ(memory.NewSharedMemory(16, &stale, &base), oSUCCESS);
    ASSERT_EQ(memory.DeleteSharedMemory(stale), oSUCCESS);
    for (int i = 0; i < 20000; ++i) {
        MemoryRegionID memID = 0;
        ASSERT_EQ(memory.NewSharedMemory(16, &memID, &base), oSUCCESS);
        ASSERT_NE(memID, stale) << "after " << i << " regions";
        ASSERT_EQ(memory.MapSharedMemory(stale, 0, 4, &base), oNOT_FOUND) << "after " << i << " regions";
        ASSERT_EQ(memory.DeleteSharedMemory(memID), oSUCCESS);
    }
    EXPECT_EQ(memory.RegionsInUse(), 0);
    EXPECT_EQ(memory.BlocksAllocated(), 1);
}

// A long session's requests: the log keeps the first SPEAKER_REQUEST_LOG_MAX, with the first
// bytes and the size of each parameter, and counts the rest.
TEST(SpeakerDevice, RecordsABoundedLog)
{
    SpeakerDevice speaker;
    const uint8_t oversized[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(speaker.Control(oprmreqSPEAKER_SET_VOLUME, oversized, sizeof oversized, nullptr, 0), oPARAM_ERROR);
    ASSERT_EQ(speaker.Requests().size(), 1u);
    EXPECT_EQ(speaker.Requests()[0].parameterSize, sizeof oversized);
    EXPECT_EQ(speaker.Requests()[0].Parameter(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(speaker.Requests()[0].status, oPARAM_ERROR);

    const SpeakerRequest* log = speaker.Requests().data();
    for (int i = 1; i < SPEAKER_REQUEST_LOG_MAX + 3; ++i) {
        const uint32_t volume = static_cast<uint32_t>(i);
        speaker.Control(oprmreqSPEAKER_SET_VOLUME, &volume, sizeof volume, nullptr, 0);
    }
    EXPECT_EQ(speaker.Requests().size(), static_cast<size_t>(SPEAKER_REQUEST_LOG_MAX));
    EXPECT_EQ(speaker.Requests().data(), log);  // reserved up front: never moved
    EXPECT_EQ(speaker.RequestsNotRecorded(), 3u);
    EXPECT_EQ(speaker.Volume(), static_cast<uint32_t>(SPEAKER_REQUEST_LOG_MAX + 2));  // still obeyed
}

// Every piece comes out in the order it went in, whole and with its own bytes, however the
// queue's places are taken and given back: kept short, filled to capacity, emptied; with pieces
// of both of the speaker's sizes and of others.
TEST_F(HostServices, SpeakerPlaysEachQueuedPieceInOrderWithItsOwnBytes)
{
    // Each step queues that many pieces, or plays minus that many.
    struct Schedule {
        const char* name;
        std::vector<int> steps;
    };
    const Schedule schedules[] = {
        {"one at a time", {1, -1, 1, -1, 1, -1}},
        {"two waiting", {2, -1, 1, -1, 1, -1, 1, -2}},
        {"full then empty", {SPEAKER_QUEUE_CAPACITY, -SPEAKER_QUEUE_CAPACITY, 3, -3}},
        {"full, half, full again", {SPEAKER_QUEUE_CAPACITY, -7, 7, -SPEAKER_QUEUE_CAPACITY}},
    };
    const uint32_t sizes[] = {SPEAKER_FORMAT_16K_16BIT.pieceSize, SPEAKER_FORMAT_8K_8BIT.pieceSize, 3,
                              SPEAKER_PIECE_MAX};

    class Heard : public SoundRecorder {
    public:
        void Played(const SoundPiece& piece, bool, uint32_t) override
        {
            pieces.emplace_back(piece.data, piece.data + piece.size);
        }
        std::vector<std::vector<uint8_t>> pieces;
    };
    SpeakerDevice& speaker = platform.Speaker();
    for (const Schedule& schedule : schedules) {
        SCOPED_TRACE(schedule.name);
        Heard heard;
        ASSERT_TRUE(platform.Events().Subscribe(heard));
        std::vector<std::vector<uint8_t>> queued;
        for (int step : schedule.steps) {
            for (int i = 0; i < step; ++i) {
                const uint8_t fill = static_cast<uint8_t>(queued.size() + 1);
                std::vector<uint8_t> bytes(sizes[queued.size() % (sizeof sizes / sizeof sizes[0])], fill);
                const SoundPiece piece = {1, 1, 16000, 16, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                          0, 0, 0,     -1};
                ASSERT_EQ(speaker.QueuePiece(piece), oSUCCESS);
                queued.push_back(bytes);
            }
            for (int i = 0; i < -step; ++i) ASSERT_TRUE(speaker.PlayPiece());
        }
        EXPECT_FALSE(speaker.PlayPiece());
        platform.Events().Unsubscribe(heard);
        EXPECT_EQ(heard.pieces, queued);
    }
}

class OtherRobot : public HostServices {
protected:
    static HostSettings Settings()
    {
        HostSettings settings;
        settings.robotDesign = "ERS-210 with a design name over thirty-one bytes";
        settings.volumeSwitch = 2;
        return settings;
    }
    OtherRobot() : HostServices(Settings()) {}
};

TEST_F(OtherRobot, SettingsComeFromTheHost)
{
    OPrimitiveID speaker = oINVALID_PRIMITIVE_ID;
    EXPECT_EQ(OPENR::OpenPrimitive(SPEAKER_LOCATOR_OTHER, &speaker), oSUCCESS);

    char name[ROBOT_DESIGN_NAME_SIZE + 1];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(OPENR::GetRobotDesign(name), oSUCCESS);
    EXPECT_EQ(std::string(name), std::string(Settings().robotDesign, 0, ROBOT_DESIGN_NAME_SIZE - 1));
    EXPECT_EQ(name[ROBOT_DESIGN_NAME_SIZE], 'x');  // nothing written past the 32 bytes

    uint8_t position = 0;
    EXPECT_EQ(OPENR::GetVolumeSwitch(&position), oSUCCESS);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(OPENR::SetMotorPower(0x301), oSUCCESS);
    EXPECT_EQ(platform.Robot().MotorPower(), 1);
}

TEST_F(HostServices, LogLinesReachTheSinkExactlyAsFormatted)
{
    SystemLog(SYSTEMLOG_ERROR, "%s : %s %d", "Quavertell::LoadODA()", "OPENR::FindDesignData() FAILED", 3);
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Lines()[0].text, "Quavertell::LoadODA() : OPENR::FindDesignData() FAILED 3");
    EXPECT_EQ(sink.Lines()[0].level, SYSTEMLOG_ERROR);
    EXPECT_EQ(sink.Lines()[0].source, oSYSTEM_OID);

    StderrLogSink standardError;
    ::testing::internal::CaptureStderr();
    standardError.WriteLine(1, SYSTEMLOG_ERROR, "\tCannot set entry after connection is established.");
    standardError.WriteLine(1, SYSTEMLOG_ERROR, "second");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\tCannot set entry after connection is established.\nsecond\n");
}

}  // namespace

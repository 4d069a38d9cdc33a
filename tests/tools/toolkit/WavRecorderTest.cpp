// The recording as libsndfile reads it back: a plain PCM WAV file whether or not the run may pass
// 4 GiB, made through a scratch file when the output cannot be sought back to; and the header
// that becomes RF64 when the samples do pass 4 GiB.
#include <fcntl.h>
#include <math.h>
#include <sndfile.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/command/CommandFixture.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/WavRecorder.h"
#include "tools/toolkit/WavWriter.h"

namespace {

const size_t PIECE_SAMPLES = 512;  // 32 ms at 16000 Hz

struct RecordingCase {
    const char* name;
    double seconds;  // what the run may play at most
    bool inPlace;    // the output a FIFO, written where it is
    int pieces;      // played
};

void PrintTo(const RecordingCase& test, std::ostream* out) { *out << test.name; }

class WavRecorderTest : public CommandTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(WavRecorderTest, HoldsEveryPieceInAFileLibsndfileReadsBack)
{
    const RecordingCase& test = GetParam();
    std::string path = Path("played.wav");
    int reader = -1;
    if (test.inPlace) {
        path = Path("fifo");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
    }
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.Open(path, error)) << error;
    EXPECT_EQ(output.InPlace(), test.inPlace);
    WavRecorder recording;
    ASSERT_TRUE(recording.Open(output, test.seconds, error)) << error;

    std::vector<int16_t> played;
    for (int piece = 0; piece < test.pieces; ++piece) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < PIECE_SAMPLES; ++i) {
            const int16_t sample = static_cast<int16_t>(piece * 1000 + static_cast<int>(i) - 256);
            played.push_back(sample);
            bytes.push_back(static_cast<uint8_t>(sample));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
        }
        const SoundPiece sound = {1, 1, 16000, 16, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0, 0, -1};
        recording.Played(sound, false, 0);
    }
    ASSERT_TRUE(recording.Finish(error)) << error;
    EXPECT_DOUBLE_EQ(recording.Seconds(), test.pieces * 0.032);

    std::vector<uint8_t> file;
    if (test.inPlace) {
        uint8_t block[4096];
        ssize_t got;
        while ((got = read(reader, block, sizeof(block))) > 0) {
            file.insert(file.end(), block, block + got);
        }
        close(reader);
    } else {
        file = ReadFile(path);
    }
    const std::string copy = WriteFile("copy.wav", file);
    SF_INFO info = SF_INFO();
    SNDFILE* sound = sf_open(copy.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    // Smaller than 4 GiB, every recording is a RIFF file with a plain PCM "fmt " (format tag 1),
    // what the simplest readers insist on; one that might have passed 4 GiB skips a "JUNK" chunk.
    const size_t header = test.seconds > 3600 ? WAV_STREAM_HEADER_SIZE : WAV_CANONICAL_HEADER_SIZE;
    ASSERT_EQ(file.size(), header + played.size() * 2);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(WordAt(file, 4), file.size() - 8);
    const size_t fmt = header - WAV_CANONICAL_HEADER_SIZE + 12;
    EXPECT_EQ(std::string(file.begin() + fmt, file.begin() + fmt + 4), "fmt ");
    EXPECT_EQ(WordAt(file, fmt + 4), 16u);
    EXPECT_EQ(WordAt(file, fmt + 8) & 0xFFFF, 1u);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(played.size()));
    std::vector<int16_t> samples(played.size());
    EXPECT_EQ(sf_read_short(sound, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    EXPECT_EQ(samples, played);
    sf_close(sound);
}

INSTANTIATE_TEST_SUITE_P(Recordings, WavRecorderTest,
                         ::testing::Values(RecordingCase{"PlainWav", 1.0, false, 5},
                                           RecordingCase{"MayPass4GiB", 40 * 3600.0, false, 5},
                                           RecordingCase{"PlainWavInPlace", 1.0, true, 5},
                                           RecordingCase{"MayPass4GiBInPlace", 40 * 3600.0, true, 5},
                                           // More than one write block, for a run of no known length.
                                           RecordingCase{"UnboundedRun", INFINITY, false, 1500}),
                         [](const ::testing::TestParamInfo<RecordingCase>& info) {
                             return std::string(info.param.name);
                         });

// Past 4 GiB of samples the stream header is RF64's, with the 64-bit sizes in its "ds64" chunk:
// libsndfile reads a sparse file of that size for every frame.
TEST_F(CommandTest, AStreamHeaderPast4GiBIsRf64WithPlainPcmSamples)
{
    const uint64_t dataBytes = (uint64_t{5} << 30) + 2;  // 5 GiB and one frame
    const std::vector<uint8_t> header = WavHeader(16000, 1, 16, dataBytes, true);
    ASSERT_EQ(header.size(), WAV_STREAM_HEADER_SIZE);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
    EXPECT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
    EXPECT_EQ(WordAt(header, 56) & 0xFFFF, 1u);  // "fmt " is plain PCM, not the extensible form
    const std::string path = WriteFile("long.wav", header);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
    SF_INFO info = SF_INFO();
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ((info.format & SF_FORMAT_TYPEMASK), SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(dataBytes / 2));
    sf_close(sound);
}

}  // namespace

// The tools' verdict on a sound, from the agent's own reader and its diagnostic: every cause in
// words with its chunk and value, and the format and length a refused file is described by.
#include "tools/toolkit/PlayCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/TivenAgentRecords.h"
#include "tests/sounddata/SoundFixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::Prefix;
using fixtures::Ramp;
using fixtures::Wav;
using fixtures::WavBuilder;

// Shared tail of the refusals that turn on a value in the "fmt " chunk: tag, channels, rate or
// bits. The cases wrap their own text in std::string before adding it, since two character
// pointers cannot be joined with +. Refusals about a missing, cut short or empty chunk do not
// carry it.
const char* const PLAYS = "; the agent plays mono PCM at 8000 Hz 8-bit or 16000 Hz 16-bit";

// One file and the whole verdict expected for it. The cases below fill it by position, so a field
// added or moved here must be added or moved in each of them.
struct VerdictCase {
    const char* name;
    // Built in memory by the fixtures, or listed byte by byte as in NotRiff.
    Bytes file;
    int32_t status;
    // Compared in full, not as a substring, so byte offsets and punctuation count. Empty for a
    // file that plays.
    std::string refusal;
    // Filled even for a refused file once its format could be read. Empty when there is none to
    // describe, as in NotRiff or FormatCutShort.
    std::string format;
    // Length of the sound: 800 one-byte samples at 8000 Hz give 800 / 8000 = 0.1. The refused
    // files expect -1, except EmptyData, whose empty "data" chunk gives a length of 0.
    double seconds;
};

// GoogleTest finds this through the namespace of VerdictCase, so it must stay beside the type.
// Without it a failure would print the struct as raw bytes instead of the case's name.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own: it ties the parameter type to the test below, which runs once for
// each case in the list.
class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, SayWhyWhereAndWhat)
{
    const VerdictCase& c = GetParam();
    // Declared before the verdict, so the bytes outlive it. Pointer and size both come from this
    // copy, not from the case.
    fixtures::ExactCopy copy(c.file);
    const PlayVerdict verdict = JudgeSound(copy.data(), copy.size32());
    // EXPECT rather than ASSERT, so that one failing run shows all the fields that differ.
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.refusal, c.refusal);
    EXPECT_EQ(verdict.format, c.format);
    // Allows a few units in the last place, because a computed quotient need not equal the literal
    // 0.1 bit for bit. The marker values -1 and 0 are still told apart.
    EXPECT_DOUBLE_EQ(verdict.seconds, c.seconds);
}

// The plain file's "fmt " chunk is at byte 12 and its "data" chunk at 36.
INSTANTIATE_TEST_SUITE_P(
    Files, Verdicts,
    ::testing::Values(
        VerdictCase{"Plays", Wav(8000, 8, Ramp(800)), STATUS_COMPLETED, "", "8000 Hz 8-bit mono", 0.1},
        // The rate's high bits are not kept: the sound plays at 8000 Hz.
        VerdictCase{"PlaysAtTheRatesLow16Bits", Wav(65536 + 8000, 8, Ramp(800)), STATUS_COMPLETED, "",
                    "8000 Hz 8-bit mono", 0.1},
        VerdictCase{"NotRiff",
                    {'M', 'T', 'h', 'd', 0, 0, 0, 6},
                    STATUS_INVALID_WAV,
                    "not a WAV file (it does not begin with \"RIFF\")",
                    "",
                    -1},
        VerdictCase{"NotWave", WavBuilder().Form("AVI ").Build(), STATUS_INVALID_WAV,
                    "not a WAV file (a RIFF file, but not of form \"WAVE\")", "", -1},
        VerdictCase{"FormatTag", WavBuilder().Fmt(16000, 16, 1, 3).Data(Ramp(10)).Build(), STATUS_INVALID_WAV,
                    std::string("format tag 3, not 1 (PCM), in the \"fmt \" chunk at byte 12") + PLAYS,
                    "16000 Hz 16-bit mono, format tag 3", -1},
        VerdictCase{"FormatCutShort", Prefix(Wav(8000, 8, Ramp(10)), 12 + 8 + 6), STATUS_INVALID_WAV,
                    "its \"fmt \" chunk at byte 12 is cut short: the file ends 6 bytes into the 16 that the agent "
                    "reads",
                    "", -1},
        VerdictCase{"FormatMissing", WavBuilder().Chunk("LIST", Ramp(4)).Data(Ramp(10)).Build(), STATUS_INVALID_WAV,
                    "no \"fmt \" chunk before the \"data\" chunk at byte 24", "", -1},
        VerdictCase{"Channels", WavBuilder().Fmt(16000, 16, 2).Data(Ramp(10)).Build(), STATUS_INVALID_WAV,
                    std::string("2 channels, not mono, in the \"fmt \" chunk at byte 12") + PLAYS,
                    "16000 Hz 16-bit stereo", -1},
        // All 32 bits of the rate are said, though the reader tests only the low 16.
        VerdictCase{"Rate", WavBuilder().Fmt(65536 + 22050, 16).Data(Ramp(10)).Build(), STATUS_INVALID_WAV,
                    std::string("87586 Hz, not 8000 or 16000 Hz, in the \"fmt \" chunk at byte 12") + PLAYS,
                    "87586 Hz 16-bit mono", -1},
        VerdictCase{"BitsAt8000", WavBuilder().Fmt(8000, 16).Data(Ramp(10)).Build(), STATUS_INVALID_WAV,
                    std::string("16-bit at 8000 Hz, not 8-bit, in the \"fmt \" chunk at byte 12") + PLAYS,
                    "8000 Hz 16-bit mono", -1},
        VerdictCase{"BitsAt16000", WavBuilder().Fmt(16000, 8).Data(Ramp(10)).Build(), STATUS_INVALID_WAV,
                    std::string("8-bit at 16000 Hz, not 16-bit, in the \"fmt \" chunk at byte 12") + PLAYS,
                    "16000 Hz 8-bit mono", -1},
        // The second "fmt " chunk is the one refused, and the one described.
        VerdictCase{"SecondFormat", WavBuilder().Fmt(8000, 8).Fmt(44100, 16).Data(Ramp(10)).Build(), STATUS_INVALID_WAV,
                    std::string("44100 Hz, not 8000 or 16000 Hz, in the \"fmt \" chunk at byte 36") + PLAYS,
                    "44100 Hz 16-bit mono", -1},
        VerdictCase{"NoData", WavBuilder().Fmt(8000, 8).Build(), STATUS_INVALID_WAV,
                    "no sound (no \"data\" chunk with samples before the chunks end at byte 36)", "8000 Hz 8-bit mono",
                    -1},
        VerdictCase{"EmptyData", WavBuilder().Fmt(8000, 8).Data({}).Chunk("LIST", Ramp(4)).Build(), STATUS_INVALID_WAV,
                    "no sound (the \"data\" chunk at byte 36 is empty)", "8000 Hz 8-bit mono", 0}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

}  // namespace

// Tests of WavSound: which files Load accepts and what it leaves, and what CopyUnit writes.
#include "sounddata/WavSound.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/sounddata/SoundFixtures.h"

using fixtures::Bytes;
using fixtures::Concat;
using fixtures::ExactCopy;
using fixtures::FmtBody;
using fixtures::Prefix;
using fixtures::Ramp;
using fixtures::SoundRecord;
using fixtures::Wav;
using fixtures::WavBuilder;

namespace {

// The four fields of the info block that Load sets, or of a "fmt " chunk as declared (whose rate
// has 32 bits).
struct Format {
    uint16_t format;
    uint16_t channels;
    // Wider than the info block's rate, so that a declared 65536 can be compared whole; values
    // read from an info block widen without loss.
    uint32_t rate;
    uint16_t bits;
    // EXPECT_EQ needs this to compare two formats. The four fields are compared together, so a
    // refusal that stored one field too many or too few fails the test.
    bool operator==(const Format& o) const
    {
        return format == o.format && channels == o.channels && rate == o.rate && bits == o.bits;
    }
};

// GoogleTest picks this operator up when a comparison fails and prints the four values; without it
// the struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Format& f)
{
    return os << "{format " << f.format << ", channels " << f.channels << ", rate " << f.rate << ", bits " << f.bits
              << "}";
}

// Works on the reader's own Info() and on the block CopyUnit fills in a record, so both can be
// held against the same constants.
Format FormatOf(const OSoundInfo& info)
{
    return Format{info.format, info.channels, info.samplingRate, info.bitsPerSample};
}

// NONE is what a reader holds before a "fmt " chunk has been stored. K8 and K16 are the two
// combinations that the tests expect Load to accept: 8000 Hz goes with 8 bits only, and 16000 Hz
// with 16 bits only.
const Format NONE{0, 0, 0, 0};
const Format K8{1, 1, 8000, 8};
const Format K16{1, 1, 16000, 16};

// Works out the expected 8-bit output apart from the reader. Flipping the top bit moves a sample
// down by 128: 0x80 (silence) becomes 0x00, and 0x01 becomes 0x81, which is -127 as a signed byte.
Bytes Xor80(const Bytes& in)
{
    Bytes out(in);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(b ^ 0x80);
    }
    return out;
}

// The range is not checked: from + n must not exceed in.size(), or the iterators run past the end.
// Slice(samples, 256, 44) on 300 bytes gives bytes 256 to 299, the second 8-bit unit.
Bytes Slice(const Bytes& in, size_t from, size_t n)
{
    return Bytes(in.begin() + static_cast<ptrdiff_t>(from), in.begin() + static_cast<ptrdiff_t>(from + n));
}

// Loads `file` from an exact-size heap copy, so a read past its end is caught under ASan. The
// copy must outlive the sound, which points into it.
struct LoadedSound {
    // Members are initialised in the order they are declared, not in the order of this list. The
    // initialiser of status calls Load on sound with the bytes of copy, so both must be declared
    // above status.
    explicit LoadedSound(const Bytes& file) : copy(file), status(sound.Load(copy.data(), copy.size32())) {}
    // Declared before the sound, so it is destroyed after it and the sound's pointers stay good
    // for the whole life of the struct.
    ExactCopy copy;
    WavSound sound;
    WavStatus status;
};

// ---------------------------------------------------------------------------------------------
// Load: one file per case on a fresh reader.

struct LoadCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    Bytes file;
    WavStatus status;
    uint32_t bytesLeft;  // the sound's size as loaded; 0 for no sound
    // Also checked after a refusal: it shows how far Load got, since the fields after the refused
    // one stay as they were.
    Format info;
    // 0 until a "fmt " chunk has been accepted, then 256 or 1024, even when no sound follows.
    uint32_t unitSize;
};

// GoogleTest calls this to describe the parameter of a failing test. The row's name says more than
// a dump of the struct with its file bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// As 8-bit sound this is one whole unit of 256 bytes and a partial one of 44; as 16-bit sound it
// is a single partial unit of 1024.
const Bytes S300 = Ramp(300);

// The refusals show the order in which Load stores and checks the fields: tag, channels, rate,
// bits. Each is stored before it is checked, so stereo leaves {1, 2, 0, 0} and 44100 Hz leaves {1,
// 1, 44100, 0}. The rate is checked by its low 16 bits: 65536 + 8000 passes as 8000.
std::vector<LoadCase> LoadCases()
{
    // A chunk is examined only if at least one byte follows its 8-byte header before the chunks
    // end, at 8 + RIFF size or at the end of the file, whichever comes first. With RIFF size 12
    // the end is 20, just where the header at 12 stops, so nothing is read; with 13 it is 21 and
    // "fmt " is read. A LIST size of 0xFFFFFFF8 plus the 8-byte header is 0 in 32 bits, and a walk
    // that added them so would stay on that chunk for ever.
    return {
        // The RIFF header.
        {"Empty", {}, WAV_NO_RIFF, 0, NONE, 0},
        {"ThreeBytesOfRiff", {'R', 'I', 'F'}, WAV_NO_RIFF, 0, NONE, 0},
        {"BigEndianRifx", WavBuilder().Magic("RIFX").Fmt(8000, 8).Data(S300).Build(), WAV_NO_RIFF, 0, NONE, 0},
        {"LowerCaseRiff", WavBuilder().Magic("riff").Fmt(8000, 8).Data(S300).Build(), WAV_NO_RIFF, 0, NONE, 0},
        {"RiffWithoutForm", {'R', 'I', 'F', 'F'}, WAV_NO_WAVE, 0, NONE, 0},
        {"CutInsideForm", Prefix(Wav(8000, 8, S300), 11), WAV_NO_WAVE, 0, NONE, 0},
        {"AviForm", WavBuilder().Form("AVI ").Fmt(8000, 8).Data(S300).Build(), WAV_NO_WAVE, 0, NONE, 0},
        {"HeaderOnly", WavBuilder().Build(), WAV_OK, 0, NONE, 0},

        // The "fmt " chunk.
        {"Plain8k8", Wav(8000, 8, S300), WAV_OK, 300, K8, 256},
        {"Plain16k16", Wav(16000, 16, Ramp(1000)), WAV_OK, 1000, K16, 1024},
        {"FormatTagFloat", WavBuilder().Fmt(8000, 8, 1, 3).Data(S300).Build(), WAV_BAD_FORMAT, 0, {3, 0, 0, 0}, 0},
        {"Stereo", WavBuilder().Fmt(8000, 8, 2).Data(S300).Build(), WAV_BAD_CHANNELS, 0, {1, 2, 0, 0}, 0},
        {"Rate44100", WavBuilder().Fmt(44100, 16).Data(S300).Build(), WAV_BAD_RATE, 0, {1, 1, 44100, 0}, 0},
        {"RateOnlyHighBits", WavBuilder().Fmt(65536, 8).Data(S300).Build(), WAV_BAD_RATE, 0, {1, 1, 0, 0}, 0},
        {"RateLow16BitsAre8000", WavBuilder().Fmt(65536 + 8000, 8).Data(S300).Build(), WAV_OK, 300, K8, 256},
        {"RateLow16BitsAre16000", WavBuilder().Fmt(0x30000 + 16000, 16).Data(S300).Build(), WAV_OK, 300, K16, 1024},
        {"Bits12", WavBuilder().Fmt(8000, 12).Data(S300).Build(), WAV_BAD_BITS, 0, {1, 1, 8000, 12}, 0},
        {"Bits16At8000", WavBuilder().Fmt(8000, 16).Data(S300).Build(), WAV_BAD_BITS, 0, {1, 1, 8000, 16}, 0},
        {"Bits8At16000", WavBuilder().Fmt(16000, 8).Data(S300).Build(), WAV_BAD_BITS, 0, {1, 1, 16000, 8}, 0},
        {"FmtWithExtension", WavBuilder().Chunk("fmt ", Concat(FmtBody(8000, 8), {0, 0})).Data(S300).Build(), WAV_OK,
         300, K8, 256},
        // Fields are read at their places whatever the declared size: here the bits are "da".
        {"FmtDeclaredShorterThanItsFields",
         WavBuilder().Chunk("fmt ", 14, Prefix(FmtBody(8000, 8), 14)).Data(S300).Build(),
         WAV_BAD_BITS,
         0,
         {1, 1, 8000, 0x6164},
         0},
        {"FmtCutByEntry", Prefix(Wav(8000, 8, S300), 12 + 8 + 15), WAV_BAD_FORMAT, 0, NONE, 0},
        {"FmtEndsWithEntry", Prefix(Wav(8000, 8, S300), 12 + 8 + 16), WAV_OK, 0, K8, 256},
        {"SecondFmtReplacesFirst", WavBuilder().Fmt(16000, 16).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 300, K8, 256},
        {"FailingSecondFmtKeepsEarlierFields",
         WavBuilder().Fmt(8000, 8).Fmt(16000, 16, 2).Data(S300).Build(),
         WAV_BAD_CHANNELS,
         0,
         {1, 2, 8000, 8},
         0},
        {"FmtAfterDataNotRead", WavBuilder().Fmt(8000, 8).Data(S300).Fmt(8000, 8, 1, 3).Build(), WAV_OK, 300, K8, 256},
        {"DataWithoutFmt", WavBuilder().Data(S300).Build(), WAV_BAD_FORMAT, 0, NONE, 0},
        {"DataBeforeFmt", WavBuilder().Data(S300).Fmt(8000, 8).Build(), WAV_BAD_FORMAT, 0, NONE, 0},

        // The walk over the chunks and its end.
        {"RiffSizeZero", WavBuilder().RiffSize(0).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 0, NONE, 0},
        {"RiffSizeThree", WavBuilder().RiffSize(3).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 0, NONE, 0},
        {"RiffSizeFour", WavBuilder().RiffSize(4).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 0, NONE, 0},
        {"RiffSizeTwelve", WavBuilder().RiffSize(12).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 0, NONE, 0},
        {"RiffSizeThirteenReadsFmtOnly", WavBuilder().RiffSize(13).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 0, K8, 256},
        {"EmptyData", WavBuilder().Fmt(8000, 8).Data({}).Chunk("LIST", Ramp(4)).Build(), WAV_OK, 0, K8, 256},
        {"EmptyDataAtRiffEnd", Wav(8000, 8, {}), WAV_OK, 0, K8, 256},
        {"ListBeforeFmt", WavBuilder().Chunk("LIST", Ramp(10)).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 300, K8, 256},
        {"FactBeforeData", WavBuilder().Fmt(8000, 8).Chunk("fact", Ramp(4)).Data(S300).Build(), WAV_OK, 300, K8, 256},
        {"OddChunkHasNoPadByte", WavBuilder().Chunk("LIST", Ramp(3)).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 300, K8,
         256},
        {"IdentifierIsCaseSensitive", WavBuilder().Fmt(8000, 8).Chunk("DATA", S300).Build(), WAV_OK, 0, K8, 256},
        {"FirstOfTwoDataChunks", WavBuilder().Fmt(8000, 8).Data(Ramp(100)).Data(Ramp(200)).Build(), WAV_OK, 100, K8,
         256},
        {"SkippedChunkRunsPastEnd", WavBuilder().Chunk("LIST", 1000, Ramp(4)).Fmt(8000, 8).Data(S300).Build(), WAV_OK,
         0, NONE, 0},
        {"ChunkSizeWrapsTo0In32Bits", WavBuilder().Chunk("LIST", 0xFFFFFFF8, {}).Fmt(8000, 8).Data(S300).Build(),
         WAV_OK, 0, NONE, 0},
        {"ChunkSizeAllOnes", WavBuilder().Chunk("LIST", 0xFFFFFFFF, {}).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 0,
         NONE, 0},
        {"FmtRunsPastEnd", WavBuilder().Chunk("fmt ", 1000, FmtBody(8000, 8)).Data(S300).Build(), WAV_OK, 0, K8, 256},
        {"DataCutAtEntryEnd", WavBuilder().Fmt(8000, 8).Chunk("data", 1000, S300).Build(), WAV_OK, 300, K8, 256},
        {"DataSizeAllOnesCutAtEntryEnd", WavBuilder().Fmt(8000, 8).Chunk("data", 0xFFFFFFFF, S300).Build(), WAV_OK, 300,
         K8, 256},
        {"DataPastRiffEndIsPlayed", WavBuilder().RiffSize(4 + 24 + 8 + 100).Fmt(8000, 8).Data(S300).Build(), WAV_OK,
         300, K8, 256},
        {"RiffSizeBeyondEntry", WavBuilder().RiffSize(0xFFFFFFFF).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 300, K8,
         256},
        {"DataAfterRiffEnd", WavBuilder().RiffSize(4 + 24).Fmt(8000, 8).Data(S300).Build(), WAV_OK, 0, K8, 256},
        {"DataHeaderWithOneByteOfRiffLeft", WavBuilder().RiffSize(4 + 24 + 9).Fmt(8000, 8).Data(S300).Build(), WAV_OK,
         300, K8, 256},
        {"DataHeaderOnlyInEntry", Prefix(Wav(8000, 8, S300), 44), WAV_OK, 0, K8, 256},
        {"DataCutAfterOneByte", Prefix(Wav(8000, 8, S300), 45), WAV_OK, 1, K8, 256},
    };
}

// Holds no state: each row makes its own reader in the test body, so the rows cannot influence one
// another and may run in any order.
class WavLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(WavLoadTest, StatusSoundAndFormat)
{
    const LoadCase& c = GetParam();
    LoadedSound loaded(c.file);
    EXPECT_EQ(loaded.status, c.status);
    // Must come before the loop below, which uses the sound up; only now does the count equal the
    // size as loaded.
    EXPECT_EQ(loaded.sound.BytesLeft(), c.bytesLeft);
    EXPECT_EQ(FormatOf(loaded.sound.Info()), c.info);
    EXPECT_EQ(loaded.sound.UnitSize(), c.unitSize);

    // Whatever was found comes out in whole units, the last one partly filled, and nothing more.
    SoundRecord record;
    // Counts successful calls only; the call that ends the loop is not a unit.
    uint32_t units = 0;
    while (loaded.sound.CopyUnit(record.get()) == WAV_OK) {
        ++units;
        // A unit uses up at least one byte, so there can never be more units than bytes. The check
        // also stops the loop if CopyUnit should never report the end.
        ASSERT_LE(units, c.bytesLeft);
    }
    // Division rounded up: 300 bytes in units of 256 give (300 + 255) / 256 = 2, and 1000 bytes in
    // units of 1024 give 2023 / 1024 = 1. No sound is handled apart because the unit size may then
    // be 0, which must not be divided by.
    const uint32_t expectedUnits = c.bytesLeft == 0 ? 0 : (c.bytesLeft + c.unitSize - 1) / c.unitSize;
    EXPECT_EQ(units, expectedUnits);
}

// The generator turns the row's name into the end of the test's name, as in
// Files/WavLoadTest.StatusSoundAndFormat/Plain8k8, so that a single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Files, WavLoadTest, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Every prefix of a file, each in its own exact-size buffer: a cut anywhere gives the result the
// bytes that are there call for, and nothing past the cut is read.
TEST(WavLoadTruncated, EveryPrefix)
{
    // 0 header, 12 LIST (4-byte body), 24 fmt, 48 data header, 56 samples, 356 end.
    const Bytes file = WavBuilder().Chunk("LIST", Ramp(4)).Fmt(8000, 8).Data(S300).Build();
    // The limits in the loop are written for this layout: 12 + 12 + 24 + 8 + 300 = 356. If the
    // builder laid the file out differently, they would mean nothing, so the test stops here.
    ASSERT_EQ(file.size(), 356u);
    // The upper bound is included, so the last round loads the whole file.
    for (size_t n = 0; n <= file.size(); ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        // The starting values stand for the prefixes that no branch below matches: 12 to 32 bytes,
        // where no byte of the format is there yet, and 48 to 56, where the format is complete but
        // no sample is. Both load without a sound.
        WavStatus status = WAV_OK;
        uint32_t left = 0;
        if (n < 4) {
            // The four bytes of "RIFF" are not complete.
            status = WAV_NO_RIFF;
        } else if (n < 12) {
            // The magic is there, but the form type, which ends at byte 12, is not.
            status = WAV_NO_WAVE;
        } else if (n > 32 && n < 48) {
            status = WAV_BAD_FORMAT;  // the fmt header is there, its 16 bytes are not
        } else if (n > 56) {
            // Samples start at 56, so a prefix of 57 bytes has one and the whole file has 300. The
            // declared size stays 300 throughout; what is there decides.
            left = static_cast<uint32_t>(n - 56);
        }
        LoadedSound loaded(Prefix(file, n));
        EXPECT_EQ(loaded.status, status);
        EXPECT_EQ(loaded.sound.BytesLeft(), left);
        // The 16 bytes of the format are at 32 to 47. A shorter cut must leave the info block
        // untouched, not partly filled.
        EXPECT_EQ(FormatOf(loaded.sound.Info()), n >= 48 ? K8 : NONE);

        SoundRecord record;
        // Results are not looked at here: the loop makes CopyUnit read the sound up to its last
        // byte, so that a read past the cut hits the end of the heap block.
        while (loaded.sound.CopyUnit(record.get()) == WAV_OK) {}
    }
}

// ---------------------------------------------------------------------------------------------
// The diagnostic: what decided each outcome, where, and the value refused.

struct DiagnosticCase {
    const char* name;
    Bytes file;
    WavStatus status;
    // Finer than the status: WAV_BAD_FORMAT comes from a wrong tag, a chunk cut short or a missing
    // chunk, and WAV_OK covers a sound, no "data" chunk and an empty one.
    WavCause cause;
    // Counted from the start of the file to the header of the deciding chunk. It is 0 when the
    // RIFF header is refused, and the place where the chunks ended when no "data" was found.
    uint32_t offset;
    // The refused field's value, the number of format bytes present when the chunk is cut short,
    // or the size of the sound found; 0 for the other causes.
    uint32_t value;
    // True once a whole "fmt " chunk has been read, even if it was refused, and still true when a
    // second one is cut short.
    bool formatRead;
    Format declared;  // NONE while no "fmt " chunk was read
};

void PrintTo(const DiagnosticCase& c, std::ostream* os) { *os << c.name; }

// Offsets: the RIFF header is 12 bytes; a plain "fmt " chunk sits at 12, the "data" after it at 36.
std::vector<DiagnosticCase> DiagnosticCases()
{
    // The later offsets add up from the chunks in front: with a 10-byte LIST the "data" chunk is
    // at 12 + 18 + 24 = 54, and with a 2-byte one and no format it is at 12 + 10 = 22. A "data"
    // chunk that declares 1000 bytes but has 300 reports 300, the size that can be played.
    return {
        {"Empty", {}, WAV_NO_RIFF, WAV_CAUSE_NO_RIFF, 0, 0, false, NONE},
        {"AviForm", WavBuilder().Form("AVI ").Fmt(8000, 8).Data(S300).Build(), WAV_NO_WAVE, WAV_CAUSE_NO_WAVE, 0, 0,
         false, NONE},
        {"Plain8k8", Wav(8000, 8, S300), WAV_OK, WAV_CAUSE_SOUND, 36, 300, true, K8},
        {"AfterAList", WavBuilder().Chunk("LIST", Ramp(10)).Fmt(8000, 8).Data(S300).Build(), WAV_OK, WAV_CAUSE_SOUND,
         54, 300, true, K8},
        {"DataCutAtEntryEnd", WavBuilder().Fmt(8000, 8).Chunk("data", 1000, S300).Build(), WAV_OK, WAV_CAUSE_SOUND, 36,
         300, true, K8},
        // Every field of a refused chunk is declared, not only those read before the refusal.
        {"FormatTagFloat",
         WavBuilder().Fmt(8000, 8, 1, 3).Data(S300).Build(),
         WAV_BAD_FORMAT,
         WAV_CAUSE_FORMAT_TAG,
         12,
         3,
         true,
         {3, 1, 8000, 8}},
        {"FmtCutByEntry", Prefix(Wav(8000, 8, S300), 12 + 8 + 15), WAV_BAD_FORMAT, WAV_CAUSE_FORMAT_SHORT, 12, 15,
         false, NONE},
        {"DataWithoutFmt", WavBuilder().Data(S300).Build(), WAV_BAD_FORMAT, WAV_CAUSE_FORMAT_MISSING, 12, 0, false,
         NONE},
        {"DataBeforeFmt", WavBuilder().Chunk("LIST", Ramp(2)).Data(S300).Fmt(8000, 8).Build(), WAV_BAD_FORMAT,
         WAV_CAUSE_FORMAT_MISSING, 22, 0, false, NONE},
        {"Stereo",
         WavBuilder().Fmt(8000, 8, 2).Data(S300).Build(),
         WAV_BAD_CHANNELS,
         WAV_CAUSE_CHANNELS,
         12,
         2,
         true,
         {1, 2, 8000, 8}},
        {"Rate44100",
         WavBuilder().Fmt(44100, 16).Data(S300).Build(),
         WAV_BAD_RATE,
         WAV_CAUSE_RATE,
         12,
         44100,
         true,
         {1, 1, 44100, 16}},
        // The info block keeps the low 16 bits (0); the diagnostic has the rate as the file says.
        {"RateOnlyHighBits",
         WavBuilder().Fmt(65536, 8).Data(S300).Build(),
         WAV_BAD_RATE,
         WAV_CAUSE_RATE,
         12,
         65536,
         true,
         {1, 1, 65536, 8}},
        {"Bits16At8000",
         WavBuilder().Fmt(8000, 16).Data(S300).Build(),
         WAV_BAD_BITS,
         WAV_CAUSE_BITS,
         12,
         16,
         true,
         {1, 1, 8000, 16}},
        {"SecondFmtRefused",
         WavBuilder().Fmt(8000, 8).Fmt(16000, 16, 2).Data(S300).Build(),
         WAV_BAD_CHANNELS,
         WAV_CAUSE_CHANNELS,
         36,
         2,
         true,
         {1, 2, 16000, 16}},
        {"SecondFmtCutShort", WavBuilder().Fmt(8000, 8).Chunk("fmt ", 16, Ramp(4)).Build(), WAV_BAD_FORMAT,
         WAV_CAUSE_FORMAT_SHORT, 36, 4, true, K8},
        // WAV_OK without a sound: where the chunks ended, or the empty "data" chunk.
        {"HeaderOnly", WavBuilder().Build(), WAV_OK, WAV_CAUSE_NO_DATA, 12, 0, false, NONE},
        {"RiffSizeThirteenReadsFmtOnly", WavBuilder().RiffSize(13).Fmt(8000, 8).Data(S300).Build(), WAV_OK,
         WAV_CAUSE_NO_DATA, 21, 0, true, K8},
        {"SkippedChunkRunsPastEnd", WavBuilder().Chunk("LIST", 1000, Ramp(4)).Fmt(8000, 8).Data(S300).Build(), WAV_OK,
         WAV_CAUSE_NO_DATA, 356, 0, false, NONE},
        {"EmptyData", WavBuilder().Fmt(8000, 8).Data({}).Chunk("LIST", Ramp(4)).Build(), WAV_OK, WAV_CAUSE_EMPTY_DATA,
         36, 0, true, K8},
        // A bare "data" header at the end is not examined, so no "data" chunk was found.
        {"EmptyDataAtRiffEnd", Wav(8000, 8, {}), WAV_OK, WAV_CAUSE_NO_DATA, 44, 0, true, K8},
    };
}

class WavDiagnosticTest : public ::testing::TestWithParam<DiagnosticCase> {};

// Runs the same file through two readers, one asked for a diagnostic and one not, and compares the
// first with the table and the second with the first.
TEST_P(WavDiagnosticTest, SaysWhatDecidedWhereAndTheValue)
{
    const DiagnosticCase& c = GetParam();
    ExactCopy copy(c.file);
    WavSound sound;
    WavDiagnostic why;
    EXPECT_EQ(sound.Load(copy.data(), copy.size32(), &why), c.status);
    EXPECT_EQ(why.cause, static_cast<uint32_t>(c.cause));
    EXPECT_EQ(why.offset, c.offset);
    EXPECT_EQ(why.value, c.value);
    EXPECT_EQ(why.formatRead, c.formatRead);
    // The extra parentheses are needed: the preprocessor would take the commas inside the braces
    // as separators between macro arguments.
    EXPECT_EQ((Format{why.formatTag, why.channels, why.samplingRate, why.bitsPerSample}), c.declared);

    // Asked for a diagnostic or not, the load comes out the same.
    LoadedSound plain(c.file);
    EXPECT_EQ(plain.status, c.status);
    // The size, fields and unit size are compared between the two readers because DiagnosticCase
    // has no columns for them.
    EXPECT_EQ(plain.sound.BytesLeft(), sound.BytesLeft());
    EXPECT_EQ(FormatOf(plain.sound.Info()), FormatOf(sound.Info()));
    EXPECT_EQ(plain.sound.UnitSize(), sound.UnitSize());
}

INSTANTIATE_TEST_SUITE_P(Files, WavDiagnosticTest, ::testing::ValuesIn(DiagnosticCases()),
                         [](const ::testing::TestParamInfo<DiagnosticCase>& info) {
                             return std::string(info.param.name);
                         });

// A diagnostic used again keeps nothing of the load before.
TEST(WavDiagnostic, EachLoadStartsAfresh)
{
    const Bytes refused = Wav(44100, 16, S300);
    WavSound sound;
    WavDiagnostic why;
    // This refusal leaves a cause, an offset of 12, a value of 44100 and a format behind, so that
    // anything carried over into the next load would show.
    ASSERT_EQ(sound.Load(refused.data(), static_cast<uint32_t>(refused.size()), &why), WAV_BAD_RATE);
    // Refused before a chunk is reached, so this load has no format of its own to write. The
    // fields can only be zero below if Load clears the diagnostic first.
    ASSERT_EQ(sound.Load(nullptr, 0, &why), WAV_NO_RIFF);
    EXPECT_EQ(why.cause, static_cast<uint32_t>(WAV_CAUSE_NO_RIFF));
    EXPECT_EQ(why.offset, 0u);
    EXPECT_EQ(why.value, 0u);
    EXPECT_FALSE(why.formatRead);
    EXPECT_EQ((Format{why.formatTag, why.channels, why.samplingRate, why.bitsPerSample}), NONE);
}

// ---------------------------------------------------------------------------------------------
// CopyUnit

TEST(WavCopyUnit, NothingLoadedGivesEndOfData)
{
    WavSound sound;
    SoundRecord record;
    // Taken before the first call, so the comparison at the end covers both CopyUnit calls.
    const Bytes before = record.Snapshot();
    EXPECT_EQ(FormatOf(sound.Info()), NONE);
    EXPECT_EQ(sound.UnitSize(), 0u);
    EXPECT_EQ(sound.BytesLeft(), 0u);
    EXPECT_EQ(sound.CopyUnit(record.get()), WAV_END_OF_DATA);
    // Rewinding with nothing loaded is not an error, but it gives no data either: the next
    // CopyUnit still reports the end.
    EXPECT_EQ(sound.Rewind(), WAV_OK);
    EXPECT_EQ(sound.CopyUnit(record.get()), WAV_END_OF_DATA);
    EXPECT_EQ(record.Snapshot(), before);
}

TEST(WavCopyUnit, SixteenBitPartialUnitIsPaddedWithZeros)
{
    // 1000 bytes are 24 short of a unit, so the only unit is a partial one.
    const Bytes samples = Ramp(1000, 7);
    LoadedSound loaded(Wav(16000, 16, samples));
    SoundRecord record;
    ASSERT_EQ(loaded.sound.CopyUnit(record.get()), WAV_OK);
    // 16-bit samples are copied as they are; the change of sign is for 8-bit samples only.
    EXPECT_EQ(record.DataBytes(1000), samples);
    EXPECT_EQ(Slice(record.DataBytes(1024), 1000, 24), Bytes(24, 0));
    // The record reports the whole unit, padding included, and not the 1000 bytes that came from
    // the file.
    EXPECT_EQ(record.Block().dataSize, 1024u);
    EXPECT_EQ(FormatOf(record.Block()), K16);
    // Only 1000 bytes were left for a unit of 1024, so the count must stop at 0 and not wrap below
    // it.
    EXPECT_EQ(loaded.sound.BytesLeft(), 0u);
    EXPECT_EQ(loaded.sound.CopyUnit(record.get()), WAV_END_OF_DATA);
}

TEST(WavCopyUnit, SixteenBitWholeUnitsAreCopiedUnchanged)
{
    // Exactly two units, so the end must follow directly, without a third unit made of padding
    // alone.
    const Bytes samples = Ramp(2048, 3);
    LoadedSound loaded(Wav(16000, 16, samples));
    SoundRecord record;
    for (size_t unit = 0; unit < 2; ++unit) {
        ASSERT_EQ(loaded.sound.CopyUnit(record.get()), WAV_OK);
        // The second round expects bytes 1024 to 2047, which shows that CopyUnit moves on by one
        // unit per call.
        EXPECT_EQ(record.DataBytes(1024), Slice(samples, unit * 1024, 1024));
        EXPECT_EQ(record.Block().dataSize, 1024u);
    }
    EXPECT_EQ(loaded.sound.CopyUnit(record.get()), WAV_END_OF_DATA);
}

TEST(WavCopyUnit, EightBitSamplesBecomeSigned)
{
    // Unsigned silence 0x80 becomes signed 0x00, the extremes swap ends, and so on: XOR 0x80.
    Bytes samples = {0x80, 0xFF, 0x00, 0x7F, 0x01};
    // 5 chosen bytes and 295 more make 300, which gives a whole unit and a partial one of 44
    // bytes.
    samples = Concat(samples, Ramp(295, 0x10));
    LoadedSound loaded(Wav(8000, 8, samples));
    SoundRecord record;

    ASSERT_EQ(loaded.sound.CopyUnit(record.get()), WAV_OK);
    // Written out by hand, so the conversion is also checked without the help of Xor80.
    EXPECT_EQ(Slice(record.DataBytes(5), 0, 5), (Bytes{0x00, 0x7F, 0x80, 0xFF, 0x81}));
    EXPECT_EQ(record.DataBytes(256), Xor80(Slice(samples, 0, 256)));
    EXPECT_EQ(record.Block().dataSize, 256u);
    EXPECT_EQ(FormatOf(record.Block()), K8);

    ASSERT_EQ(loaded.sound.CopyUnit(record.get()), WAV_OK);
    EXPECT_EQ(record.DataBytes(44), Xor80(Slice(samples, 256, 44)));
    // The 212 padding bytes are 0x00, silence in signed samples. Had the padding gone through the
    // conversion as well, it would be 0x80, the lowest value.
    EXPECT_EQ(Slice(record.DataBytes(256), 44, 212), Bytes(212, 0));
    EXPECT_EQ(record.Block().dataSize, 256u);

    EXPECT_EQ(loaded.sound.CopyUnit(record.get()), WAV_END_OF_DATA);
}

// Only the data size, the four format fields and one unit at the data offset may change.
TEST(WavCopyUnit, WritesOnlyItsFieldsAndOneUnit)
{
    struct Case {
        const char* name;
        Bytes file;
        uint32_t unit;
        // Where the unit goes, counted from the start of the record. CopyUnit has to take it from
        // the record, so two places are tried for each format.
        uint32_t dataOffset;
    };
    const Case cases[] = {
        {"8k8 at the usual offset", Wav(8000, 8, Ramp(300)), 256, 0x100},
        {"8k8 further out", Wav(8000, 8, Ramp(10)), 256, 0x140},
        {"16k16 at the usual offset", Wav(16000, 16, Ramp(3000)), 1024, 0x100},
        {"16k16 further out", Wav(16000, 16, Ramp(10)), 1024, 0x1F0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedSound loaded(c.file);
        // Room for 1024 bytes in each case: with an 8-bit unit the 768 bytes behind it must stay
        // as they were.
        SoundRecord record(1024, c.dataOffset);
        Bytes expected = record.Snapshot();
        ASSERT_EQ(loaded.sound.CopyUnit(record.get()), WAV_OK);
        const Bytes after = record.Snapshot();

        // Fields 0xd8 (data size) to 0xe4 (end of bits), and the unit itself.
        const size_t fieldsBegin = offsetof(OSoundVectorData, info) + offsetof(OSoundInfo, dataSize);
        // The 2 is the size of the 16-bit bitsPerSample, the last field that may change.
        const size_t fieldsEnd = offsetof(OSoundVectorData, info) + offsetof(OSoundInfo, bitsPerSample) + 2;
        // The places that may change are taken over from the result, so the comparison below fails
        // only for a byte outside them. What is written inside them is checked by other tests.
        for (size_t i = fieldsBegin; i < fieldsEnd; ++i) {
            expected[i] = after[i];
        }
        for (size_t i = c.dataOffset; i < c.dataOffset + c.unit; ++i) {
            expected[i] = after[i];
        }
        EXPECT_EQ(after, expected);
        // CopyUnit reads these two to find and measure the buffer; if it changed them, the next
        // call on this record would go wrong.
        EXPECT_EQ(record.get()->info[0].dataOffset, c.dataOffset);
        EXPECT_EQ(record.get()->info[0].maxDataSize, 1024u);
    }
}

// The buffer must hold a whole unit: one byte less is refused (255 for 256, 1023 for 1024), while
// a larger one still receives a single unit.
TEST(WavCopyUnit, CapacityAgainstUnit)
{
    struct Case {
        uint32_t rate;
        uint16_t bits;
        uint32_t capacity;
        WavStatus status;
    };
    const Case cases[] = {
        {8000, 8, 200, WAV_BUFFER_TOO_SMALL},
        {8000, 8, 255, WAV_BUFFER_TOO_SMALL},
        {8000, 8, 256, WAV_OK},
        {16000, 16, 1023, WAV_BUFFER_TOO_SMALL},
        {16000, 16, 1024, WAV_OK},
        {16000, 16, 4096, WAV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz into " + std::to_string(c.capacity) + " bytes");
        // 2000 bytes are more than one unit of either format, so the first unit is never a partial
        // one.
        LoadedSound loaded(Wav(c.rate, c.bits, Ramp(2000)));
        SoundRecord record(c.capacity);
        const Bytes before = record.Snapshot();
        EXPECT_EQ(loaded.sound.CopyUnit(record.get()), c.status);
        if (c.status == WAV_OK) {
            // One unit is used up whatever the capacity: 2000 - 256 = 1744 bytes stay at 8000 Hz,
            // and 2000 - 1024 = 976 at 16000 Hz, even with room for 4096.
            EXPECT_EQ(loaded.sound.BytesLeft(), 2000u - loaded.sound.UnitSize());
        } else {
            // A refused call uses up nothing and writes nothing, so the same unit is still there
            // to be copied.
            EXPECT_EQ(loaded.sound.BytesLeft(), 2000u);
            EXPECT_EQ(record.Snapshot(), before);
        }
    }
}

TEST(WavCopyUnit, EndOfDataLeavesTheRecordAlone)
{
    LoadedSound loaded(Wav(8000, 8, Ramp(10)));
    SoundRecord record;
    ASSERT_EQ(loaded.sound.CopyUnit(record.get()), WAV_OK);
    // Taken after the only unit was copied, so the second call would be caught if it cleared the
    // samples or set the data size to 0.
    const Bytes before = record.Snapshot();
    EXPECT_EQ(loaded.sound.CopyUnit(record.get()), WAV_END_OF_DATA);
    EXPECT_EQ(record.Snapshot(), before);
}

TEST(WavCopyUnit, FormatFieldsFollowEachLoad)
{
    // One record for both sounds: the values of the first are still in it when the second is
    // copied, and CopyUnit must overwrite them.
    SoundRecord record;
    LoadedSound low(Wav(8000, 8, Ramp(10)));
    ASSERT_EQ(low.sound.CopyUnit(record.get()), WAV_OK);
    EXPECT_EQ(FormatOf(record.Block()), K8);
    EXPECT_EQ(record.Block().dataSize, 256u);

    LoadedSound high(Wav(16000, 16, Ramp(10)));
    ASSERT_EQ(high.sound.CopyUnit(record.get()), WAV_OK);
    EXPECT_EQ(FormatOf(record.Block()), K16);
    EXPECT_EQ(record.Block().dataSize, 1024u);
}

TEST(WavCopyUnit, FileAtAnyAlignment)
{
    // The 3-byte LIST has no pad byte, so "fmt " starts at 12 + 8 + 3 = 23 and the samples at 55.
    // The 16-bit and 32-bit fields are thus at odd places even without a shift.
    const Bytes file = WavBuilder().Chunk("LIST", Ramp(3)).Fmt(16000, 16).Data(Ramp(1024, 9)).Build();
    // Shifts of 0 to 3 bring the fields to each possible remainder by 4.
    for (size_t shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE("shifted by " + std::to_string(shift));
        ExactCopy copy(Concat(Bytes(shift, 0xEE), file));
        WavSound sound;
        // The size is that of the file without the shift, so the file still ends exactly where the
        // heap copy ends.
        ASSERT_EQ(sound.Load(copy.data() + shift, static_cast<uint32_t>(file.size())), WAV_OK);
        SoundRecord record;
        ASSERT_EQ(sound.CopyUnit(record.get()), WAV_OK);
        EXPECT_EQ(record.DataBytes(1024), Ramp(1024, 9));
    }
}

// ---------------------------------------------------------------------------------------------
// Rewind and successive loads on one reader.

TEST(WavRewind, PutsEveryByteBack)
{
    // 600 bytes are units of 256, 256 and 88, so the last one is partly padding.
    const Bytes samples = Ramp(600, 1);
    LoadedSound loaded(Wav(8000, 8, samples));
    SoundRecord record;
    while (loaded.sound.CopyUnit(record.get()) == WAV_OK) {}
    EXPECT_EQ(loaded.sound.BytesLeft(), 0u);
    EXPECT_EQ(loaded.sound.Rewind(), WAV_OK);
    // Back to the size of the sound, not to the three units handed out, which would be 768.
    EXPECT_EQ(loaded.sound.BytesLeft(), 600u);
    ASSERT_EQ(loaded.sound.CopyUnit(record.get()), WAV_OK);
    EXPECT_EQ(record.DataBytes(256), Xor80(Slice(samples, 0, 256)));
}

// A sound stopped halfway leaves nothing behind once another load fails or finds no sound: even
// Rewind finds no bytes, so the old addresses are gone and not just used up.
TEST(WavReload, FailedOrEmptyLoadDropsTheStoppedSound)
{
    struct Case {
        const char* name;
        Bytes file;
        // The last load is not always a failure: two rows return WAV_OK without a sound, and the
        // old one must be gone there too.
        WavStatus status;
    };
    const Case cases[] = {
        {"not RIFF", WavBuilder().Magic("RIFX").Fmt(8000, 8).Data(S300).Build(), WAV_NO_RIFF},
        {"not WAVE", WavBuilder().Form("AVI ").Build(), WAV_NO_WAVE},
        {"bad format", WavBuilder().Fmt(8000, 8, 1, 3).Data(S300).Build(), WAV_BAD_FORMAT},
        {"8000 Hz 16 bits", WavBuilder().Fmt(8000, 16).Data(S300).Build(), WAV_BAD_BITS},
        {"16000 Hz 8 bits", WavBuilder().Fmt(16000, 8).Data(S300).Build(), WAV_BAD_BITS},
        {"no data chunk", WavBuilder().Fmt(8000, 8).Build(), WAV_OK},
        {"empty data chunk", Wav(8000, 8, {}), WAV_OK},
        {"data without fmt in this file", WavBuilder().Data(S300).Build(), WAV_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four units, of which one is copied: 4096 - 1024 = 3072 bytes are left when the second
        // load comes.
        LoadedSound first(Wav(16000, 16, Ramp(4096)));
        SoundRecord record;
        ASSERT_EQ(first.sound.CopyUnit(record.get()), WAV_OK);
        ASSERT_EQ(first.sound.BytesLeft(), 3072u);

        ExactCopy second(c.file);
        EXPECT_EQ(first.sound.Load(second.data(), second.size32()), c.status);
        EXPECT_EQ(first.sound.BytesLeft(), 0u);
        EXPECT_EQ(first.sound.CopyUnit(record.get()), WAV_END_OF_DATA);
        // Rewind restores the count from what the reader has kept of the sound. If Load had only
        // set the count to 0, the 4096 bytes would come back here.
        first.sound.Rewind();
        EXPECT_EQ(first.sound.BytesLeft(), 0u);
        EXPECT_EQ(first.sound.CopyUnit(record.get()), WAV_END_OF_DATA);
    }
}

// A failed load drops the sound but does not reset the format: what it did not reach stays from
// the load before.
TEST(WavReload, FailedLoadKeepsUnitAndFieldsReadBeforeTheFailure)
{
    struct Case {
        const char* name;
        Bytes file;
        Format info;  // after a 16000 Hz 16-bit load
    };
    // With stereo the tag and channels are new, while 16000 and 16 remain from the first load. A
    // cut after 30 bytes leaves 10 of the 16 format bytes, and none of them is stored. At 8000 Hz
    // with 16 bits all four fields are stored before the pair is refused.
    const Case cases[] = {
        {"fails before fmt", WavBuilder().Magic("RIFX").Build(), K16},
        {"fmt cut short", Prefix(Wav(8000, 8, S300), 30), K16},
        {"bad channels", WavBuilder().Fmt(8000, 8, 2).Build(), {1, 2, 16000, 16}},
        {"8000 Hz 16 bits", WavBuilder().Fmt(8000, 16).Data(S300).Build(), {1, 1, 8000, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedSound first(Wav(16000, 16, Ramp(10)));
        ASSERT_EQ(first.sound.UnitSize(), 1024u);
        ExactCopy second(c.file);
        EXPECT_NE(first.sound.Load(second.data(), second.size32()), WAV_OK);
        EXPECT_EQ(FormatOf(first.sound.Info()), c.info);
        // The unit size changes only when a format is accepted, so even the row whose info block
        // says 8000 Hz keeps 1024.
        EXPECT_EQ(first.sound.UnitSize(), 1024u);
    }
}

TEST(WavReload, NewSoundReplacesOldOne)
{
    // Nothing is copied from this sound first, so the new load replaces one that is still
    // complete.
    LoadedSound first(Wav(16000, 16, Ramp(4096)));
    ExactCopy copy(Wav(8000, 8, Ramp(300, 0x40)));
    ASSERT_EQ(first.sound.Load(copy.data(), copy.size32()), WAV_OK);
    // The unit shrinks from 1024 to 256 along with the format; with the old size CopyUnit would
    // take the whole 300 bytes in one go.
    EXPECT_EQ(first.sound.UnitSize(), 256u);
    EXPECT_EQ(first.sound.BytesLeft(), 300u);
    SoundRecord record;
    ASSERT_EQ(first.sound.CopyUnit(record.get()), WAV_OK);
    EXPECT_EQ(record.DataBytes(256), Xor80(Ramp(256, 0x40)));
}

TEST(WavReload, NullFileIsNoRiff)
{
    WavSound sound;
    // The size alone says that there are 100 bytes, so Load must look at the pointer before it
    // reads.
    EXPECT_EQ(sound.Load(nullptr, 100), WAV_NO_RIFF);
    EXPECT_EQ(sound.BytesLeft(), 0u);
}

// A sound is loaded from a file only by the last Load that found its "data" chunk there, with the
// very address and size: a shorter view of the same bytes, a copy elsewhere, or a later Load of
// anything else is another file, which must be loaded to be played.
TEST(WavLoadedFrom, OnlyTheFileAndSizeOfTheLastLoadThatFoundData)
{
    struct Load {
        const uint8_t* file;
        uint32_t size;
    };
    ExactCopy file(Wav(8000, 8, S300));
    // The same bytes as file at another address, which a comparison by content could not tell
    // apart.
    ExactCopy copy(Wav(8000, 8, S300));
    ExactCopy refused(WavBuilder().Magic("RIFX").Fmt(8000, 8).Data(S300).Build());
    ExactCopy noData(WavBuilder().Fmt(8000, 8).Build());
    const Load whole{file.data(), file.size32()};
    const Load shorter{file.data(), file.size32() - 10};  // still a sound, 290 bytes of it
    const Load ofCopy{copy.data(), copy.size32()};
    const Load ofRefused{refused.data(), refused.size32()};
    const Load ofNoData{noData.data(), noData.size32()};
    struct Case {
        const char* name;
        std::vector<Load> loads;  // on one reader, in order
        // Whether the reader, after the loads, says that it was loaded from the whole file. The
        // next field asks the same of the shorter view.
        bool fromWhole;
        bool fromShorter;
        // Asked with the address and size of the last load; not used when there is none.
        bool fromLastLoad;
    };
    const Case cases[] = {
        {"nothing loaded", {}, false, false, false},
        {"the file", {whole}, true, false, true},
        {"a shorter view of it", {shorter}, false, true, true},
        {"its copy", {ofCopy}, false, false, true},
        {"the file, then its copy", {whole, ofCopy}, false, false, true},
        {"the file, then a refused one", {whole, ofRefused}, false, false, false},
        {"the file, then one without data", {whole, ofNoData}, false, false, false},
        {"null", {{nullptr, 0}}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSound reader;
        // The status is left unchecked because some of these loads are meant to fail; only what
        // IsLoadedFrom says afterwards matters.
        for (const Load& load : c.loads) reader.Load(load.file, load.size);
        EXPECT_EQ(reader.IsLoadedFrom(whole.file, whole.size), c.fromWhole);
        EXPECT_EQ(reader.IsLoadedFrom(shorter.file, shorter.size), c.fromShorter);
        // back() on an empty vector is undefined, so the row without loads skips this question.
        if (!c.loads.empty()) {
            EXPECT_EQ(reader.IsLoadedFrom(c.loads.back().file, c.loads.back().size), c.fromLastLoad);
        }
        // Holds even for the reader that was never loaded and the one loaded with exactly these
        // arguments: having no sound does not count as a match with no file.
        EXPECT_FALSE(reader.IsLoadedFrom(nullptr, 0));
    }
}

}  // namespace

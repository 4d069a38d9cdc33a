// Tests of SoundArchive over small archives built in the test: the per-entry accessors, the two
// searches, and the bounds that keep every read inside the attached bytes.
#include "sounddata/SoundArchive.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/sounddata/SoundFixtures.h"

using fixtures::ArchiveBuilder;
using fixtures::Bytes;
using fixtures::Code;
using fixtures::Concat;
using fixtures::ExactCopy;
using fixtures::Prefix;
using fixtures::Ramp;

namespace {

// Checks what SoundArchive answers against two tables, one for access by index and one for
// searches. Each row carries an Image, which the test body turns into a Viewed: an exact-size heap
// copy with a reader attached as the mode says. The offsets in the rows follow from the layout: a
// 64-byte header, directory entries of 144 bytes, then the entries' data. The last tests attach a
// reader by hand, to change the bytes under it, detach it or move the archive off alignment.
const uint32_t WAVE = Code("WAVE");
const uint32_t MIDI = Code("MIDI");
const uint32_t OSND = Code("OSND");
const uint32_t XTRA = Code("XTRA");
// What GetType answers when the index has no readable entry.
const uint32_t NO_TYPE = 0xFFFFFFFF;

// What the reader is given: bytes it is attached to, nothing, or a null base.
struct Image {
    // NOT_ATTACHED leaves the reader as constructed, while NULL_BASE calls Attach with a null
    // pointer; both must read as no archive.
    enum Mode { ATTACHED, NOT_ATTACHED, NULL_BASE };
    Bytes bytes;
    Mode mode;
};

Image Attached(const Bytes& bytes) { return Image{bytes, Image::ATTACHED}; }
Image NotAttached() { return Image{Bytes(), Image::NOT_ATTACHED}; }
Image NullBase() { return Image{Bytes(), Image::NULL_BASE}; }

// Holds the exact-size copy that the reader views, so reads past it are caught under ASan.
struct Viewed {
    explicit Viewed(const Image& image) : copy(image.bytes)
    {
        if (image.mode == Image::ATTACHED) {
            archive.Attach(copy.data(), copy.size());
        } else if (image.mode == Image::NULL_BASE) {
            // The size is large enough for a header and entries, so only the null base itself can
            // make the reader refuse; a check of the size alone would go on to read through null.
            archive.Attach(nullptr, 4096);
        }
    }
    // Declared before the reader that points into it, so the bytes exist first and are freed last.
    ExactCopy copy;
    SoundArchive archive;
};

// Three entries: data at 496 (20 bytes), 516 (7 bytes) and 523 (33 bytes); 556 bytes in all.
Bytes Three(const char* magic = "ODAR")
{
    return ArchiveBuilder()
        .Magic(magic)
        .Entry(WAVE, "bark", Ramp(20))
        .Entry(MIDI, "song", Ramp(7))
        .Entry(WAVE, "purr", Ramp(33))
        .Build();
}

// ---------------------------------------------------------------------------------------------
// Accessors for one index.

struct AccessCase {
    const char* name;
    Image image;
    uint32_t index;
    // GetCount gives the stored 32-bit word as a signed number, whether or not that many entries
    // fit: a stored 1000 is expected as 1000, and 0xFFFFFFF0 as -16. Without a valid header it is
    // -1.
    int32_t count;
    uint32_t type;
    const char* entryName;  // null: GetName gives null
    // -1 when the entry is unreadable or its data do not fit in the archive; 0 is a valid size.
    int32_t size;
    int32_t offset;  // -1: GetData gives null
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of a dump of its bytes.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

// The two sides of the name field's limit: 127 characters and a NUL fill its 128 bytes, while 128
// characters leave no room for the NUL. They are at namespace scope because a row keeps only a
// pointer to the expected name, which must stay valid while the tests run.
const std::string NAME_127(127, 'n');
const std::string NAME_128(128, 'n');

// Entry and data are bounded separately. Cutting Three() to 64 + 144 * 2 + 143 = 495 bytes takes
// the last byte of entry 2, which ends at 496, so index 2 gives nothing at all. Entry 1 ends at
// 352 and keeps its type and name, but its data at 516 are outside, so its size and offset are -1.
std::vector<AccessCase> AccessCases()
{
    // For the data rows the archive is 208 bytes long. Offset 200 with size 8 ends exactly there
    // and is accepted; size 9 is not. Empty data may start at 208 but not at 209. Offset
    // 0xFFFFFFFF with size 1 adds up to 0 in 32 bits, so a check on a sum of that width would let
    // it through.
    return {
        {"NoArchive", NotAttached(), 0, -1, NO_TYPE, nullptr, -1, -1},
        {"NullBase", NullBase(), 0, -1, NO_TYPE, nullptr, -1, -1},
        {"WrongMagicRado", Attached(Three("RADO")), 0, -1, NO_TYPE, nullptr, -1, -1},
        {"ShorterThanHeader", Attached(Prefix(ArchiveBuilder().Build(), 63)), 0, -1, NO_TYPE, nullptr, -1, -1},
        {"HeaderOnly", Attached(ArchiveBuilder().Build()), 0, 0, NO_TYPE, nullptr, -1, -1},
        {"CountZeroWithEntryBytes", Attached(ArchiveBuilder().Count(0).Entry(WAVE, "x").Build()), 0, 0, NO_TYPE,
         nullptr, -1, -1},
        {"FirstEntry", Attached(Three()), 0, 3, WAVE, "bark", 20, 496},
        {"MidiEntry", Attached(Three()), 1, 3, MIDI, "song", 7, 516},
        {"LastEntry", Attached(Three()), 2, 3, WAVE, "purr", 33, 523},
        {"IndexN", Attached(Three()), 3, 3, NO_TYPE, nullptr, -1, -1},
        {"IndexAllOnes", Attached(Three()), 0xFFFFFFFF, 3, NO_TYPE, nullptr, -1, -1},
        {"OffsetZeroIsArchiveStart", Attached(ArchiveBuilder().EntryAt(WAVE, "self", 0, 64).Build()), 0, 1, WAVE,
         "self", 64, 0},

        // The directory bounded by the archive's size.
        {"EntryCutByArchiveEnd", Attached(Prefix(Three(), 64 + 144 * 2 + 143)), 2, 3, NO_TYPE, nullptr, -1, -1},
        {"EntryBeforeTheCut", Attached(Prefix(Three(), 64 + 144 * 2 + 143)), 1, 3, MIDI, "song", -1, -1},
        {"EntryEndsAtArchiveEnd", Attached(ArchiveBuilder().EntryAt(MIDI, "tail", 0, 208).Build()), 0, 1, MIDI, "tail",
         208, 0},
        {"CountBeyondArchive", Attached(ArchiveBuilder().Count(1000).Entry(WAVE, "one", Ramp(4)).Build()), 0, 1000,
         WAVE, "one", 4, 208},
        {"IndexBeyondArchive", Attached(ArchiveBuilder().Count(1000).Entry(WAVE, "one", Ramp(4)).Build()), 1, 1000,
         NO_TYPE, nullptr, -1, -1},
        // 64 + 144 * 29826162 is 96 modulo 2^32: inside the archive if the sum wrapped.
        {"EntryOffsetWrapsIn32Bits",
         Attached(ArchiveBuilder().Count(0xFFFFFFF0).Entry(WAVE, "a", Ramp(4)).Entry(WAVE, "b", Ramp(4)).Build()),
         29826162, -16, NO_TYPE, nullptr, -1, -1},

        // Names.
        {"NameWithoutNul", Attached(ArchiveBuilder().Entry(WAVE, NAME_128, Ramp(4)).Build()), 0, 1, WAVE, nullptr, 4,
         208},
        {"LongestName", Attached(ArchiveBuilder().Entry(WAVE, NAME_127, Ramp(4)).Build()), 0, 1, WAVE, NAME_127.c_str(),
         4, 208},
        {"EmptyName", Attached(ArchiveBuilder().Entry(WAVE, "", Ramp(4)).Build()), 0, 1, WAVE, "", 4, 208},

        // The entry's data bounded by the archive's size (208 bytes with one entry and no data).
        {"DataEndsAtArchiveEnd", Attached(ArchiveBuilder().EntryAt(WAVE, "end", 200, 8).Build()), 0, 1, WAVE, "end", 8,
         200},
        {"DataOneBytePastEnd", Attached(ArchiveBuilder().EntryAt(WAVE, "over", 200, 9).Build()), 0, 1, WAVE, "over", -1,
         -1},
        {"EmptyDataAtArchiveEnd", Attached(ArchiveBuilder().EntryAt(WAVE, "nil", 208, 0).Build()), 0, 1, WAVE, "nil", 0,
         208},
        {"DataOffsetPastEnd", Attached(ArchiveBuilder().EntryAt(WAVE, "far", 209, 0).Build()), 0, 1, WAVE, "far", -1,
         -1},
        {"DataOffsetWrapsIn32Bits", Attached(ArchiveBuilder().EntryAt(WAVE, "wrap", 0xFFFFFFFF, 1).Build()), 0, 1, WAVE,
         "wrap", -1, -1},
        {"DataSizeWrapsIn32Bits", Attached(ArchiveBuilder().EntryAt(WAVE, "wrap", 1, 0xFFFFFFFF).Build()), 0, 1, WAVE,
         "wrap", -1, -1},
    };
}

class ArchiveAccessTest : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ArchiveAccessTest, Accessors)
{
    const AccessCase& c = GetParam();
    // Lives to the end of the test, since the name and data pointers compared below point into its
    // copy.
    Viewed viewed(c.image);
    const SoundArchive& archive = viewed.archive;

    EXPECT_EQ(archive.GetCount(), c.count);
    EXPECT_EQ(archive.GetType(c.index), c.type);
    const char* name = archive.GetName(c.index);
    if (c.entryName == nullptr) {
        EXPECT_EQ(name, nullptr);
    } else {
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.entryName);
        // The name is read where it lies, not copied.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(name), viewed.copy.data() + 64 + 144 * c.index + 4);
    }
    EXPECT_EQ(archive.GetSize(c.index), c.size);
    EXPECT_EQ(archive.GetOffset(c.index), c.offset);
    const void* data = archive.GetData(c.index);
    // Only a negative offset means no data. Offset 0 is valid and gives the archive's first byte,
    // and empty data at the very end still give a pointer, not null.
    if (c.offset < 0) {
        EXPECT_EQ(data, nullptr);
    } else {
        EXPECT_EQ(data, viewed.copy.data() + c.offset);
    }
    // The one-lookup form answers as the two calls do.
    uint32_t dataSize = 0xDEADBEEF;
    EXPECT_EQ(archive.GetData(c.index, &dataSize), data);
    if (data != nullptr) {
        EXPECT_EQ(dataSize, static_cast<uint32_t>(c.size));
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveAccessTest, ::testing::ValuesIn(AccessCases()),
                         [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Searches.

const std::string Z_127(127, 'z');
const std::string Z_128(128, 'z');

// The names are chosen to tell the search rules apart: "song" is a MIDI entry before it is a WAVE
// one, "tune" is MIDI only, "beep" and "purr" have types that an OSND search must pass over, and
// "Hello" occurs twice with the same type. The indexes at the right are the results expected in
// SearchCases, so a new entry belongs at the end; even there it moves the cut made in SearchCases
// off the last entry.
Bytes Directory()
{
    return ArchiveBuilder()
        .Entry(WAVE, "bark", Ramp(4))   // 0
        .Entry(MIDI, "song", Ramp(4))   // 1
        .Entry(WAVE, "Hello", Ramp(4))  // 2
        .Entry(XTRA, "beep", Ramp(4))   // 3
        .Entry(WAVE, "song", Ramp(4))   // 4
        .Entry(OSND, "purr", Ramp(4))   // 5
        .Entry(MIDI, "tune", Ramp(4))   // 6
        .Entry(WAVE, "Hello", Ramp(4))  // 7
        .Entry(WAVE, "", Ramp(4))       // 8
        .Entry(WAVE, Z_128, Ramp(4))    // 9: no NUL in the field, so no name
        .Entry(WAVE, Z_127, Ramp(4))    // 10
        .Build();
}

const uint32_t BY_NAME = 0;  // a "type" that stands for FindByName in the table below

struct SearchCase {
    const char* name;
    Image image;
    uint32_t type;  // BY_NAME, or the type code given to FindByTypeAndName
    // Held by value, so a row may be built from a temporary; it is passed on as a C string.
    std::string query;
    // The lowest matching index, or -1 when nothing matches.
    int32_t expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::vector<SearchCase> SearchCases()
{
    // Claims 0xFFFFFFFF entries but holds two. The same count read as signed would be -1, yet the
    // search must still find "b" at index 1, and a search for "c" must stop at the archive's end.
    const Bytes huge = ArchiveBuilder().Count(0xFFFFFFFF).Entry(WAVE, "a").Entry(MIDI, "b").Build();
    // 1647 bytes, one short of the end of entry 10 at 1648, so the longest name is no longer found
    // although its characters are all there. No entry's data are left either, yet "song" is still
    // found: a search needs the directory entry, not its data.
    const Bytes cut = Prefix(Directory(), 64 + 144 * 10 + 143);
    // An OSND query means a WAVE entry if there is one, otherwise a MIDI entry. "song" therefore
    // gives 4 although the MIDI entry at 1 comes first, and "tune" gives 6. It does not match
    // entries stored as OSND: "purr" is found by name only. Other codes match just their own type,
    // and names compare whole and with case.
    return {
        {"NoArchiveByName", NotAttached(), BY_NAME, "bark", -1},
        {"NoArchiveByType", NotAttached(), OSND, "bark", -1},
        {"NullBaseByName", NullBase(), BY_NAME, "bark", -1},
        {"WrongMagicByName", Attached(Three("RADO")), BY_NAME, "bark", -1},
        {"WrongMagicByType", Attached(Three("RADO")), WAVE, "bark", -1},
        {"EmptyDirectoryByName", Attached(ArchiveBuilder().Build()), BY_NAME, "", -1},
        {"EmptyDirectoryByType", Attached(ArchiveBuilder().Build()), OSND, "", -1},

        {"ExactName", Attached(Directory()), BY_NAME, "bark", 0},
        {"OtherCaseNotFound", Attached(Directory()), BY_NAME, "hello", -1},
        {"ShorterQueryNotFound", Attached(Directory()), BY_NAME, "Hell", -1},
        {"LongerQueryNotFound", Attached(Directory()), BY_NAME, "Hello!", -1},
        {"DuplicateGivesLowestIndex", Attached(Directory()), BY_NAME, "Hello", 2},
        {"DuplicateByTypeGivesLowestIndex", Attached(Directory()), WAVE, "Hello", 2},
        {"ByNameTakesEveryType", Attached(Directory()), BY_NAME, "song", 1},
        {"OsndPrefersWaveOverEarlierMidi", Attached(Directory()), OSND, "song", 4},
        {"MidiGivesMidiEntry", Attached(Directory()), MIDI, "song", 1},
        {"WaveGivesWaveEntry", Attached(Directory()), WAVE, "song", 4},
        {"OsndFallsBackToMidi", Attached(Directory()), OSND, "tune", 6},
        {"WrongTypeNotFound", Attached(Directory()), WAVE, "tune", -1},
        {"OtherTypeNotFoundByOsnd", Attached(Directory()), OSND, "beep", -1},
        {"OtherTypeFoundByItsCode", Attached(Directory()), XTRA, "beep", 3},
        {"OtherTypeFoundByName", Attached(Directory()), BY_NAME, "beep", 3},
        {"OsndEntryNotFoundByOsnd", Attached(Directory()), OSND, "purr", -1},
        {"OsndEntryFoundByName", Attached(Directory()), BY_NAME, "purr", 5},
        {"EmptyName", Attached(Directory()), BY_NAME, "", 8},
        {"FieldWithoutNulIsPassedOver", Attached(Directory()), BY_NAME, Z_128, -1},
        {"FieldWithoutNulIsPassedOverByType", Attached(Directory()), WAVE, Z_128, -1},
        {"LongestName", Attached(Directory()), BY_NAME, Z_127, 10},
        {"EntryCutByArchiveEndNotFound", Attached(cut), BY_NAME, Z_127, -1},
        {"EntryBeforeTheCutFound", Attached(cut), OSND, "song", 4},
        {"CountBeyondArchiveFindsWhatIsThere", Attached(huge), OSND, "b", 1},
        {"CountBeyondArchiveStopsAtArchiveEnd", Attached(huge), BY_NAME, "c", -1},
    };
}

class ArchiveSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ArchiveSearchTest, Search)
{
    const SearchCase& c = GetParam();
    Viewed viewed(c.image);
    const int32_t found = c.type == BY_NAME ? viewed.archive.FindByName(c.query.c_str())
                                            : viewed.archive.FindByTypeAndName(c.type, c.query.c_str());
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveSearchTest, ::testing::ValuesIn(SearchCases()),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The reader over changing or unaligned bytes.

TEST(ArchiveReading, NothingIsCached)
{
    // Not const and not copied: the reader is attached once to this buffer, and the writes below
    // change it in place without moving it.
    Bytes bytes = Three();
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());
    ASSERT_EQ(archive.GetCount(), 3);

    PutLE32(&bytes[8], 2);  // the count
    EXPECT_EQ(archive.GetCount(), 2);
    // Entry 2's bytes are untouched, but the lowered count alone puts it out of reach.
    EXPECT_EQ(archive.GetType(2), NO_TYPE);

    // Byte 212, the first character of the name, right after the entry's type word.
    bytes[64 + 144 + 4] = 'l';  // entry 1's name: "song" becomes "long"
    EXPECT_EQ(archive.FindByName("long"), 1);
    EXPECT_EQ(archive.FindByName("song"), -1);

    bytes[0] = 'X';  // the magic
    // The magic is checked again on each call, so an archive that was valid a moment ago now reads
    // as none.
    EXPECT_EQ(archive.GetCount(), -1);
    EXPECT_EQ(archive.FindByName("long"), -1);
}

TEST(ArchiveReading, AttachingNullDetaches)
{
    Bytes bytes = Three();
    SoundArchive archive;
    archive.Attach(bytes.data(), bytes.size());
    ASSERT_EQ(archive.GetCount(), 3);
    // The old bytes are still alive here, so a reader that kept its earlier pointer would go on
    // answering 3.
    archive.Attach(nullptr, 0);
    EXPECT_EQ(archive.GetCount(), -1);
    EXPECT_EQ(archive.GetData(0), nullptr);
}

// A copy of the archive at any address reads the same; its words are not loaded as aligned.
TEST(ArchiveReading, UnalignedCopy)
{
    const Bytes bytes = Three();
    // Shifts 1 to 3 cover each way a 4-byte word can be misaligned; 0 is the aligned case of the
    // other tests.
    for (size_t shift = 1; shift < 4; ++shift) {
        SCOPED_TRACE("shifted by " + std::to_string(shift));
        // The padding goes in front only, so the archive still ends where the heap block ends and
        // a read past it can be caught.
        ExactCopy copy(Concat(Bytes(shift, 0), bytes));
        SoundArchive archive;
        archive.Attach(copy.data() + shift, bytes.size());
        EXPECT_EQ(archive.GetCount(), 3);
        EXPECT_EQ(archive.GetType(1), MIDI);
        EXPECT_STREQ(archive.GetName(2), "purr");
        EXPECT_EQ(archive.GetSize(2), 33);
        EXPECT_EQ(archive.GetOffset(2), 523);
        // The offset counts from the attached base, not from the block's start, hence the shift is
        // added to 523.
        EXPECT_EQ(archive.GetData(2), copy.data() + shift + 523);
        // Three() has "song" as MIDI only, so this takes the fallback and goes over the directory
        // once more at the odd address.
        EXPECT_EQ(archive.FindByTypeAndName(OSND, "song"), 1);
    }
}

}  // namespace

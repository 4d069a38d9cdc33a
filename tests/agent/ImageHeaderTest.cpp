// The object image's identity header, dependency and entry table, as the loader reads them.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "agent/QuavertellImage.h"

namespace {

// The header as the loader expects it: built field by field from offsets and values, so that a
// misplaced field shows as a difference at its offset. Its words are in the byte order of the
// CPU the image is built for, which is the host's that loads it.
class ExpectedHeader {
public:
    ExpectedHeader() : bytes() {}
    void Text(size_t offset, const char* text) { memcpy(bytes + offset, text, strlen(text)); }
    void Word(size_t offset, int32_t value) { memcpy(bytes + offset, &value, sizeof value); }
    uint8_t bytes[OBJECT_HEADER_SIZE];
};

TEST(ImageHeader, IsTheLoadersTableByteForByte)
{
    ExpectedHeader expected;
    expected.Text(0x000, "quavertell");
    expected.Text(0x040, "quavertell");
    expected.Word(0x080, 1);
    expected.Text(0x084, "mCOOP");
    expected.Word(0x0c4, 3072);
    expected.Word(0x0c8, 16384);
    expected.Word(0x0d0, 3);
    expected.Word(0x0d4, 1);
    expected.Word(0x0d8, 1);
    expected.Word(0x0dc, 64);
    expected.Word(0x0e4, 144);
    expected.Text(0x0e8, "none");
    expected.Word(0x1d0, -1);
    expected.Word(0x1f0, 3);

    ASSERT_EQ(sizeof(objectImageHeader), static_cast<size_t>(OBJECT_HEADER_SIZE));
    const uint8_t* actual = reinterpret_cast<const uint8_t*>(&objectImageHeader);
    for (int offset = 0; offset < OBJECT_HEADER_SIZE; ++offset) {
        EXPECT_EQ(actual[offset], expected.bytes[offset]) << "at offset 0x" << std::hex << offset;
    }
}

TEST(ImageHeader, DeclaresTheRuntimeDependency) { EXPECT_STREQ(objectImageDependency, "MCoopOblet"); }

TEST(ImageEntryTable, PairsSelectorsInTheirOrderAndEndsWithTheStartRoutine)
{
    const int32_t selectors[] = {0, 1, 2, 3, 4, 6, 5, 7, 8, 9, -1};
    const int count = sizeof(selectors) / sizeof(selectors[0]);
    ASSERT_EQ(sizeof(objectImageEntryTable), count * sizeof(OEntryPair));

    const OEntryPair* pairs = objectImageEntryTable.pairs;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(pairs[i].selector, selectors[i]) << "position " << i + 1;
        EXPECT_NE(pairs[i].function, nullptr) << "position " << i + 1;
    }
    EXPECT_EQ(pairs[count - 1].function, &ObjectImageStart);

    // The four lifecycle selectors share one entry; every endpoint has its own.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(pairs[i].function, pairs[0].function);
    for (int i = 4; i < count; ++i) {
        for (int j = 0; j < i; ++j) EXPECT_NE(pairs[i].function, pairs[j].function) << i << " " << j;
    }
}

TEST(ImageEntryTable, EndpointSelectorsAndServiceNamesStandInTheirTables)
{
    const int32_t selectors[] = {4, 5, 6, 7, 8, 9};
    ASSERT_EQ(sizeof(ENDPOINT_SELECTORS), sizeof(selectors));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ENDPOINT_SELECTORS[i], selectors[i]) << i;

    const char* names[] = {
        "Quavertell.Speaker.OSoundVectorData.S",
        "Quavertell.Result.TivenAgentResult.S",
        "Quavertell.Command.TivenAgentCommand.O",
    };
    ASSERT_EQ(sizeof(ENDPOINT_SERVICE_NAMES), sizeof(names));
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(ENDPOINT_SERVICE_NAMES[i], names[i]) << i;
}

}  // namespace

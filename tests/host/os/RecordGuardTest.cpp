// Which pages of a block a record sent from it guards: only those that no other byte of its
// region shares, so that a write beside a held record is never stopped.
#include <gtest/gtest.h>

#include "host/os/RecordGuard.h"

namespace {

const uint64_t PAGE = 4096;

struct PagesCase {
    const char* name;
    uint64_t regionStart, regionEnd, recordStart, recordEnd, blockSize;
    uint64_t from, to;  // guarded; from >= to: none
};
void PrintTo(const PagesCase& c, std::ostream* out) { *out << c.name; }

class PagesOfRecordTest : public testing::TestWithParam<PagesCase> {};

TEST_P(PagesOfRecordTest, GuardsOnlyPagesTheRecordHasAlone)
{
    const PagesCase& c = GetParam();
    const GuardedPages pages = PagesOfRecord(c.regionStart, c.regionEnd, c.recordStart, c.recordEnd, c.blockSize, PAGE);
    if (c.from >= c.to) {
        EXPECT_GE(pages.from, pages.to) << "[" << pages.from << ", " << pages.to << ")";
    } else {
        EXPECT_EQ(pages.from, c.from);
        EXPECT_EQ(pages.to, c.to);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, PagesOfRecordTest,
                         testing::Values(
                             // A sound piece's record is its whole region, smaller than the block's one page.
                             PagesCase{"WholeRegionBelowAPage", 0, 1280, 0, 1280, PAGE, 0, PAGE},
                             PagesCase{"WholeRegionOfThreePages", 0, 3 * PAGE, 0, 3 * PAGE, 3 * PAGE, 0, 3 * PAGE},
                             // The block's bytes past the region are no record's.
                             PagesCase{"WholeRegionEndingMidPage", 0, 10000, 0, 10000, 3 * PAGE, 0, 3 * PAGE},
                             // Two records in one page: neither has a page alone.
                             PagesCase{"FirstOfTwoInOnePage", 0, 200, 0, 100, PAGE, 0, 0},
                             PagesCase{"SecondOfTwoInOnePage", 0, 200, 100, 200, PAGE, 0, 0},
                             // A record that shares its last page with the next: only the pages before it.
                             PagesCase{"SharesItsLastPage", 0, 10000, 0, 6000, 3 * PAGE, 0, PAGE},
                             // One that shares its first page with the one before and runs to the region's end.
                             PagesCase{"SharesItsFirstPage", 0, 10000, 5000, 10000, 3 * PAGE, 2 * PAGE, 3 * PAGE},
                             PagesCase{"OneWholePageInTheMiddle", 0, 3 * PAGE, PAGE, 2 * PAGE, 3 * PAGE, PAGE,
                                       2 * PAGE},
                             PagesCase{"InsideOnePageInTheMiddle", 0, 3 * PAGE, PAGE + 8, 2 * PAGE - 8, 3 * PAGE, 0, 0},
                             PagesCase{"Empty", 0, 200, 50, 50, PAGE, 0, 0}),
                         [](const testing::TestParamInfo<PagesCase>& info) { return std::string(info.param.name); });

}  // namespace

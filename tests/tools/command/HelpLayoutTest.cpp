// Help text filled to a width: paragraphs refilled, indented lines kept and hung under their own
// text, two-column lists wrapped under their second column.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/command/HelpLayout.h"

namespace {

// The name becomes the suffix of the generated test's name, so each must be unique and made of
// letters, digits or underscores. The filled text is compared whole, line ends included.
struct FillCase {
    const char* name;
    const char* text;
    size_t width;
    const char* filled;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of the
// struct's raw bytes.
void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }

class FillTextTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillTextTest, FillsToTheWidth)
{
    const std::string filled = FillText(GetParam().text, GetParam().width);
    EXPECT_EQ(filled, GetParam().filled);
}

// A line may use the full width: in the first case "nine" would bring line one from 39 columns to
// 44, so it moves down, while line two ends at exactly 40. In the hanging case the gap ends at
// column 13, so later lines start there; the single space inside "wait MS" does not count as a
// gap.
INSTANTIATE_TEST_SUITE_P(
    Texts, FillTextTest,
    ::testing::Values(
        FillCase{"LinesOfAParagraphAreJoinedAndFilledAgain",
                 "one two three four five six seven eight nine ten eleven twelve thirteen\nfourteen fifteen\n", 40,
                 "one two three four five six seven eight\nnine ten eleven twelve thirteen fourteen\nfifteen\n"},
        FillCase{"ABlankLineEndsAParagraph", "alpha beta\n\ngamma\n", 40, "alpha beta\n\ngamma\n"},
        FillCase{"ALeadInEndingInAColonKeepsTheListUnderIt", "the steps:\n  play  send a command\n  wait  wait\n", 40,
                 "the steps:\n  play  send a command\n  wait  wait\n"},
        FillCase{"AnIndentedLineThatFitsIsKeptAsWritten", "  x      y\n", 40, "  x      y\n"},
        FillCase{"ALongIndentedLineHangsUnderTheTextAfterItsGap",
                 "  wait MS    let MS milliseconds pass on the run's clock, and then go on\n", 40,
                 "  wait MS    let MS milliseconds pass on\n             the run's clock, and then\n"
                 "             go on\n"},
        FillCase{"ALongIndentedLineWithoutAGapHangsUnderItsOwnStart",
                 "    send a play command and go on once its result has come\n", 40,
                 "    send a play command and go on once\n    its result has come\n"},
        FillCase{"AWordLongerThanTheLineStandsAlone",
                 "see Quavertell.Command.TivenAgentCommand.O.and.more.words here\n", 40,
                 "see\nQuavertell.Command.TivenAgentCommand.O.and.more.words\nhere\n"}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(ColumnTextTest, WrapsTheSecondColumnUnderItselfAndMovesAWideFirstColumnsTextDown)
{
    // The second column starts at 15: indent 2, the 11 characters of "-q, --quiet", then 2 spaces.
    // The 31-character option does not push it further right, and an empty text leaves no trailing
    // spaces.
    const std::string columns = ColumnText({{"-q, --quiet", "leave out the closing summary line of the run"},
                                            {"--a-very-long-option-name VALUE", "its text"},
                                            {"--json", ""}},
                                           40);
    EXPECT_EQ(columns, "  -q, --quiet  leave out the closing\n"
                       "               summary line of the run\n"
                       "  --a-very-long-option-name VALUE\n"
                       "               its text\n"
                       "  --json\n");
}

TEST(ColumnTextTest, ANarrowWidthIsTakenAsTheNarrowestLayout)
{
    // The row needs 8 columns, so a width of 5 taken literally would have to break it.
    EXPECT_EQ(ColumnText({{"a", "b c"}}, 5), ColumnText({{"a", "b c"}}, 40));
    EXPECT_EQ(FillText("a b\n", 0), "a b\n");
}

}  // namespace

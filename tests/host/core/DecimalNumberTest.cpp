// The one reader of whole decimal numbers: what it takes, what it refuses, and its bounds.
#include "host/core/DecimalNumber.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Feeds one table of texts to ParseInteger, with the bounds fixed at -1000 and 1000. Each row says
// whether its text is taken and which value it then gives; a single test body checks both the
// returned verdict and the output, and the row's name becomes the name of its test.
struct NumberCase {
    const char* name;
    // A std::string, not a C string, so that a text can hold a NUL.
    std::string text;
    bool taken;
    long long value;  // when taken
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }

class DecimalNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DecimalNumbers, AreTakenWholeWithinTheirBounds)
{
    const NumberCase& c = GetParam();
    // No row expects 77, so any write on a refusal shows.
    long long value = 77;
    EXPECT_EQ(ParseInteger(c.text, -1000, 1000, &value), c.taken);
    EXPECT_EQ(value, c.taken ? c.value : 77);  // a refused text leaves the value alone
}

// NulInside is three characters, '5', NUL and '1'; its literal is split so that the 1 does not
// join the octal escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalNumbers,
    ::testing::Values(NumberCase{"Zero", "0", true, 0}, NumberCase{"Negative", "-5", true, -5},
                      NumberCase{"LeadingZeros", "007", true, 7}, NumberCase{"UpperBound", "1000", true, 1000},
                      NumberCase{"LowerBound", "-1000", true, -1000}, NumberCase{"AboveTheBound", "1001", false, 0},
                      NumberCase{"BelowTheBound", "-1001", false, 0},
                      NumberCase{"PastLongLong", "99999999999999999999", false, 0}, NumberCase{"Empty", "", false, 0},
                      NumberCase{"MinusAlone", "-", false, 0}, NumberCase{"Plus", "+5", false, 0},
                      NumberCase{"SpaceBefore", " 5", false, 0}, NumberCase{"SpaceAfter", "5 ", false, 0},
                      NumberCase{"Hexadecimal", "0x10", false, 0}, NumberCase{"Fraction", "1.5", false, 0},
                      NumberCase{"TwoMinuses", "--5", false, 0},
                      NumberCase{"NulInside",
                                 std::string("5\0"
                                             "1",
                                             3),
                                 false, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

}  // namespace

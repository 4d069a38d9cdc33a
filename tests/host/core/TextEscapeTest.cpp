// The one text escaper in its three forms: which bytes each keeps, and that a byte that is not
// valid UTF-8 never reaches a UTF-8 or JSON text unescaped.
#include <gtest/gtest.h>

#include <string>

#include "host/core/TextEscape.h"

namespace {

// Runs a table of byte strings through EscapeText in its ASCII, UTF-8 and JSON forms and compares
// each result with the text expected. Each case holds one input and its three outputs, and the
// parameterized test checks all three, so a new case is one more row. A separate test covers
// JsonString, which puts the JSON form in quotes.
struct EscapeCase {
    const char* what;
    std::string text;
    std::string ascii;
    std::string utf8;
    std::string json;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const EscapeCase& test, std::ostream* out) { *out << test.what; }

class TextEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TextEscapeTest, EachFormKeepsOnlyWhatItsReaderTakes)
{
    const EscapeCase& test = GetParam();
    EXPECT_EQ(EscapeText(test.text, TEXT_ASCII), test.ascii);
    EXPECT_EQ(EscapeText(test.text, TEXT_UTF8), test.utf8);
    EXPECT_EQ(EscapeText(test.text, TEXT_JSON), test.json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextEscapeTest,
    ::testing::Values(
        EscapeCase{"Plain", "chime 1.wav", "chime 1.wav", "chime 1.wav", "chime 1.wav"},
        EscapeCase{"Controls", "a\tb\x1b[2J\x7f", "a\\x09b\\x1B[2J\\x7F", "a\\x09b\\x1B[2J\\x7F",
                   "a\\u0009b\\u001B[2J\x7f"},
        EscapeCase{"QuoteAndBackslash", "\"a\\b\"", "\"a\\x5Cb\"", "\"a\\x5Cb\"", "\\\"a\\\\b\\\""},
        EscapeCase{"TwoThreeFourByteSequences", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8a",
                   "\\xC3\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x94\\x8A", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8a",
                   "\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x8a"},
        EscapeCase{"C1Control",
                   "\xc2\x9b"
                   "2J",
                   "\\xC2\\x9B2J", "\\xC2\\x9B2J",
                   "\xc2\x9b"
                   "2J"},
        EscapeCase{"InvalidBytes", "\xff\xfe", "\\xFF\\xFE", "\\xFF\\xFE", "\\\\xFF\\\\xFE"},
        EscapeCase{"CutSequence", "ab\xe2\x82", "ab\\xE2\\x82", "ab\\xE2\\x82", "ab\\\\xE2\\\\x82"},
        EscapeCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF",
                   "\\\\xC0\\\\xAF\\\\xE0\\\\x80\\\\xAF"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80", "\\\\xED\\\\xA0\\\\x80"},
        EscapeCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80",
                   "\\\\xF4\\\\x90\\\\x80\\\\x80"},
        EscapeCase{"ValidAfterInvalid", "\xff\xc3\xa9", "\\xFF\\xC3\\xA9", "\\xFF\xc3\xa9", "\\\\xFF\xc3\xa9"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.what); });

// The invalid byte and the quote are escaped first, and the quotes around the whole are added
// unescaped.
TEST(JsonStringTest, QuotesTheEscapedText) { EXPECT_EQ(JsonString("a\xff\"b"), "\"a\\\\xFF\\\"b\""); }

}  // namespace

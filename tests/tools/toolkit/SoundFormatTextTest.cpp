// An archive entry's type code as the tools and the Python module show it: its characters when
// all four are printable, the whole word in hex when any is not. A length in seconds as printf
// writes it, from its own faster rounding.
#include "tools/toolkit/SoundFormatText.h"

#include <math.h>
#include <stdio.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SoundFormatTextTest, TypeCodeText)
{
    const struct {
        uint32_t type;
        const char* text;
    } cases[] = {
        {0x45564157, "WAVE"},                              // stored low byte first
        {0x4944494D, "MIDI"},       {0x20202020, "    "},  // the lowest printable character
        {0x7E7E7E7E, "~~~~"},                              // the highest
        {0x7F564157, "0x7F564157"}, {0x1F564157, "0x1F564157"}, {0x00564157, "0x00564157"},  // a NUL ends no text early
        {0x80564157, "0x80564157"},  // bytes past ASCII would not be valid UTF-8 for Python
        {0xFFFFFFFF, "0xFFFFFFFF"}, {0x00000000, "0x00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TypeCodeText(c.type), c.text);
    }
}

// What printf writes, the reference for every length.
std::string PrintfSeconds(double seconds)
{
    char text[400];
    snprintf(text, sizeof(text), "%.2f s", seconds);
    return text;
}

TEST(SoundFormatTextTest, SecondsTextRoundsAsPrintfDoes)
{
    const struct {
        const char* what;
        std::vector<double> lengths;
    } groups[] = {
        {"plain lengths", {0.0, 0.004, 0.1, 1.5, 6553.6, 3600.0}},
        {"ties exact in binary go to the even digit", {0.005, 0.015, 0.025, 0.125, 0.375, 0.625, 0.875}},
        {"near ties, decided by the binary value", {1.005, 2.675, 1.115, 0.995, 9.995, 99.995}},
        {"the smallest, a subnormal among them", {1e-300, 5e-324}},
        {"at the edge of the rounding on integers", {9999999999999998.0, 1e16 - 2, 1e16, 1e16 + 2}},
        {"past it, written the slow way", {1e17, 1e20, 1e300, 1.7976931348623157e308}},
        {"a negative zero, infinity, not a number", {-0.0, HUGE_VAL, NAN}},
    };
    char text[SECONDS_TEXT_SIZE];
    for (const auto& group : groups) {
        SCOPED_TRACE(group.what);
        for (const double seconds : group.lengths) {
            SCOPED_TRACE(seconds);
            EXPECT_EQ(SecondsText(seconds, text), PrintfSeconds(seconds));
            EXPECT_EQ(SecondsText(seconds), PrintfSeconds(seconds));
        }
    }
    for (const double seconds : {-1.0, -1e-300, -HUGE_VAL}) {
        EXPECT_EQ(SecondsText(seconds, text), "-");
    }
}

TEST(SoundFormatTextTest, SecondsTextOfEveryKindOfLengthMatchesPrintf)
{
    // The lengths a listing shows (bytes over a byte rate), each hundredth's tie and the doubles
    // either side of it, and values spread over the whole range of exponents.
    std::vector<double> lengths;
    for (uint32_t bytes = 0; bytes < 200000; bytes += 37) {
        for (const double rate : {8000.0, 32000.0, 44100.0 * 4}) {
            lengths.push_back(bytes / rate);
        }
    }
    for (int hundredths = 0; hundredths < 20000; ++hundredths) {
        const double tie = (hundredths + 0.5) / 100;
        lengths.insert(lengths.end(), {tie, nextafter(tie, 0), nextafter(tie, HUGE_VAL)});
    }
    std::mt19937_64 random(22);
    std::uniform_real_distribution<double> exponent(-30, 19);
    for (int i = 0; i < 100000; ++i) {
        lengths.push_back(pow(10, exponent(random)));
    }
    char text[SECONDS_TEXT_SIZE];
    for (const double seconds : lengths) {
        ASSERT_EQ(SecondsText(seconds, text), PrintfSeconds(seconds)) << seconds;
    }
}

}  // namespace

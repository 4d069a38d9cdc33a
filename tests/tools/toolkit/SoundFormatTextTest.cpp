// An archive entry's type code as the tools and the Python module show it: its characters when
// all four are printable, the whole word in hex when any is not.
#include "tools/toolkit/SoundFormatText.h"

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

}  // namespace

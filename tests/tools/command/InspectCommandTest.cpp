// `quavertell inspect` on the agent's real object image, and on files that are not images.
#include "tests/tools/command/CommandFixture.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

using InspectCommandTest = CommandTest;

TEST_F(InspectCommandTest, ShowsTheHeaderFieldsAndTheEntryTableOfTheAgentsImage)
{
    const CommandResult inspect = Run({"inspect", QUAVERTELL_IMAGE_PATH});
    ASSERT_EQ(inspect.exitStatus, 0) << inspect.err;
    const char* const rows[] = {
        "object name                 0x0  \"quavertell\"\n",
        "object name copy           0x40  \"quavertell\"\n",
        "platform value             0x80  1\n",
        "metaspace                  0x84  \"mCOOP\"\n",
        "configuration words        0xc4  3072 16384 0 3 1 1 64 0 144\n",
        "configuration text         0xe8  \"none\"\n",
        "after the text            0x1d0  -1\n",
        "last configuration word   0x1f0  3\n",
        "other bytes                      all 0\n",
        "dependency: \"MCoopOblet\"\n",
    };
    for (const char* row : rows) {
        EXPECT_THAT(inspect.out, HasSubstr(row));
    }
    EXPECT_THAT(inspect.out, ContainsRegex("start-up routine: ObjectImageStart at 0x[0-9a-f]+\n"));
    // The lifecycle entries, the Speaker and Result subjects' and the Command observer's, in order.
    EXPECT_THAT(inspect.out, ContainsRegex("entry table \\(11 pairs, the end pair included\\):\n"
                                           "selector +function +note\n"
                                           " +0 +0x[0-9a-f]+\n +1 +0x[0-9a-f]+\n +2 +0x[0-9a-f]+\n +3 +0x[0-9a-f]+\n"
                                           " +4 +0x[0-9a-f]+\n +6 +0x[0-9a-f]+\n +5 +0x[0-9a-f]+\n +7 +0x[0-9a-f]+\n"
                                           " +8 +0x[0-9a-f]+\n +9 +0x[0-9a-f]+\n +-1 +0x[0-9a-f]+ +end of table"));
}

}  // namespace

// `quavertell inspect` on the agent's real object image, and on files that are not images.
#include <algorithm>

#include <nlohmann/json.hpp>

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

TEST_F(InspectCommandTest, JsonGivesTheSameFieldsAsNumbersAndTexts)
{
    const CommandResult inspect = Run({"inspect", "--json", QUAVERTELL_IMAGE_PATH});
    ASSERT_EQ(inspect.exitStatus, 0) << inspect.err;
    const nlohmann::json image = nlohmann::json::parse(inspect.out);
    EXPECT_EQ(image["machine"], 62);
    EXPECT_EQ(image["header"], nlohmann::json::parse(R"({"objectName":"quavertell","objectNameCopy":"quavertell",
        "platformValue":1,"metaspace":"mCOOP","configWords":[3072,16384,0,3,1,1,64,0,144],"configText":"none",
        "configAfterText":-1,"configLast":3,"otherBytes":"all 0"})"));
    EXPECT_EQ(image["dependency"], "MCoopOblet");
    EXPECT_EQ(image["entryTable"]["state"], "read");
    const nlohmann::json& entries = image["entryTable"]["entries"];
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries[10]["selector"], -1);
    EXPECT_EQ(entries[10]["startRoutine"], true);
    EXPECT_EQ(entries[10]["function"], image["startAddress"]);
}

TEST_F(InspectCommandTest, AHeaderTextWithTerminalBytesIsShownEscapedNotMasked)
{
    std::vector<uint8_t> image = ReadFile(QUAVERTELL_IMAGE_PATH);
    const std::string metaspace = "mCOOP";
    auto at = std::search(image.begin(), image.end(), metaspace.begin(), metaspace.end());
    ASSERT_NE(at, image.end());
    const std::string garbling = "m\x1b[2J";
    std::copy(garbling.begin(), garbling.end(), at);
    const CommandResult inspect = Run({"inspect", WriteFile("odd.image.so", image)});
    EXPECT_EQ(inspect.exitStatus, 2);
    EXPECT_THAT(inspect.err, HasSubstr("not an object image: metaspace \"m\\x1B[2J\", expected \"mCOOP\"\n"));
}

TEST_F(InspectCommandTest, AFileThatIsNoImageIsSaidInOneLineWithItsReasonOnce)
{
    const std::string text = WriteFile("notes.txt", {'h', 'i', '\n'});
    const CommandResult inspect = Run({"inspect", text});
    EXPECT_EQ(inspect.exitStatus, 2);
    EXPECT_EQ(inspect.err, "quavertell inspect: " + text + ": not an object image: not an ELF file\n");
    // An ELF file that is not an image: the command itself.
    EXPECT_EQ(Run({"inspect", QUAVERTELL_COMMAND}).err,
              "quavertell inspect: " QUAVERTELL_COMMAND ": not an object image: no .object_header section\n");
    const std::string missing = Path("nope.so");
    EXPECT_EQ(Run({"inspect", missing}).err,
              "quavertell inspect: cannot read '" + missing + "': No such file or directory\n");
}

}  // namespace

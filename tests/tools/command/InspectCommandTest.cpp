// `quavertell inspect` on the agent's real object image, and on files that are not images.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/ObjectImage.h"
#include "tests/host/os/ElfPatching.h"
#include "tests/tools/command/CommandFixture.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

using InspectCommandTest = CommandTest;

// Reads the text report of an image that loads without fault, so the exact column spacing of the
// rows is part of what is checked.
TEST_F(InspectCommandTest, ShowsTheHeaderFieldsAndTheEntryTableOfTheAgentsImage)
{
    const CommandResult inspect = Run({"inspect", QUAVERTELL_IMAGE_PATH});
    ASSERT_EQ(inspect.exitStatus, 0) << inspect.err;
    // Each row is searched for on its own, so a failure names the row that differs, but their
    // order is not checked. The offsets agree with the values: nine 4-byte configuration words
    // from 0xc4 take 36 bytes and end at 0xe8, where the configuration text begins.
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
    // Addresses change with every build, so any hexadecimal number is accepted for them; selectors
    // and their order are fixed, with 6 listed before 5. Ten selectors from 0 to 9 and the closing
    // -1 make the 11 pairs.
    EXPECT_THAT(inspect.out, ContainsRegex("start-up routine: ObjectImageStart at 0x[0-9a-f]+\n"));
    // The lifecycle entries, the Speaker and Result subjects' and the Command observer's, in order.
    EXPECT_THAT(inspect.out, ContainsRegex("entry table \\(11 pairs, the end pair included\\):\n"
                                           "selector +function +note\n"
                                           " +0 +0x[0-9a-f]+\n +1 +0x[0-9a-f]+\n +2 +0x[0-9a-f]+\n +3 +0x[0-9a-f]+\n"
                                           " +4 +0x[0-9a-f]+\n +6 +0x[0-9a-f]+\n +5 +0x[0-9a-f]+\n +7 +0x[0-9a-f]+\n"
                                           " +8 +0x[0-9a-f]+\n +9 +0x[0-9a-f]+\n +-1 +0x[0-9a-f]+ +end of table"));
    // The services with their entries' selectors: the two subjects' control, the observer's connect.
    EXPECT_THAT(inspect.out, HasSubstr("\nservices (3, registered at init):\n"
                                       "selector  name\n"
                                       "       4  Quavertell.Speaker.OSoundVectorData.S\n"
                                       "       5  Quavertell.Result.TivenAgentResult.S\n"
                                       "       8  Quavertell.Command.TivenAgentCommand.O\n"));
}

TEST_F(InspectCommandTest, JsonGivesTheSameFieldsAsNumbersAndTexts)
{
    const CommandResult inspect = Run({"inspect", "--json", QUAVERTELL_IMAGE_PATH});
    ASSERT_EQ(inspect.exitStatus, 0) << inspect.err;
    const nlohmann::json image = nlohmann::json::parse(inspect.out);
    EXPECT_EQ(image["machine"], 62);
    // Parsed values are compared, so key order and spacing do not matter, but an added, missing or
    // changed field fails the test.
    EXPECT_EQ(image["header"], nlohmann::json::parse(R"({"objectName":"quavertell","objectNameCopy":"quavertell",
        "platformValue":1,"metaspace":"mCOOP","configWords":[3072,16384,0,3,1,1,64,0,144],"configText":"none",
        "configAfterText":-1,"configLast":3,"otherBytes":"all 0"})"));
    EXPECT_EQ(image["dependency"], "MCoopOblet");
    EXPECT_EQ(image["entryTable"]["state"], "read");
    const nlohmann::json& entries = image["entryTable"]["entries"];
    // Must stop the test on a mismatch, because the lookups of entry 10 below do not check the
    // array's bounds.
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries[10]["selector"], -1);
    EXPECT_EQ(entries[10]["startRoutine"], true);
    // The end pair carries the start-up routine's address as its function, so the two fields must
    // agree whatever the address is in this build.
    EXPECT_EQ(entries[10]["function"], image["startAddress"]);
    EXPECT_EQ(image["services"],
              nlohmann::json::parse(R"([{"selector":4,"name":"Quavertell.Speaker.OSoundVectorData.S"},
        {"selector":5,"name":"Quavertell.Result.TivenAgentResult.S"},
        {"selector":8,"name":"Quavertell.Command.TivenAgentCommand.O"}])"));
    EXPECT_EQ(image["servicesNote"], nullptr);
}

// Puts an escape sequence that would clear a terminal into the header, and expects it back as
// visible characters in the error.
TEST_F(InspectCommandTest, AHeaderTextWithTerminalBytesIsShownEscapedNotMasked)
{
    // The change is made to a copy in memory and written under another name, so the built image
    // stays as it is for the other tests.
    std::vector<uint8_t> image = ReadFile(QUAVERTELL_IMAGE_PATH);
    const std::string metaspace = "mCOOP";
    auto at = std::search(image.begin(), image.end(), metaspace.begin(), metaspace.end());
    // Without a match the copy below would write past the end of the vector.
    ASSERT_NE(at, image.end());
    // The escape ends at the bracket, which is no hexadecimal digit, so this is five bytes, as
    // long as "mCOOP". It replaces the text in place and moves nothing after it.
    const std::string garbling = "m\x1b[2J";
    std::copy(garbling.begin(), garbling.end(), at);
    const CommandResult inspect = Run({"inspect", WriteFile("odd.image.so", image)});
    EXPECT_EQ(inspect.exitStatus, 2);
    EXPECT_THAT(inspect.err, HasSubstr("not an object image: metaspace \"m\\x1B[2J\", expected \"mCOOP\"\n"));
}

// The services' list when an image has none, or one the file does not hold whole: the rest of
// the image is still shown.
TEST_F(InspectCommandTest, ServicesThatAreNotListedOrNotWholeAreSaidSo)
{
    const std::vector<uint8_t> good = ReadFile(QUAVERTELL_IMAGE_PATH);
    // Finds the list's bytes in the file from its symbol: the distance of the symbol's address
    // from its section's address, added to the section's file offset. With a section at address
    // 0x3000 and offset 0x2000, a symbol at 0x3040 lies at 0x2040. The pointer goes into the
    // vector, so it holds only until that is resized.
    auto servicesAt = [](std::vector<uint8_t>& image) {
        const Elf64_Sym& symbol = elfpatch::Symbol(image, OBJECT_SERVICES_SYMBOL);
        const Elf64_Shdr* sections =
            reinterpret_cast<const Elf64_Shdr*>(image.data() + elfpatch::Header(image).e_shoff);
        const Elf64_Shdr& section = sections[symbol.st_shndx];
        return image.data() + section.sh_offset + (symbol.st_value - section.sh_addr);
    };
    std::vector<uint8_t> cut = good;
    // Only the size recorded in the symbol changes, not the list itself; 100 is less than one
    // 136-byte service.
    elfpatch::Symbol(cut, OBJECT_SERVICES_SYMBOL).st_size = 100;
    std::vector<uint8_t> unterminated = good;
    // Fills the first service's name to its last byte, leaving no terminating null, so a reader
    // has to stop at the end of the field.
    memset(servicesAt(unterminated) + offsetof(ObjectImageService, name), 'x', sizeof(ObjectImageService::name));
    struct Case {
        std::string path;
        const char* shown;
    };
    // The patched files are written while this array is built, under different names, so all of
    // them exist before the loop starts.
    const Case cases[] = {
        // Declared by hand, without OBJECT_IMAGE.
        {TEST_IMAGE_PATH, "\nservices: not listed (the image lists them when declared with OBJECT_IMAGE)\n"},
        {WriteFile("cut.image.so", cut),
         "\nservices: unreadable: the list of services is 100 bytes, not whole 136-byte services inside the file\n"},
        {WriteFile("unterminated.image.so", unterminated),
         "\nservices: unreadable: service 0's name fills its field\n"},
    };
    for (const Case& image : cases) {
        SCOPED_TRACE(image.path);
        const CommandResult inspect = Run({"inspect", image.path});
        // An unreadable list is reported inside the output and the command still succeeds, unlike
        // a file that is no image, which ends with status 2.
        EXPECT_EQ(inspect.exitStatus, 0) << inspect.err;
        EXPECT_THAT(inspect.out, HasSubstr("entry table ("));
        EXPECT_THAT(inspect.out, HasSubstr(image.shown));
    }
}

TEST_F(InspectCommandTest, AFileThatIsNoImageIsSaidInOneLineWithItsReasonOnce)
{
    // The error is compared whole rather than searched, so a second line or a repeated reason
    // would fail the test.
    const std::string text = WriteFile("notes.txt", {'h', 'i', '\n'});
    const CommandResult inspect = Run({"inspect", text});
    EXPECT_EQ(inspect.exitStatus, 2);
    EXPECT_EQ(inspect.err, "quavertell inspect: " + text + ": not an object image: not an ELF file\n");
    // An ELF file that is not an image: the command itself.
    EXPECT_EQ(Run({"inspect", QUAVERTELL_COMMAND}).err,
              "quavertell inspect: " QUAVERTELL_COMMAND ": not an object image: no .object_header section\n");
    // Only names a path in the test's directory; nothing creates the file, so opening it fails
    // with the system's own message.
    const std::string missing = Path("nope.so");
    EXPECT_EQ(Run({"inspect", missing}).err,
              "quavertell inspect: cannot read '" + missing + "': No such file or directory\n");
}

}  // namespace

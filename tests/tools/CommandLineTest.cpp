// The command line as a whole: help that lists the subcommands, and usage or set-up errors that
// exit with 2 and say what is wrong.
#include <filesystem>

#include "CommandFixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using CommandLineTest = CommandTest;

// Help that was asked for is a success: it goes to standard output with status 0, unlike the usage
// errors below. It works at the top and after a subcommand, and -h is accepted for --help.
TEST_F(CommandLineTest, HelpListsEveryCommandAndEveryOption)
{
    const CommandResult top = Run({"--help"});
    EXPECT_EQ(top.exitStatus, 0);
    for (const char* command : {"oda pack", "oda list", "oda check", "oda extract"}) {
        EXPECT_THAT(top.out, HasSubstr(command));
    }
    const CommandResult pack = Run({"oda", "pack", "--help"});
    EXPECT_EQ(pack.exitStatus, 0);
    EXPECT_THAT(pack.out, HasSubstr("usage: quavertell oda pack [options] OUT.oda FILE..."));
    EXPECT_THAT(pack.out, HasSubstr("--convert"));
    EXPECT_THAT(pack.out, HasSubstr("--format FORMAT"));
    EXPECT_THAT(Run({"oda", "extract", "-h"}).out, HasSubstr("--force"));
}

struct UsageCase {
    // The arguments after the program's name, which the messages supply themselves.
    std::vector<std::string> args;
    // A part of the expected error text, looked for anywhere in the error output.
    std::string message;
};

TEST_F(CommandLineTest, BadUsageExitsWithTwoAndSaysWhatIsWrong)
{
    // A playable file, so that rows which pass it can fail only over the arguments under test.
    const std::string wav = WriteFile("tone.wav", PlayableWav(16000, 100));
    const std::string text = WriteFile("notes.txt", {'h', 'i', '\n'});
    // Only named, never written here: rows that use it must fail before an archive is created.
    const std::string archive = Path("out.oda");
    const std::string missing = Path("missing.oda");
    // The last two rows separate the archive checks: 8 bytes with the right magic fail over the
    // length, while 64 zero bytes are long enough and fail over the magic. That last row also
    // names a file as its target directory, yet the archive is what gets reported.
    const UsageCase cases[] = {
        {{}, "quavertell: missing command (one of: oda)"},
        {{"bogus"}, "quavertell: unknown command 'bogus'"},
        {{"oda"}, "quavertell oda: missing command"},
        {{"oda", "--bogus"}, "quavertell oda: unknown option '--bogus'"},
        {{"oda", "pack", "--bogus", archive, wav}, "quavertell oda pack: unknown option '--bogus'"},
        {{"oda", "pack", "-x", archive, wav}, "unknown option '-x'"},
        {{"oda", "pack", archive}, "quavertell oda pack: missing operand"},
        {{"oda", "list"}, "quavertell oda list: missing operand"},
        {{"oda", "list", archive, archive}, "quavertell oda list: too many operands"},
        {{"oda", "pack", archive, wav, "--format"}, "option '--format' needs a value (FORMAT)"},
        {{"oda", "pack", "--convert", "--format=44k", archive, wav}, "unknown format '44k' for --format"},
        {{"oda", "pack", "--format", "8k8", archive, wav}, "--format applies only with --convert"},
        {{"oda", "extract", "--force=yes", archive, Path("dir")}, "option '--force' takes no value"},
        {{"oda", "pack", archive, Path("missing.wav")}, "cannot read '" + Path("missing.wav") + "'"},
        {{"oda", "list", missing}, "cannot read '" + missing + "': No such file or directory"},
        {{"oda", "list", text}, text + ": not an ODA archive: bad magic"},
        {{"oda", "check", text}, "not an ODA archive: bad magic"},
        {{"oda", "extract", text, Path("dir")}, "not an ODA archive: bad magic"},
        {{"oda", "list", WriteFile("stub.oda", {'O', 'D', 'A', 'R', 0, 0, 0, 0})},
         "not an ODA archive: shorter than its 64-byte header"},
        {{"oda", "extract", WriteFile("empty.oda", std::vector<uint8_t>(64, 0)), text}, "bad magic"},
    };
    for (const UsageCase& usage : cases) {
        SCOPED_TRACE(usage.message);
        const CommandResult result = Run(usage.args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, StartsWith("quavertell"));
        EXPECT_THAT(result.err, HasSubstr(usage.message));
        // Errors go to the error output only, so a caller that reads standard output gets nothing
        // to mistake for a result.
        EXPECT_EQ(result.out, "");
    }
    // Checked after the whole table: no refused pack, not even the one with an unreadable input,
    // may leave an archive behind.
    EXPECT_FALSE(std::filesystem::exists(archive));
}

TEST_F(CommandLineTest, ExtractIntoSomethingThatIsNotADirectoryIsASetUpError)
{
    // The archive is a good one with a playable entry, so the target is the only thing wrong.
    const std::string archive = WriteFile("a.oda", RawArchive({{"WAVE", "tone", PlayableWav(8000, 10)}}));
    // The path exists but is a plain file, so it can be neither used nor created as a directory.
    const std::string file = WriteFile("file", {'x'});
    const CommandResult result = Run({"oda", "extract", archive, file});
    // The same status as for wrong usage, since nothing could be started.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr("cannot use '" + file + "' as the directory to extract into"));
}

}  // namespace

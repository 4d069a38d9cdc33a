// The command line as a whole: help that lists the subcommands, and usage or set-up errors that
// exit with 2 and say what is wrong.
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/SystemCallTable.h"
#include "tests/tools/command/CommandFixture.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using CommandLineTest = CommandTest;

// Runs the built command with good and bad arguments and checks what a caller sees: exit status,
// standard output and standard error. Tables that pair argument lists with expected text drive
// many of the tests, and SCOPED_TRACE names the case that failed. Where arguments are enough a
// test calls Run; where a standard stream has to be a given file, a pipe or closed, it fills in
// Streams and calls Start, then Wait. Tests about outputs also read files back, to show what was
// written or left alone.
TEST_F(CommandLineTest, HelpListsEveryCommandAndEveryOption)
{
    const CommandResult top = Run({"--help"});
    EXPECT_EQ(top.exitStatus, 0);
    for (const char* command : {"play", "run", "inspect", "oda pack", "oda list", "oda check", "oda extract"}) {
        EXPECT_THAT(top.out, HasSubstr(command));
    }
    EXPECT_THAT(top.out, HasSubstr("--version"));
    const CommandResult pack = Run({"oda", "pack", "--help"});
    EXPECT_EQ(pack.exitStatus, 0);
    EXPECT_THAT(pack.out, HasSubstr("Usage: quavertell oda pack [options] OUT.oda FILE..."));
    EXPECT_THAT(pack.out, HasSubstr("--convert"));
    EXPECT_THAT(pack.out, HasSubstr("--format 16k16|8k8"));
    EXPECT_THAT(Run({"oda", "extract", "-h"}).out, HasSubstr("--force"));

    const CommandResult play = Run({"play", "--help"});
    EXPECT_EQ(play.exitStatus, 0);
    EXPECT_THAT(play.out, HasSubstr("Usage: quavertell play [options] [ENTRY...]"));
    // Each option that takes a value is matched together with its placeholder, so a change to
    // either one shows here.
    for (const char* option : {"--archive FILE", "--no-archive", "--image FILE", "--out FILE.wav", "--realtime",
                               "--device NAME", "--trace FILE.json", "--agent-id N", "--tag N", "--design NAME",
                               "--volume-switch N", "--speaker-hold N", "--fail CALL[@N][=STATUS]"}) {
        EXPECT_THAT(play.out, HasSubstr(option));
    }
    EXPECT_THAT(Run({"inspect", "--help"}).out, HasSubstr("Usage: quavertell inspect [options] IMAGE"));
}

// Every --help, laid out for a pipe: 80 columns, and the sections the manual pages are made from.
TEST_F(CommandLineTest, EveryHelpFitsEightyColumnsAndEndsWithExamplesAndTheExitStatus)
{
    // The empty list stands for the command as a whole, asked for as `quavertell --help`.
    const std::vector<std::vector<std::string>> commands = {{},
                                                            {"play"},
                                                            {"run"},
                                                            {"inspect"},
                                                            {"oda"},
                                                            {"oda", "pack"},
                                                            {"oda", "list"},
                                                            {"oda", "check"},
                                                            {"oda", "extract"}};
    for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        const CommandResult help = Run(args);
        // The word pushed above means args has a first element even for the empty list, whose
        // trace reads "--help". The five oda cases all read "oda".
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(help.exitStatus, 0);
        std::istringstream lines(help.out);
        // getline drops the newline, so a line of exactly 80 bytes still passes.
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        EXPECT_THAT(help.out, StartsWith("Usage: quavertell"));
        // Options must come before Examples, and Examples must hold a caption ending in a colon
        // with a `$ quavertell` line under it. The dollar sign is in brackets because a bare one
        // would match an end of text and not the character.
        EXPECT_THAT(help.out, ContainsRegex("\nOptions:\n(.*\n)*Examples:\n  .*:\n    [$] quavertell .*\n"));
        EXPECT_THAT(help.out, HasSubstr("\nExit status:\n  0  the job was done\n"));

        // `help COMMAND`, -h and a -h among other one-letter options give the same text.
        std::vector<std::string> asked = {"help"};
        asked.insert(asked.end(), command.begin(), command.end());
        EXPECT_EQ(Run(asked).out, help.out);
        // The last word is still the --help pushed above; replacing it keeps the command's own
        // words in front.
        args.back() = "-h";
        EXPECT_EQ(Run(args).out, help.out);
    }
    EXPECT_EQ(Run({"play", "-qh"}).out, Run({"play", "--help"}).out);
}

TEST_F(CommandLineTest, OneLetterOptionsCombineAndTheLastMayTakeAValue)
{
    const std::string archive = WriteFile("tone.oda", RawArchive({{"WAVE", "tone", PlayableWav(8000, 800)}}));
    // -q leaves out the summary; -D takes the device's name, after it or as the next word.
    for (const std::vector<std::string>& letters : {std::vector<std::string>{"-qDnull"}, {"-qD", "null"}}) {
        std::vector<std::string> args = {"play", "--archive", archive};
        args.insert(args.end(), letters.begin(), letters.end());
        // The entry follows the letters, which puts `null` where an entry could stand too. Were it
        // not taken as the value of -D, it would be looked up as a sound named `null`.
        args.push_back("0");
        const CommandResult played = Run(args);
        EXPECT_EQ(played.exitStatus, 0) << played.err;
        // Empty standard error shows that -q still counted when it shared a word with -D.
        EXPECT_EQ(played.err, "");
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Where the unknown letter stands decides what is quoted. In `-qz` the known q comes first, so
    // the message names `-z` and the word it was found in; `-zq` and `-archive` go wrong at their
    // first letter and are quoted whole. The `help` cases show that names after `help` get the
    // same suggestions as commands typed directly, and that a command without subcommands refuses
    // a further word.
    const Case cases[] = {
        {{"play", "-qz"}, "unknown option '-z' in '-qz'"},
        {{"play", "-qD"}, "option '-D' needs a value (NAME)"},
        {{"play", "-zq"}, "unknown option '-zq'"},
        {{"play", "-archive"}, "unknown option '-archive' (did you mean '--archive'?)"},
        {{"help", "paly"}, "quavertell: unknown command 'paly' (did you mean 'play'?)"},
        {{"help", "oda", "pakc"}, "quavertell oda: unknown command 'pakc' (did you mean 'pack'?)"},
        {{"help", "play", "more"}, "quavertell play: has no command 'more'"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        const CommandResult result = Run(test.args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, HasSubstr(test.message));
    }
}

// A command line that has to be refused, and a piece of the message it has to print. The message
// also serves as the trace that names the case.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(CommandLineTest, VersionPrintsThePackageVersionAndTheObjectsCallTable)
{
    const CommandResult version = Run({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The whole output is compared. The expected version and size of the call table come from the
    // header this test is compiled with, so the test also fails when the command was built against
    // a different one. QUAVERTELL_VERSION has to be a string literal, since it is joined to its
    // neighbours at compile time.
    EXPECT_EQ(version.out, "quavertell " QUAVERTELL_VERSION "\nobject images: system call table version " +
                               std::to_string(SYSTEM_CALL_TABLE_VERSION) + ", " +
                               std::to_string(sizeof(SystemCallTable)) + " bytes\n");
    EXPECT_EQ(version.err, "");
    // Only the command as a whole has one.
    EXPECT_EQ(Run({"play", "--version"}).exitStatus, 2);
}

// Each case stops at a refusal, so the cases can share one set of files without disturbing each
// other. The table mixes mistakes found in the words alone with those found on opening a file;
// both must end in status 2.
TEST_F(CommandLineTest, BadUsageExitsWithTwoAndSaysWhatIsWrong)
{
    const std::string wav = WriteFile("tone.wav", PlayableWav(16000, 100));
    const std::string text = WriteFile("notes.txt", {'h', 'i', '\n'});
    // This name is given to `oda pack` as its output but no file is made for it, so that the check
    // after the loop can tell whether a refused command wrote one.
    const std::string archive = Path("out.oda");
    const std::string missing = Path("missing.oda");
    const std::string sounds = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", PlayableWav(8000, 10)}}));
    // No part of this path is created, so an output placed under it fails with "No such file or
    // directory" although the sounds to play are good.
    const std::string noDirectory = Path("no/such/dir");
    // The table is built in full before the first command runs, so one case can use a file that
    // another one's WriteFile makes, as the second empty.oda case does. A message that ends in a
    // newline also checks that no suggestion follows it. Several numbers sit one step past a
    // limit: 4294967296 is 2 to the 32nd, -2147483649 is one below the least 32-bit integer, 256
    // follows 255, and the 32-byte design name is one byte over 31. The header of cut.oda claims
    // five entries, but its 64 bytes hold none.
    const UsageCase cases[] = {
        {{}, "quavertell: missing command (one of: play, run, replay, inspect, oda)"},
        {{"bogus"}, "quavertell: unknown command 'bogus'\n"},
        {{"pley"}, "quavertell: unknown command 'pley' (did you mean 'play'?)"},
        {{"oda", "chek"}, "unknown command 'chek' (did you mean 'check'?)"},
        {{"play", "--arch", "0"}, "unknown option '--arch' (did you mean '--archive'?)"},
        {{"play", "--quite", "0"}, "unknown option '--quite' (did you mean '--quiet'?)"},
        {{"play", "-Q", "0"}, "unknown option '-Q'\n"},
        {{"oda", "pack", "--frce", archive, wav}, "(did you mean '--force'?)"},
        {{"oda", "extract", "--frce", archive, Path("dir")}, "(did you mean '--force'?)"},
        {{"oda"}, "quavertell oda: missing command"},
        {{"oda", "--bogus"}, "quavertell oda: unknown option '--bogus'"},
        {{"oda", "pack", "--bogus", archive, wav}, "quavertell oda pack: unknown option '--bogus'"},
        {{"oda", "pack", "-x", archive, wav}, "unknown option '-x'"},
        {{"oda", "pack", archive}, "quavertell oda pack: missing operand"},
        {{"oda", "list"}, "quavertell oda list: missing operand"},
        {{"oda", "list", archive, archive}, "quavertell oda list: too many operands"},
        {{"oda", "pack", archive, wav, "--format"}, "option '--format' needs a value (16k16|8k8)"},
        {{"oda", "pack", "--convert", "--format=44k", archive, wav}, "unknown format '44k' for --format"},
        {{"oda", "pack", "--format", "8k8", archive, wav}, "--format applies only with --convert"},
        {{"oda", "extract", "--force=yes", archive, Path("dir")}, "option '--force' takes no value"},
        {{"play", "--help=all"}, "quavertell play: option '--help' takes no value"},
        {{"oda", "pack", archive, Path("missing.wav")}, "cannot read '" + Path("missing.wav") + "'"},
        {{"oda", "list", missing}, "cannot read '" + missing + "': No such file or directory"},
        {{"oda", "list", text}, text + ": not an ODA archive: bad magic"},
        {{"oda", "check", text}, "not an ODA archive: bad magic"},
        {{"oda", "extract", text, Path("dir")}, "not an ODA archive: bad magic"},
        {{"oda", "list", WriteFile("stub.oda", {'O', 'D', 'A', 'R', 0, 0, 0, 0})},
         "not an ODA archive: shorter than its 64-byte header"},
        {{"oda", "extract", WriteFile("zeros.oda", std::vector<uint8_t>(64, 0)), text}, "bad magic"},
        {{"oda", "list", WriteFile("empty.oda", {})}, "empty.oda: not an ODA archive: it is empty"},
        {{"play", "--archive", Path("empty.oda"), "0"}, "empty.oda: not an ODA archive: it is empty"},
        {{"play", "--bogus"}, "quavertell play: unknown option '--bogus'\n"},
        // What is not a decimal number names an entry.
        {{"play", "one"}, "quavertell play: no entry named 'one' in "},
        {{"play", ""}, "quavertell play: no entry named '' in "},
        {{"play", "1.5"}, "no entry named '1.5' in "},
        {{"play", "+1"}, "no entry named '+1' in "},
        {{"play", "0x10"}, "no entry named '0x10' in "},
        {{"play", "--no-archive", "chime"}, "'chime' is not a 32-bit decimal index, and without an archive no entry"},
        {{"play", "4294967296"}, "index '4294967296' is not"},
        {{"play", "-2147483649"}, "index '-2147483649' is not"},
        {{"play", "--agent-id", "two", "0"}, "--agent-id 'two' is not a 32-bit decimal number"},
        {{"play", "--tag=", "0"}, "--tag '' is not a 32-bit decimal number"},
        {{"play", "--volume-switch", "256"}, "--volume-switch '256' is not a position from 0 to 255"},
        {{"play", "--speaker-hold", "-1"}, "--speaker-hold '-1' is not a number of records"},
        {{"play", "--fail", "Bogus"},
         "quavertell play: --fail: unknown call \"Bogus\" in fault \"Bogus\"; known calls: "},
        {{"play", "--fail", "OpenPrimitive@0"}, "--fail: bad call number \"0\" in fault \"OpenPrimitive@0\""},
        {{"play", "--archive", missing}, "cannot read '" + missing + "': No such file or directory"},
        {{"play", "--archive", text, "0"}, text + ": not an ODA archive: bad magic"},
        {{"play", "--archive", wav},
         "not an ODA archive: it is a WAV file ('quavertell oda pack ARCHIVE.oda " + wav + "' makes an archive of it)"},
        {{"play", "--archive", text, "--no-archive"}, "--archive and --no-archive exclude each other"},
        {{"play", "--no-archive"}, "with --no-archive there are no entries to play: give an ENTRY"},
        {{"play", "--archive", WriteFile("none.oda", RawArchive({}))}, "none.oda has no entries to play"},
        {{"play", "--archive", WriteFile("cut.oda", RawArchive({}, 5))},
         "cut.oda has no entries to play: entries 0 to 4 lie past the end of the archive (64 bytes)"},
        {{"play", "--out", "", "0"}, "--out needs a name that is not empty"},
        {{"play", "--list-devices", "0"},
         "--list-devices lists the devices and plays nothing: it takes no operand, not '0'"},
        {{"run", "--connect", text, "--list-devices", "x.image.so"}, "it takes no operand, not 'x.image.so'"},
        {{"play", "--archive", "", "0"}, "--archive needs a name that is not empty"},
        {{"play", "--image", "", "0"}, "--image needs a name that is not empty"},
        {{"play", "--script", ""}, "--script needs a name that is not empty"},
        {{"run", "--record", "", "--connect", text, "x.image.so"}, "--record needs a name that is not empty"},
        {{"play", "--design-data", "PLAYLIST"}, "--design-data 'PLAYLIST' is not KEY=FILE"},
        {{"play", "--design-data", "=" + text}, "is not KEY=FILE"},
        {{"play", "--design-data", "PLAYLIST="}, "--design-data 'PLAYLIST=' is not KEY=FILE"},
        {{"play", "--design-data", "PLAYLIST=" + missing},
         "--design-data PLAYLIST: cannot read '" + missing + "': No such file or directory"},
        {{"run", "--design-data", "PLAYLIST=" + Path(""), "--connect", text, "x.image.so"},
         "--design-data PLAYLIST: cannot read '" + Path("") + "': "},
        {{"play", "--design-data", "TIVEN_SOUND=" + sounds},
         "the sound archive's key TIVEN_SOUND is given with --archive"},
        {{"run", "--design-data", "A=" + text, "--design-data", "A=" + wav, "--connect", text, "x.image.so"},
         "--design-data: key A is given twice"},
        {{"play", "--design", "ERS-7", "--robot-design", "ERS-7"}, "--design is the older name of --robot-design"},
        {{"play", "--robot-design", ""}, "--robot-design '' is not a design name of 1 to 31 bytes"},
        {{"play", "--design", std::string(32, 'E')}, "--robot-design '" + std::string(32, 'E') + "' is not a design"},
        // Free-running entries need the wall clock, and processes of their own.
        {{"play", "--concurrent", "0"},
         "--concurrent runs on the wall clock: give it with --realtime or --device NAME"},
        {{"run", "--concurrent", "--connect", text, "x.image.so"}, "give it with --realtime or --device NAME"},
        {{"run", "--concurrent", "--realtime", "--in-process", "--connect", text, "x.image.so"},
         "--concurrent runs each image in a process of its own; it excludes --in-process"},
        {{"play", "--archive", sounds, "--out", text, "--design-data", "PLAYLIST=" + text, "0"}, "design data"},
        // Outputs that cannot be written stop the run before it starts: no result is printed.
        {{"play", "--archive", sounds, "--out", noDirectory + "/o.wav", "0"},
         "cannot write '" + noDirectory + "/o.wav': No such file or directory"},
        {{"play", "--archive", sounds, "--trace", noDirectory + "/t.json", "0"},
         "cannot write '" + noDirectory + "/t.json': No such file or directory"},
        {{"play", "--archive", sounds, "--report", noDirectory + "/r.html", "0"},
         "cannot write '" + noDirectory + "/r.html': No such file or directory"},
        {{"play", "--archive", sounds, "--out", Path(""), "0"}, "cannot write '" + Path("") + "': Is a directory"},
        {{"inspect"}, "quavertell inspect: missing operand"},
        {{"inspect", missing}, "cannot read '" + missing + "'"},
        {{"inspect", text}, text + ": not an object image: "},
    };
    for (const UsageCase& usage : cases) {
        SCOPED_TRACE(usage.message);
        const CommandResult result = Run(usage.args);
        EXPECT_EQ(result.exitStatus, 2);
        // The prefix stops before the colon, so it fits messages that begin `quavertell:` and
        // those that name a subcommand, such as `quavertell oda pack:`.
        EXPECT_THAT(result.err, StartsWith("quavertell"));
        EXPECT_THAT(result.err, HasSubstr(usage.message));
        // A refusal belongs on standard error alone; a program reading the results must find
        // nothing there to mistake for one.
        EXPECT_EQ(result.out, "");
    }
    // The cases above that name this file as their output were refused before creating it, not
    // after.
    EXPECT_FALSE(std::filesystem::exists(archive));
}

// The same file is reached by different names, and each case must be refused before anything is
// opened for writing. Comparing the names as text would miss most of the pairs, so the links made
// here lead to the inputs under other names.
TEST_F(CommandLineTest, AnOutputThatIsAnInputIsRefusedAndLeftAsItWas)
{
    const std::vector<uint8_t> tone = PlayableWav(8000, 10);
    const std::vector<uint8_t> sounds = RawArchive({{"WAVE", "tone", tone}});
    const std::string archive = WriteFile("sounds.oda", sounds);
    const std::string wav = WriteFile("tone.wav", tone);
    std::filesystem::create_symlink(archive, Path("link.oda"));
    // A hard link has a path of its own that no following of links turns into tone.wav; only the
    // identity of the file shows that the two are one.
    std::filesystem::create_hard_link(wav, Path("hard.wav"));
    std::filesystem::create_symlink("later.wav", Path("later-link"));  // to a file not made yet
    // The name ends in .wav but leads to the archive, so an output that looks like a sound file
    // would still destroy the input.
    std::filesystem::create_symlink(archive, Path("link.wav"));
    const std::string scriptText = "play 0\n";
    const std::string script = WriteFile("steps.txt", std::vector<uint8_t>(scriptText.begin(), scriptText.end()));
    const std::string tableText = "Quavertell.Speaker.OSoundVectorData.S HostSpeaker.Speaker.OSoundVectorData.O\n";
    const std::string table = WriteFile("objects.connect", std::vector<uint8_t>(tableText.begin(), tableText.end()));
    // `input` is set only in the cases that give `-` for an archive or a script; there the command
    // has no name for the file and must recognise it from descriptor 0.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string input = "/dev/null";  // what standard input reads
    };
    // Some cases pair an output with an input, others pair two outputs. With later.wav and
    // later-link neither file exists yet, so the command has to follow the link to its target to
    // see that both would create the same file. `-` and /dev/stdout meet in the same way, with no
    // file of the test's involved.
    const Case cases[] = {
        {{"play", "--archive", archive, "--out", Path("link.wav"), "0"},
         "--out '" + Path("link.wav") + "' is the same file as the archive '" + archive + "'"},
        // Read from standard input, the archive is still the file it came from.
        {{"play", "--archive", "-", "--out", Path("link.wav"), "0"},
         "--out '" + Path("link.wav") + "' is the same file as the archive read from standard input",
         archive},
        {{"play", "--archive", archive, "--script", script, "--record", script},
         "--record '" + script + "' is the same file as the script '" + script + "'"},
        {{"play", "--archive", archive, "--script", "-", "--trace", script},
         "--trace '" + script + "' is the same file as the script read from standard input",
         script},
        {{"run", "--archive", archive, "--connect", table, "--report", table, TEST_IMAGE_PATH},
         "--report '" + table + "' is the same file as the connection table '" + table + "'"},
        {{"play", "--archive", archive, "--out", archive, "0"},
         "--out '" + archive + "' is the same file as the archive '" + archive + "'"},
        {{"play", "--archive", archive, "--trace", Path("link.oda"), "0"},
         "--trace '" + Path("link.oda") + "' is the same file"},
        {{"play", "--image", wav, "--archive", archive, "--out", Path("hard.wav"), "0"}, "as the image '" + wav + "'"},
        {{"oda", "pack", wav, wav}, "the archive to write, '" + wav + "', is the same file as the input '" + wav + "'"},
        {{"oda", "pack", Path("hard.wav"), archive, wav}, "is the same file as the input '" + wav + "'"},
        // The archive's name forgotten: the first sound would become the archive.
        {{"oda", "pack", wav, archive},
         "'" + wav + "' exists and is not an ODA archive; not replaced (--force replaces it)"},
        {{"play", "--archive", archive, "--out", Path("x.wav"), "--trace", Path("x.wav"), "0"},
         "--out '" + Path("x.wav") + "' and --trace '" + Path("x.wav") + "' are the same file"},
        {{"play", "--archive", archive, "--out", Path("later.wav"), "--trace", Path("later-link"), "0"},
         "and --trace '" + Path("later-link") + "' are the same file"},
        {{"play", "--archive", archive, "--out", "-", "--trace", "/dev/stdout", "0"},
         "--out '-' and --trace '/dev/stdout' are the same file"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        Streams streams;
        // Run would leave standard input as this process has it, so the cases go through Start,
        // which opens the file named here on descriptor 0.
        streams.input = test.input;
        Started command = Start(test.args, streams);
        const CommandResult result = Wait(command);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.err, HasSubstr(test.message));
        EXPECT_EQ(result.out, "");
        // The contents are compared after each case because a late refusal is not enough: opening
        // an input for writing with truncation would already have emptied it.
        EXPECT_EQ(ReadFile(archive), sounds);
        EXPECT_EQ(ReadFile(wav), tone);
        EXPECT_EQ(ReadFile(script), std::vector<uint8_t>(scriptText.begin(), scriptText.end()));
        EXPECT_EQ(ReadFile(table), std::vector<uint8_t>(tableText.begin(), tableText.end()));
        // Where two outputs clash, neither may be created, not even as an empty file.
        EXPECT_FALSE(std::filesystem::exists(Path("x.wav")));
        EXPECT_FALSE(std::filesystem::exists(Path("later.wav")));
    }
    // Asked for, the file is replaced.
    EXPECT_EQ(Run({"oda", "pack", "--force", wav, WriteFile("other.wav", tone)}).exitStatus, 0);
    // An archive begins with 'O' and a WAV file with 'R', so the first byte tells that tone.wav
    // was replaced. The forced run comes after the loop because it destroys the file that the
    // cases compare with `tone`.
    EXPECT_EQ(ReadFile(wav)[0], 'O');
}

// Here the clash is not visible on the command line: the output's path comes from the name of an
// entry inside the archive.
TEST_F(CommandLineTest, ExtractNeverWritesOverTheArchiveItReads)
{
    std::filesystem::create_directory(Path("sounds"));
    const std::vector<uint8_t> sounds = RawArchive({{"WAVE", "tone", PlayableWav(8000, 10)}});
    // The archive is stored under the very path its entry `tone` is extracted to, sounds/tone.wav.
    const std::string archive = WriteFile("sounds/tone.wav", sounds);
    // --force lifts the ordinary refusal to replace an existing file, which leaves only the check
    // against the archive itself to stop the write.
    const CommandResult extract = Run({"oda", "extract", "--force", archive, Path("sounds")});
    // The status is 1 and not 2, because the command line was accepted and an entry failed.
    EXPECT_EQ(extract.exitStatus, 1);
    EXPECT_THAT(extract.err, HasSubstr("entry 0: " + archive + " is the archive being read; not overwritten"));
    EXPECT_EQ(ReadFile(archive), sounds);
}

TEST_F(CommandLineTest, AReplacedOutputKeepsItsPermissionBits)
{
    const std::string archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", PlayableWav(8000, 10)}}));
    const std::string wav = WriteFile("tone.wav", PlayableWav(8000, 10));
    // WriteFile makes no directories, so `out` has to exist before the old out/tone.wav is put
    // into it.
    std::filesystem::create_directory(Path("out"));
    // `output` is the file whose permission bits are watched. It is kept apart from the arguments
    // because extract is given only a directory, and the file's name comes from the entry.
    struct Case {
        const char* label;
        std::string output;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"play --out", Path("played.wav"), {"play", "--archive", archive, "--out", Path("played.wav"), "0"}},
        {"play --trace", Path("run.json"), {"play", "--archive", archive, "--trace", Path("run.json"), "0"}},
        {"oda pack", Path("old.oda"), {"oda", "pack", Path("old.oda"), wav}},
        {"oda extract --force", Path("out/tone.wav"), {"oda", "extract", "--force", archive, Path("out")}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // WriteFile takes a name inside the test's directory, so the directory and its slash, as
        // long as Path(""), are cut off: the path of out/tone.wav becomes "out/tone.wav" again.
        // The old content is an empty archive because `oda pack` without --force refuses to
        // replace a file that is not one.
        WriteFile(test.output.substr(Path("").size()), RawArchive({}));
        // Two modes are tried because a newly created file gets its bits from the umask and could
        // match one of them by chance, but not both. The second round replaces what the first one
        // wrote.
        for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640)}) {
            std::filesystem::permissions(test.output, mode);
            const CommandResult result = Run(test.args);
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            EXPECT_EQ(std::filesystem::status(test.output).permissions(), mode);
        }
    }
}

// The log is opened for appending and already holds text, so a command that reopened it by name
// with truncation, or renamed a new file over it, would lose that text.
TEST_F(CommandLineTest, StandardOutputIsWrittenThroughItsDescriptorNeverReplaced)
{
    const std::vector<uint8_t> tone = PlayableWav(8000, 1000);
    const std::string archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", tone}}));
    const std::vector<uint8_t> earlier = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};
    // These are three names for descriptor 1, and each has to lead to the open descriptor itself.
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        // echo precious > log; quavertell play --out NAME 0 >> log
        const std::string log = WriteFile("log", earlier);
        Streams streams;
        streams.output = log;
        Started play = Start({"play", "--archive", archive, "--out", name, "0"}, streams);
        const CommandResult result = Wait(play);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // The result line is looked for on standard error, since on standard output it would land
        // among the bytes of the sound.
        EXPECT_THAT(result.err, HasSubstr("result agentID=2 soundIndex=0 status=1 STATUS_COMPLETED\n"));
        const std::vector<uint8_t> written = ReadFile(log);
        // There must be samples after the earlier text and the 44-byte header. It is an assertion
        // because the slices and offsets below would otherwise reach past the end.
        ASSERT_GT(written.size(), earlier.size() + 44);
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + earlier.size()), earlier);
        // Offsets in the WAV count from the place where the command began to write, not from the
        // start of the log.
        const std::vector<uint8_t> wav(written.begin() + earlier.size(), written.end());
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        // The RIFF size at offset 4 leaves out the 8 bytes up to and including itself, and the
        // data size at 40 leaves out the whole header. Both must be right when first written: on a
        // file opened for appending, a header corrected after a seek would go to the end.
        EXPECT_EQ(WordAt(wav, 4), wav.size() - 8);
        EXPECT_EQ(WordAt(wav, 40), wav.size() - 44);

        // A pipe cannot be sought back to for the sizes, which are right all the same.
        streams = Streams();
        streams.outputPipe = true;
        play = Start({"play", "--archive", archive, "--out", name, "0"}, streams);
        const CommandResult piped = Wait(play);
        EXPECT_EQ(piped.exitStatus, 0) << piped.err;
        EXPECT_EQ(piped.out.substr(0, 4), "RIFF");
        EXPECT_EQ(WordAt(std::vector<uint8_t>(piped.out.begin(), piped.out.end()), 40), piped.out.size() - 44);
    }
}

// Standard input is a regular file here, opened by Start, and what each command prints must show
// that it read the archive from there.
TEST_F(CommandLineTest, ADashArchiveIsReadFromStandardInput)
{
    const std::vector<uint8_t> tone = PlayableWav(8000, 1000);
    const std::string archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", tone}}));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // `oda check` labels its report with the word it was given, so the dash takes the place of a
    // path. The play cases compare the full result line, since a completed status shows that the
    // entry was found and played.
    const Case cases[] = {
        {{"oda", "list", "-"}, "tone"},
        {{"oda", "check", "-"}, "-: 1 entries, every entry plays\n"},
        {{"play", "--archive", "-", "0"}, "result agentID=2 soundIndex=0 status=1 STATUS_COMPLETED\n"},
        // The agent in a process of its own maps what the command kept of standard input.
        {{"play", "--isolate", "--archive", "-", "0"}, "result agentID=2 soundIndex=0 status=1 STATUS_COMPLETED\n"},
    };
    for (const Case& test : cases) {
        // Each case has at least three words, and the second and third are enough to tell them
        // apart.
        SCOPED_TRACE(test.args[1] + " " + test.args[2]);
        Streams streams;
        streams.input = archive;
        Started command = Start(test.args, streams);
        const CommandResult result = Wait(command);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr(test.out));
    }
}

// The jobs themselves are good, so status 1 can come only from the lost output. The list includes
// help texts, which must report the failure like real results.
TEST_F(CommandLineTest, AFailedWriteOfStandardOutputIsAFailure)
{
    const std::string archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", PlayableWav(8000, 10)}}));
    const std::vector<std::vector<std::string>> commands = {
        {"play", "--archive", archive, "0"},
        {"oda", "list", archive},
        {"oda", "check", archive},
        {"inspect", QUAVERTELL_IMAGE_PATH},
        {"--help"},
        {"oda", "pack", "--help"},
    };
    for (const std::vector<std::string>& args : commands) {
        std::string line;
        // The words are joined with spaces into one line for the trace; the first gets none in
        // front.
        for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
        SCOPED_TRACE(line);
        Streams streams;
        // /dev/full can be opened like any file but refuses each write for lack of space. Output
        // still in a buffer may meet that only when it is flushed at the end, so the command has
        // to check then too.
        streams.output = "/dev/full";
        Started command = Start(args, streams);
        const CommandResult result = Wait(command);
        EXPECT_EQ(result.exitStatus, 1);
        // The reason is known when the failure comes at the end, not when an earlier write failed.
        EXPECT_THAT(result.err,
                    ContainsRegex("(^|\n)quavertell: error writing standard output(: No space left on device)?\n$"));
    }
}

TEST_F(CommandLineTest, AClosedStandardOutputNeverLeadsIntoAFileTheCommandWrites)
{
    // With descriptor 1 closed, the next file opened would get it, and what is printed would go
    // into it: result lines into the recording, "wrote ..." into the archive.
    const std::vector<uint8_t> tone = PlayableWav(16000, 2000);
    const std::string wav = WriteFile("tone.wav", tone);
    const std::string archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", tone}}));
    // `written` is the file the command creates itself, the one that could end up on descriptor 1.
    struct ClosedCase {
        std::vector<std::string> args;
        std::string written;
    };
    const ClosedCase cases[] = {
        {{"play", "--archive", archive, "--out", Path("out.wav"), "0", "0"}, Path("out.wav")},
        {{"oda", "pack", Path("packed.oda"), wav}, Path("packed.oda")},
        {{"oda", "extract", archive, Path("sounds")}, Path("sounds/tone.wav")},
    };
    for (const ClosedCase& closed : cases) {
        SCOPED_TRACE(closed.args[0] + " " + closed.args[1]);
        Streams streams;
        // Start closes descriptor 1 in the child before the command begins, so the lowest free
        // number is 1 unless the command fills it first.
        streams.outputClosed = true;
        Started command = Start(closed.args, streams);
        const CommandResult result = Wait(command);
        EXPECT_EQ(result.exitStatus, 1);
        // This is the system's text for a write to a descriptor that is not open for it. A success
        // here would mean that the lines had gone to some file.
        EXPECT_THAT(result.err, HasSubstr("error writing standard output: Bad file descriptor"));
        const std::vector<uint8_t> bytes = ReadFile(closed.written);
        // A std::string keeps the zero bytes of the binary data, so the search covers the whole
        // file and does not stop at the first one.
        const std::string text(bytes.begin(), bytes.end());
        for (const char* printed : {"result", "wrote", "entry 0"}) {
            EXPECT_EQ(text.find(printed), std::string::npos) << printed;
        }
    }
    // Extraction gives back the packed WAV byte for byte, so the lost messages did not harm the
    // work itself.
    EXPECT_EQ(ReadFile(Path("sounds/tone.wav")), tone);
    // Two plays of 2000 samples, each filled up to four 512-sample pieces, after the 44-byte header.
    EXPECT_EQ(ReadFile(Path("out.wav")).size(), 44u + 2 * 2048 * 2);
}

// The failure may come as late as the final flush, yet the closing object has to include it. The
// object can therefore be written only after standard output has been flushed and checked.
TEST_F(CommandLineTest, WithJsonAFailedWriteOfStandardOutputIsInTheClosingObject)
{
    // The object that ends standard error is the last word: its exit status is the command's.
    const std::string archive = WriteFile("sounds.oda", RawArchive({{"WAVE", "tone", PlayableWav(8000, 10)}}));
    const std::vector<std::vector<std::string>> commands = {
        {"play", "--json", "--archive", archive, "0"},
        {"oda", "list", "--json", archive},
        {"oda", "check", "--json", archive},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // The two ways fail differently: /dev/full is a working descriptor whose writes are
        // refused, while with the stream closed there is none to write to.
        for (const bool closed : {false, true}) {
            SCOPED_TRACE(closed ? "closed" : "/dev/full");
            Streams streams;
            streams.output = closed ? "" : "/dev/full";
            streams.outputClosed = closed;
            Started command = Start(args, streams);
            const CommandResult result = Wait(command);
            EXPECT_EQ(result.exitStatus, 1);
            // It is an assertion because the search below starts at the length less two, which
            // needs at least two characters.
            ASSERT_THAT(result.err, EndsWith("}\n"));
            // The search starts at the closing brace, which skips the final newline and finds the
            // one that ends the line before. For "a\n{}\n", five characters long, it starts at 3,
            // finds 1, and the object begins at 2. With a single line nothing is found and the
            // object begins at 0.
            const size_t last = result.err.rfind('\n', result.err.size() - 2);
            const nlohmann::json closing =
                nlohmann::json::parse(result.err.substr(last == std::string::npos ? 0 : last + 1));
            // The status inside the object must agree with the one the process ended with.
            EXPECT_EQ(closing["exitStatus"], 1);
            // The errors are turned back into text, so the check holds however each one is laid
            // out in the object.
            EXPECT_THAT(closing["errors"].dump(), HasSubstr("error writing standard output"));
        }
    }
}

TEST_F(CommandLineTest, ExtractIntoSomethingThatIsNotADirectoryIsASetUpError)
{
    const std::string archive = WriteFile("a.oda", RawArchive({{"WAVE", "tone", PlayableWav(8000, 10)}}));
    // An ordinary file stands where the directory should be, so it can neither be created nor
    // entered.
    const std::string file = WriteFile("file", {'x'});
    const CommandResult result = Run({"oda", "extract", archive, file});
    // No entry could be tried, so the status is 2 like that of a usage error; an entry that fails
    // during extraction gives 1.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr("cannot use '" + file + "' as the directory to extract into"));
}

}  // namespace

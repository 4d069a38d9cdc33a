// The spawning fixture and the test files: archives (changed as a test asks), tones, MIDI data.
#include "tests/tools/command/CommandFixture.h"

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sounddata/SoundArchive.h"
#include "tools/toolkit/LittleEndianStore.h"
#include "tools/toolkit/OdaWriter.h"
#include "tools/toolkit/WavWriter.h"

extern char** environ;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<uint8_t> RawArchive(const std::vector<RawEntry>& entries, int64_t count)
{
    std::vector<OdaEntry> laid;
    for (const RawEntry& entry : entries) {
        // The four characters are read as one little-endian word, so "WAVE" becomes 0x45564157
        // with its 'W' in the lowest byte.
        laid.push_back(OdaEntry{ReadLE32(reinterpret_cast<const uint8_t*>(entry.type)), entry.name, entry.data});
    }
    // BuildArchive lays out a consistent archive first; the count and offsets asked for are then
    // written over its bytes, which moves nothing else.
    std::vector<uint8_t> bytes = BuildArchive(laid);
    if (count >= 0) {
        PutLE32(&bytes[ODA_COUNT_OFFSET], static_cast<uint32_t>(count));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].offset >= 0) {
            PutLE32(&bytes[ODA_HEADER_SIZE + ODA_ENTRY_SIZE * i + ODA_ENTRY_DATA_OFFSET],
                    static_cast<uint32_t>(entries[i].offset));
        }
    }
    return bytes;
}

std::vector<uint8_t> PlayableWav(uint32_t sampleRate, size_t samples)
{
    std::vector<int16_t> wide;
    std::vector<uint8_t> narrow;
    for (size_t i = 0; i < samples; ++i) {
        const double level = 0.5 * sin(2 * M_PI * 440.0 * static_cast<double>(i) / sampleRate);
        wide.push_back(static_cast<int16_t>(lrint(level * 32767)));
        narrow.push_back(static_cast<uint8_t>(128 + lrint(level * 127)));
    }
    // Any rate but 16000 takes the 8-bit form with 8000 in its header, so callers pass one of
    // these two.
    return sampleRate == 16000 ? MakeWav16(16000, 1, wide) : MakeWav8(8000, narrow);
}

std::vector<uint8_t> MidiFile()
{
    const uint8_t midi[] = {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
                            96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    return std::vector<uint8_t>(midi, midi + sizeof(midi));
}

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    // at() throws when fewer than four bytes are left, so a file cut short fails the test. Each
    // byte is widened before its shift because 0x80 << 24 does not fit an int.
    return static_cast<uint32_t>(bytes.at(offset)) | static_cast<uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(offset + 2)) << 16 | static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}

void CommandTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quavertell-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and then holds
    // the directory's name.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    directory = pattern;
}

void CommandTest::TearDown()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

CommandResult CommandTest::Run(const std::vector<std::string>& args, const std::vector<std::string>& environment) const
{
    Streams streams;
    streams.input.clear();  // this process's own
    Started command = Start(args, streams, environment);
    return Wait(command);
}

CommandTest::Started CommandTest::Start(const std::vector<std::string>& args, const Streams& streams,
                                        const std::vector<std::string>& environment) const
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty name adds no action, and the child inherits descriptor 0 as it is.
    if (!streams.input.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
    }
    int pipeEnds[2] = {-1, -1};
    if (streams.outputClosed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (streams.outputPipe) {
        // With O_CLOEXEC neither original end survives the exec; the copy dup2 makes on descriptor
        // 1 does not carry the flag and stays open.
        EXPECT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    } else {
        const bool captured = streams.output.empty();
        posix_spawn_file_actions_addopen(&actions, 1, captured ? Path(".stdout").c_str() : streams.output.c_str(),
                                         O_WRONLY | O_CREAT | (captured ? O_TRUNC : O_APPEND), 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, Path(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> argv;
    // The first word is what posix_spawn runs, and it searches no PATH: the runner if there is
    // one, which then gets the command as an argument.
    for (const std::string& arg : streams.runner) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(const_cast<char*>(QUAVERTELL_COMMAND));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The added entries come before the inherited ones, so a lookup that takes the first match
    // finds the test's value.
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    Started command;
    command.captured = !streams.outputPipe && !streams.outputClosed && streams.output.empty();
    const int spawned = posix_spawn(&command.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The pipe reaches end of file only when no write end is open; with this one kept, ReadLine
    // would wait for ever.
    if (pipeEnds[1] >= 0) {
        close(pipeEnds[1]);
    }
    command.out = pipeEnds[0];
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << strerror(spawned);
        command.pid = -1;
    }
    return command;
}

std::string CommandTest::ReadLine(Started& command) const
{
    size_t end;
    char block[256];
    ssize_t got = 1;
    // One read may bring part of a line or several lines, and the surplus stays in `pending`.
    // Output "a\nb" is handed out as "a\n", then "b", then the empty string that means the end.
    while ((end = command.pending.find('\n')) == std::string::npos && got > 0) {
        got = read(command.out, block, sizeof(block));
        command.pending.append(block, got > 0 ? static_cast<size_t>(got) : 0);
    }
    const size_t length = end == std::string::npos ? command.pending.size() : end + 1;
    const std::string line = command.pending.substr(0, length);
    command.pending.erase(0, length);
    return line;
}

CommandResult CommandTest::Wait(Started& command) const
{
    CommandResult result;
    // The pipe is drained before waitpid, since a command that has filled it blocks until somebody
    // reads.
    if (command.out >= 0) {
        for (std::string line = ReadLine(command); !line.empty(); line = ReadLine(command)) {
            result.out += line;
        }
        close(command.out);
        command.out = -1;
    }
    if (command.pid < 0) {
        return result;
    }
    int status = 0;
    waitpid(command.pid, &status, 0);
    // A second Wait on this handle now returns early; waitpid with -1 would take any child.
    command.pid = -1;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (command.captured) {
        result.out = Slurp(Path(".stdout"));
    }
    result.err = Slurp(Path(".stderr"));
    return result;
}

long CommandTest::PeakResidentKiB(const std::vector<std::string>& args) const
{
    // The least of three runs: on a loaded machine one run's peak can stand up to a MiB above the
    // others', which is the machine's and not the command's.
    long least = LONG_MAX;
    for (int run = 0; run < 3; ++run) {
        const std::string report = Path(".peak");
        Streams streams;
        streams.runner = {"/usr/bin/time", "-f", "%M", "-o", report};
        Started command = Start(args, streams);
        const CommandResult result = Wait(command);
        // GNU time exits with the status of the command it ran, so this checks quavertell itself.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        least = std::min(least, atol(Slurp(report).c_str()));
    }
    return least;
}

std::string CommandTest::Path(const std::string& name) const { return directory + "/" + name; }

std::string CommandTest::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    const std::string path = Path(name);
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before a command is given the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> CommandTest::ReadFile(const std::string& path) const
{
    const std::string text = Slurp(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Runs the built `quavertell` as a user would, each test in a temporary directory of its own,
// with helpers to make the files the commands read.
#ifndef TESTS_TOOLS_COMMAND_COMMANDFIXTURE_H
#define TESTS_TOOLS_COMMAND_COMMANDFIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct CommandResult {
    int exitStatus = -1;  // the exit status, or -1 when the command did not exit normally
    int signal = 0;       // the signal that ended the command, or 0 when it exited
    std::string out;      // standard output
    std::string err;      // standard error
};

// One directory entry of an archive laid out by the tools' archive writer, then changed as the
// test asks; data go after the directory in order.
struct RawEntry {
    const char* type;  // four characters
    std::string name;  // stored as it is, then NULs up to the 128 bytes of the field
    std::vector<uint8_t> data;
    int64_t offset = -1;  // the data offset to store instead of the real one, when >= 0
};

// An archive with `count` in its header (the number of entries when negative) and these entries.
std::vector<uint8_t> RawArchive(const std::vector<RawEntry>& entries, int64_t count = -1);

// 16000 Hz 16-bit mono or 8000 Hz 8-bit mono: a 440 Hz tone of `samples` samples at half scale.
std::vector<uint8_t> PlayableWav(uint32_t sampleRate, size_t samples);

// A small standard MIDI file: a header and one empty track.
std::vector<uint8_t> MidiFile();

// The 32-bit little-endian word at `offset`.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset);

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `quavertell` with `args`, its output and errors caught in files, in this process's
    // environment with the "NAME=value" entries of `environment` added.
    CommandResult Run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) const;

    // Where a command's standard streams lead, for Start.
    struct Streams {
        std::string input = "/dev/null";  // the file standard input reads
        std::string output;               // the file standard output appends to; empty: as Run does
        bool outputPipe = false;          // standard output a pipe, read with ReadLine and Wait
        bool outputClosed = false;        // standard output closed, as the shell's >&- leaves it
        std::vector<std::string> runner;  // a program and its arguments to run the command under
    };
    // A command started and not waited for yet.
    struct Started {
        pid_t pid = -1;
        int out = -1;           // the pipe's read end, with Streams::outputPipe
        bool captured = false;  // standard output goes to the file Wait reads
        std::string pending;    // read from the pipe and not handed out yet
    };
    Started Start(const std::vector<std::string>& args, const Streams& streams,
                  const std::vector<std::string>& environment = {}) const;
    // The next line the command writes to its pipe, newline included; what is left at its end.
    std::string ReadLine(Started& command) const;
    // Waits for the command to end, reading the rest of its output.
    CommandResult Wait(Started& command) const;

    // Runs `quavertell` with `args` under GNU time and returns the most memory it had resident
    // at once, in KiB, the least of three runs. A process's peak counts the memory of the one it was started from, up
    // to its exec; time starts the command from a process as small as itself, which this test program is not.
    long PeakResidentKiB(const std::vector<std::string>& args) const;

    // `name` inside the test's directory.
    std::string Path(const std::string& name) const;

    // Writes `bytes` to Path(name) and returns that path.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> ReadFile(const std::string& path) const;

private:
    std::string directory;
};

#endif

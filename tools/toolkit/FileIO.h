// Reading whole files, and writing output files so that a failed write leaves the old file as it
// was; each with the system's reason on failure.
#ifndef TOOLS_TOOLKIT_FILEIO_H
#define TOOLS_TOOLKIT_FILEIO_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// WriteAll and NameForBytes, which the tools use with these.
#include "host/os/RegularFile.h"

// The largest file the tools read whole: an archive's offsets and sizes are 32-bit.
const uint64_t FILE_READ_MAX = UINT32_MAX;

// Reads the whole regular file at `path`, of at most `maxSize` bytes, into `bytes`. On failure
// returns false and puts the reason ("No such file or directory", "not a regular file", "File
// too large") in `error`.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   uint64_t maxSize = FILE_READ_MAX);

// ReadWholeFile, with "-" standing for standard input, which may be a pipe or a terminal as well
// as a file, read to its end. More than `maxSize` bytes is refused ("File too large").
bool ReadWholeInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                    uint64_t maxSize = FILE_READ_MAX);

// A file the user asked for, being written. A symbolic link is followed to the file it names.
// A regular file, or a name that does not exist yet, is written as a temporary file next to it
// and renamed over it by Commit, so that it either stays as it was or holds everything written;
// a file replaced keeps its permission bits. Standard output ("-", /dev/stdout, /dev/fd/1, and
// /dev/fd/N for any open descriptor N) is written through the descriptor the command was given,
// whatever it leads to, and anything else that is not a regular file (a device, a FIFO) is opened
// in place, as a shell redirection does: neither is ever replaced.
class OutputFile {
public:
    OutputFile() = default;
    // An output that was not committed is abandoned: its temporary file is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output for `path`: once this succeeds, the file can be written. False with the
    // reason in `error`.
    bool Open(const std::string& path, std::string& error);

    // The stream to write to, owned by the output; null unless open.
    FILE* Stream() const { return stream_; }

    // True when the output is written where it is (a descriptor, a device, a FIFO) rather than as
    // a temporary file: what is written then cannot be sought back to.
    bool InPlace() const { return stream_ != nullptr && temporary_.empty(); }

    // Flushes and closes the stream of an output that Open opened, and puts the file in its
    // place. False with the reason in `error` when anything failed to be written; the temporary
    // file is gone then.
    bool Commit(std::string& error);

private:
    void Abandon();

    FILE* stream_ = nullptr;
    std::string temporary_;  // renamed to target_ by Commit; empty when written in place
    std::string target_;     // the file the output's links lead to
};

// Writes the `size` bytes at `data` as the file `name` in the directory `dirFd`, whole or not at
// all: under a temporary name in that directory first, synced, then renamed to `name`, so that
// a full disk, a failed read or a killed process leaves any old file as it was. A link at `name`
// is replaced, never written through. Without `replace` an existing `name` is kept and the write
// fails with EEXIST; with it, a regular file replaced gives the new one its permission bits.
// False with errno set.
bool WriteFileInDirectory(int dirFd, const std::string& name, const uint8_t* data, size_t size, bool replace);

// Writes all of `bytes` to the output `path` through an OutputFile. False with the reason in
// `error`.
bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// The descriptor an output name stands for: 1 for "-", /dev/stdout and /dev/fd/1, N for
// /dev/fd/N or /proc/self/fd/N, 2 for /dev/stderr; -1 for any other name.
int DescriptorForName(const std::string& path);

// True when the outputs or inputs `a` and `b` are the same file: the same inode when both exist,
// whatever the names and links that lead to it, or the same name once links are followed when
// neither exists yet. "-" is standard output.
bool IsSameFile(const std::string& a, const std::string& b);

// Writes everything `from` holds, from its start, to `to` where it stands. False with the reason.
bool CopyWholeFile(FILE* from, FILE* to, std::string& error);

// An anonymous file for scratch work, in $TMPDIR (else /tmp): it has no name, so nothing is left
// behind however the process ends. Null with the reason in `error`.
FILE* OpenScratchFile(std::string& error);

#endif

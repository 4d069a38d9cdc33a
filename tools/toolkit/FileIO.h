// Reading whole files, and writing output files so that a failed write leaves the old file as it
// was; each with the system's reason on failure.
#ifndef TOOLS_TOOLKIT_FILEIO_H
#define TOOLS_TOOLKIT_FILEIO_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// The largest file the tools read whole: an archive's offsets and sizes are 32-bit.
const uint64_t FILE_READ_MAX = UINT32_MAX;

// Reads the whole regular file at `path` into `bytes`. On failure returns false and puts the
// reason ("No such file or directory", "not a regular file", "File too large") in `error`.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// A file the user asked for, being written. A symbolic link is followed to the file it names.
// A regular file, or a name that does not exist yet, is written as a temporary file next to it
// and renamed over it by Commit, so that it either stays as it was or holds everything written.
// Anything else (a device, a FIFO) is opened and truncated in place, as a shell redirection
// does, never replaced.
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

// Writes all of `bytes` to the output `path` through an OutputFile. False with the reason in
// `error`.
bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// True when `a` and `b` both exist and are the same file: the same inode, whatever the names
// and links that lead to it.
bool IsSameFile(const std::string& a, const std::string& b);

// Writes all `size` bytes to the open descriptor `fd`. Returns false with errno set on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);

#endif

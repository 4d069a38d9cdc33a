// Reading whole files and replacing files atomically, with the system's reason on failure.
#ifndef TOOLS_FILEIO_H
#define TOOLS_FILEIO_H

#include <stdint.h>

#include <string>
#include <vector>

// The largest file the tools read whole: an archive's offsets and sizes are 32-bit.
const uint64_t FILE_READ_MAX = UINT32_MAX;

// Reads the whole regular file at `path` into `bytes`. On failure returns false and puts the
// reason ("No such file or directory", "not a regular file", "File too large") in `error`.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes `bytes` to a temporary file next to `path` and renames it over `path`, so that `path` is
// either left as it was or holds all of `bytes`. On failure returns false with the reason in
// `error`, and the temporary file is gone.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// Writes all `size` bytes to the open descriptor `fd`. Returns false with errno set on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);

#endif

// Reading files that must be regular files: anything else (a directory, a FIFO, a device) is
// refused before a read could block or never end. Also whole writes to a descriptor, and bytes
// held in memory given a name to be read by as a regular file.
#ifndef HOST_OS_REGULARFILE_H
#define HOST_OS_REGULARFILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

// Opens `path` for reading when it is a regular file and fills `info`; otherwise -1 with errno
// set (EISDIR for a directory, EINVAL for any other kind of file). Never blocks on a FIFO.
int OpenRegularFile(const char* path, struct stat* info);

// The reason to show for an errno these functions left: EINVAL reads "not a regular file".
const char* RegularFileError(int error);

// Reads exactly `size` bytes from `fd`; false with errno set (EIO when the file ends first).
bool ReadAll(int fd, uint8_t* destination, size_t size);

// Reads the whole regular file at `path` into `bytes`; false with errno set, EFBIG for a file of
// more than `maxSize` bytes.
bool ReadRegularFile(const char* path, std::vector<uint8_t>* bytes, uint64_t maxSize);

// The same into memory that is not cleared before it is read into, for large files read whole:
// `*size` bytes at `*bytes`.
bool ReadRegularFileUncleared(const char* path, std::unique_ptr<uint8_t[]>* bytes, size_t* size, uint64_t maxSize);

// Writes all `size` bytes to the open descriptor `fd`. Returns false with errno set on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size);

// A name by which the host reads the `size` bytes at `data` again as a regular file, for bytes
// that have no file of their own (an input read from standard input, say): an unnamed file in
// memory, kept open in `fd` (close it when done), named through /proc/self/fd. False with the
// reason in `error`.
bool NameForBytes(const uint8_t* data, size_t size, int& fd, std::string& name, std::string& error);

#endif

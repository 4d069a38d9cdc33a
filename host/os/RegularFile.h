// Reading files that must be regular files: anything else (a directory, a FIFO, a device) is
// refused before a read could block or never end.
#ifndef HOST_OS_REGULARFILE_H
#define HOST_OS_REGULARFILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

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

#endif

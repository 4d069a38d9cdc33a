// Regular-file reads for the host: checked with fstat on the open descriptor, so what is checked
// is what is read. Whole writes, and files in memory named through /proc/self/fd.
#include "host/os/RegularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

int OpenRegularFile(const char* path, struct stat* info)
{
    // Non-blocking, so that opening a FIFO returns at once; reads of a regular file never block.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    int error = 0;
    if (fstat(fd, info) != 0) {
        error = errno;
    } else if (S_ISDIR(info->st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(info->st_mode)) {
        error = EINVAL;
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

const char* RegularFileError(int error) { return error == EINVAL ? "not a regular file" : strerror(error); }

bool ReadAll(int fd, uint8_t* destination, size_t size)
{
    while (size > 0) {
        const ssize_t got = read(fd, destination, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the file shrank since it was measured
            return false;
        }
        destination += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

namespace {

// Reads the whole regular file at `path` into the `size` bytes `reserve(size)` gives.
template <typename Reserve>
bool ReadWholeRegularFile(const char* path, uint64_t maxSize, Reserve reserve)
{
    struct stat info;
    const int fd = OpenRegularFile(path, &info);
    if (fd < 0) return false;
    if (static_cast<uint64_t>(info.st_size) > maxSize) {
        close(fd);
        errno = EFBIG;
        return false;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    const bool read = ReadAll(fd, reserve(size), size);
    const int error = errno;
    close(fd);
    errno = error;
    return read;
}

}  // namespace

bool ReadRegularFile(const char* path, std::vector<uint8_t>* bytes, uint64_t maxSize)
{
    return ReadWholeRegularFile(path, maxSize, [bytes](size_t size) {
        bytes->resize(size);
        return bytes->data();
    });
}

bool ReadRegularFileUncleared(const char* path, std::unique_ptr<uint8_t[]>* bytes, size_t* size, uint64_t maxSize)
{
    *size = 0;
    return ReadWholeRegularFile(path, maxSize, [&](size_t wanted) {
        // One byte at the least, so that an empty file is a buffer too.
        bytes->reset(new uint8_t[wanted == 0 ? 1 : wanted]);
        *size = wanted;
        return bytes->get();
    });
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool NameForBytes(const uint8_t* data, size_t size, int& fd, std::string& name, std::string& error)
{
    fd = memfd_create("bytes in memory", MFD_CLOEXEC);
    if (fd < 0 || !WriteAll(fd, data, size)) {
        error = strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    name = "/proc/self/fd/" + std::to_string(fd);
    return true;
}

// Read-only file mappings with an inaccessible page after them.
#include "host/os/MappedFile.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "host/os/RegularFile.h"

MappedFile::~MappedFile() { Unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      size_(std::exchange(other.size_, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        Unmap();
        start_ = std::exchange(other.start_, nullptr);
        length_ = std::exchange(other.length_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool MappedFile::Map(int fd, size_t size)
{
    Unmap();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t length = (size + page - 1) / page * page + page;
    // The whole range is reserved inaccessible first and the file mapped over its start, so the
    // page after the file's last page stays inaccessible and nothing else is placed there.
    void* start = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return false;
    if (size > 0 && mmap(start, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        const int error = errno;
        munmap(start, length);
        errno = error;
        return false;
    }
    start_ = start;
    length_ = length;
    size_ = size;
    return true;
}

void MappedFile::ReleaseResidentPages()
{
    // The pages are never written, so nothing of them is lost: they are read from the file again.
    if (size_ > 0) madvise(start_, size_, MADV_DONTNEED);
}

void MappedFile::Unmap()
{
    if (start_ != nullptr) munmap(start_, length_);
    start_ = nullptr;
    length_ = 0;
    size_ = 0;
}

bool MapRegularFile(const char* path, MappedFile* file, uint64_t maxSize)
{
    struct stat info;
    const int fd = OpenRegularFile(path, &info);
    if (fd < 0) return false;
    bool mapped = false;
    if (static_cast<uint64_t>(info.st_size) > maxSize) {
        errno = EFBIG;
    } else {
        mapped = file->Map(fd, static_cast<size_t>(info.st_size));
    }
    const int error = errno;
    close(fd);
    errno = error;
    return mapped;
}

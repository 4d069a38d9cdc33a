// Regular files mapped read-only instead of read: the pages come from the file as they are
// touched, nothing is copied, and the page after the file's last page is inaccessible, so a
// read past the end faults within one page.
#ifndef HOST_OS_MAPPEDFILE_H
#define HOST_OS_MAPPEDFILE_H

#include <stddef.h>
#include <stdint.h>

// One mapping, unmapped when the object goes. The data start on a page boundary; the bytes from
// their end to the next page boundary read as 0. The file must not be cut short while it is
// mapped: reading a page past its new end stops the program with SIGBUS.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the first `size` bytes of the open file `fd`, which the caller still closes, in place
    // of any earlier mapping. False with errno set when it cannot.
    bool Map(int fd, size_t size);

    // Gives the pages read so far back to the kernel. The mapping stays and shows the same bytes:
    // what is read again comes from the file (from the page cache, usually), so a file read once
    // from end to end need not stay resident whole.
    void ReleaseResidentPages();

    const uint8_t* Data() const { return static_cast<const uint8_t*>(start_); }  // null unless mapped
    size_t Size() const { return size_; }

private:
    void Unmap();

    void* start_ = nullptr;
    size_t length_ = 0;  // the whole mapping, the inaccessible page included
    size_t size_ = 0;
};

// Maps the whole regular file at `path` into `file`; false with errno set as OpenRegularFile
// sets it, EFBIG for a file of more than `maxSize` bytes.
bool MapRegularFile(const char* path, MappedFile* file, uint64_t maxSize);

#endif

// ODA archive layout, written byte by byte so that the output does not depend on the host.
#include "tools/toolkit/OdaWriter.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "sounddata/SoundArchive.h"
#include "tools/toolkit/LittleEndianStore.h"

namespace {

// `size` rounded up to the next multiple of `alignment`, a power of two.
uint64_t Padded(uint64_t size, uint32_t alignment)
{
    // Adding alignment - 1 passes the next boundary unless `size` is on one already, and the mask
    // clears the low bits: at alignment 4, 5 becomes 8, then 8; 8 becomes 11, then 8; 0 stays 0.
    return (size + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
}

// This is also where the directory field of entry number `count` starts: DirectoryEnd(0) is 64 and
// DirectoryEnd(1) is 208.
uint64_t DirectoryEnd(size_t count) { return ODA_HEADER_SIZE + static_cast<uint64_t>(count) * ODA_ENTRY_SIZE; }

}  // namespace

// Two entries of 5 and 8 bytes at alignment 4 take 64 + 2 * 144 + 8 + 8 = 368 bytes; the last
// entry is padded too.
uint64_t ArchiveSize(const std::vector<OdaEntry>& entries, uint32_t dataAlignment)
{
    uint64_t size = DirectoryEnd(entries.size());
    for (const OdaEntry& entry : entries) {
        size += Padded(entry.data.size(), dataAlignment);
    }
    return size;
}

void PutArchiveHeader(uint8_t* header, uint32_t count)
{
    memset(header, 0, ODA_HEADER_SIZE);
    PutLE32(header, ODA_MAGIC);
    PutLE32(header + ODA_COUNT_OFFSET, count);
}

void PutDirectoryEntry(uint8_t* field, uint32_t type, const std::string& name, uint32_t dataOffset, uint32_t dataSize)
{
    memset(field, 0, ODA_ENTRY_SIZE);
    PutLE32(field, type);
    memcpy(field + ODA_ENTRY_NAME, name.data(), std::min<size_t>(name.size(), ODA_NAME_SIZE));
    PutLE32(field + ODA_ENTRY_DATA_OFFSET, dataOffset);
    PutLE32(field + ODA_ENTRY_DATA_SIZE, dataSize);
}

std::vector<uint8_t> BuildArchive(const std::vector<OdaEntry>& entries, uint32_t dataAlignment)
{
    std::vector<uint8_t> archive(ArchiveSize(entries, dataAlignment), 0);
    PutArchiveHeader(&archive[0], static_cast<uint32_t>(entries.size()));

    uint64_t dataOffset = DirectoryEnd(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const OdaEntry& entry = entries[i];
        PutDirectoryEntry(&archive[DirectoryEnd(i)], entry.type, entry.name, static_cast<uint32_t>(dataOffset),
                          static_cast<uint32_t>(entry.data.size()));
        // An empty last entry has its offset at the very end of the archive, where there is no
        // element to index.
        if (!entry.data.empty()) {
            memcpy(&archive[dataOffset], entry.data.data(), entry.data.size());
        }
        dataOffset += Padded(entry.data.size(), dataAlignment);
    }
    return archive;
}

// Seeks before each write, so it does not matter where the stream stood. Moving end_ is left to
// the callers.
bool OdaFileWriter::WriteAt(uint64_t offset, const void* data, size_t size, std::string& error)
{
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 || fwrite(data, 1, size, file_) != size) {
        error = strerror(errno);
        return false;
    }
    return true;
}

bool OdaFileWriter::Begin(FILE* file, uint32_t count, std::string& error)
{
    file_ = file;
    count_ = count;
    begun_ = 0;
    // Holds the header's room as well, so that Finish can write both from offset 0 in one go.
    // Until then the file has zeros there, so an archive left unfinished has neither magic number
    // nor count.
    directory_.assign(DirectoryEnd(count), 0);
    entryStart_ = end_ = directory_.size();
    if (end_ > ODA_MAX_ARCHIVE_SIZE) {
        error = "a directory of that many entries is larger than an archive can be";
        return false;
    }
    return WriteAt(0, directory_.data(), directory_.size(), error);
}

bool OdaFileWriter::BeginEntry(uint32_t type, const std::string& name, std::string& error)
{
    if (begun_ > 0) {
        // The entry before ends here: its size, then the padding to the next boundary.
        const uint64_t size = end_ - entryStart_;
        uint8_t* field = &directory_[DirectoryEnd(begun_ - 1)];
        PutLE32(field + ODA_ENTRY_DATA_SIZE, static_cast<uint32_t>(size));
        const uint8_t zeros[ODA_DATA_ALIGNMENT] = {};
        // With end_ at 357 this adds 3 zeros, up to 360; on a boundary it adds none. The size was
        // taken before, so it does not count the padding.
        if (!Append(zeros, Padded(end_, ODA_DATA_ALIGNMENT) - end_, error)) {
            return false;
        }
    }
    // The directory has room for count_ entries, so one more would be laid past its end.
    if (begun_ == count_) {
        error = "more entries than the archive was begun with";
        return false;
    }
    entryStart_ = end_;
    // The data size is not known yet: 0 stands here until the next BeginEntry, or Finish, puts in
    // the real one.
    PutDirectoryEntry(&directory_[DirectoryEnd(begun_)], type, name, static_cast<uint32_t>(entryStart_), 0);
    ++begun_;
    return true;
}

bool OdaFileWriter::Append(const void* data, size_t size, std::string& error)
{
    // Comparing with the room left, instead of adding to end_ first, cannot overflow however large
    // `size` is.
    if (size > Room()) {
        error = "the archive would be larger than the 4 GiB its offsets can describe";
        return false;
    }
    if (size > 0 && !WriteAt(end_, data, size, error)) {
        return false;
    }
    end_ += size;
    return true;
}

bool OdaFileWriter::Rewrite(uint64_t offset, const void* data, size_t size, std::string& error)
{
    // end_ does not move, so `offset` + `size` must stay within EntrySize().
    return WriteAt(entryStart_ + offset, data, size, error) && fseeko(file_, static_cast<off_t>(end_), SEEK_SET) == 0;
}

bool OdaFileWriter::Finish(std::string& error)
{
    if (begun_ != count_) {
        error = "fewer entries than the archive was begun with";
        return false;
    }
    if (begun_ > 0) {
        // No BeginEntry follows the last entry, so its size and padding are settled here.
        PutLE32(&directory_[DirectoryEnd(begun_ - 1)] + ODA_ENTRY_DATA_SIZE, static_cast<uint32_t>(end_ - entryStart_));
        const uint8_t zeros[ODA_DATA_ALIGNMENT] = {};
        if (!Append(zeros, Padded(end_, ODA_DATA_ALIGNMENT) - end_, error)) {
            return false;
        }
    }
    PutArchiveHeader(&directory_[0], count_);
    return WriteAt(0, directory_.data(), directory_.size(), error) &&
           fseeko(file_, static_cast<off_t>(end_), SEEK_SET) == 0;
}

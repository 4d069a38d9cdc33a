// Laying out ODA sound archives: the 64-byte header, the directory of 144-byte entries, then each
// entry's data, by default on a 4-byte boundary. The one archive builder of the tools and the
// tests.
#ifndef TOOLS_TOOLKIT_ODAWRITER_H
#define TOOLS_TOOLKIT_ODAWRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct OdaEntry {
    uint32_t type = 0;          // ODA_TYPE_WAVE, ODA_TYPE_MIDI, ...
    std::string name;           // no NUL; ODA_NAME_SIZE bytes or more fill the field with no NUL
    std::vector<uint8_t> data;  // the whole sound file
};

// Largest archive the 32-bit data offsets and sizes can describe.
const uint64_t ODA_MAX_ARCHIVE_SIZE = UINT32_MAX;

// Where the tools start each entry's data: on a 4-byte boundary. The format allows any offset.
const uint32_t ODA_DATA_ALIGNMENT = 4;

// Size in bytes of the archive that BuildArchive makes of `entries`.
uint64_t ArchiveSize(const std::vector<OdaEntry>& entries, uint32_t dataAlignment = ODA_DATA_ALIGNMENT);

// The archive's bytes: entries in the order given, each entry's data right after the one before
// on the next multiple of `dataAlignment` (a power of two), every field the reader does not read
// zero. A name is cut at ODA_NAME_SIZE bytes: the tools keep names shorter, so that each ends
// with its NUL; a longer one makes an entry without a name, as a test may want. The caller keeps
// ArchiveSize within ODA_MAX_ARCHIVE_SIZE.
std::vector<uint8_t> BuildArchive(const std::vector<OdaEntry>& entries, uint32_t dataAlignment = ODA_DATA_ALIGNMENT);

// The archive's 64-byte header for `count` entries, and one 144-byte directory entry, as both
// writers lay them.
void PutArchiveHeader(uint8_t* header, uint32_t count);
void PutDirectoryEntry(uint8_t* field, uint32_t type, const std::string& name, uint32_t dataOffset, uint32_t dataSize);

// Writes an archive of a number of entries known up front to a stream that can be sought back
// to, as their data come: room for the header and the directory first, each entry's data after
// the one before on the 4-byte boundary, the directory and the header last. Only the directory
// is kept, so memory does not grow with the data; nothing past the 4 GiB the offsets describe
// is written.
class OdaFileWriter {
public:
    // Starts the archive at the stream's start; `file` stays the caller's. False with the reason.
    bool Begin(FILE* file, uint32_t count, std::string& error);

    // Starts the next entry's data. False once every entry of the count has begun.
    bool BeginEntry(uint32_t type, const std::string& name, std::string& error);
    // Appends to the data of the entry begun last; false, writing nothing, past the 4 GiB.
    bool Append(const void* data, size_t size, std::string& error);
    // Writes over bytes that entry holds already, `offset` bytes into its data.
    bool Rewrite(uint64_t offset, const void* data, size_t size, std::string& error);

    // Bytes the data of the entry begun last may still grow by.
    uint64_t Room() const { return ODA_MAX_ARCHIVE_SIZE - end_; }

    // Writes the directory and the header of an archive whose every entry has begun and leaves
    // the stream at its end. False with the reason.
    bool Finish(std::string& error);

    // Bytes of data of the entry begun last.
    uint64_t EntrySize() const { return end_ - entryStart_; }

    // The archive's bytes so far.
    uint64_t Size() const { return end_; }

private:
    bool WriteAt(uint64_t offset, const void* data, size_t size, std::string& error);

    FILE* file_ = nullptr;
    uint32_t count_ = 0;
    uint32_t begun_ = 0;
    std::vector<uint8_t> directory_;
    uint64_t entryStart_ = 0;
    uint64_t end_ = 0;
};

#endif

// Laying out ODA sound archives: the 64-byte header, the directory of 144-byte entries, then each
// entry's data on a 4-byte boundary.
#ifndef TOOLS_TOOLKIT_ODAWRITER_H
#define TOOLS_TOOLKIT_ODAWRITER_H

#include <stdint.h>

#include <string>
#include <vector>

struct OdaEntry {
    uint32_t type = 0;          // ODA_TYPE_WAVE, ODA_TYPE_MIDI, ...
    std::string name;           // at most ODA_NAME_SIZE - 1 bytes, no NUL
    std::vector<uint8_t> data;  // the whole sound file
};

// Largest archive the 32-bit data offsets and sizes can describe.
const uint64_t ODA_MAX_ARCHIVE_SIZE = UINT32_MAX;

// Size in bytes of the archive that BuildArchive makes of `entries`.
uint64_t ArchiveSize(const std::vector<OdaEntry>& entries);

// The archive's bytes: entries in the order given, every field the reader does not read zero.
// The caller keeps names short enough and ArchiveSize within ODA_MAX_ARCHIVE_SIZE.
std::vector<uint8_t> BuildArchive(const std::vector<OdaEntry>& entries);

#endif

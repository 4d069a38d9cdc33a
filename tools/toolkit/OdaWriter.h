// Laying out ODA sound archives: the 64-byte header, the directory of 144-byte entries, then each
// entry's data, by default on a 4-byte boundary. The one archive builder of the tools and the
// tests.
#ifndef TOOLS_TOOLKIT_ODAWRITER_H
#define TOOLS_TOOLKIT_ODAWRITER_H

#include <stdint.h>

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

#endif

// Reads an object image file without loading it: the ELF64 little-endian shared library's
// identity header, dependency, exported symbols and, where the file holds it, the entry table;
// and checks that the dynamic loader can map it without reading or running memory it lacks.
// Every offset and size is checked against the file before it is read, so any bytes at all give
// either the image's description or an error saying what is wrong.
#ifndef HOST_OS_OBJECTIMAGEFILE_H
#define HOST_OS_OBJECTIMAGEFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/ObjectImage.h"
#include "platform/OTypes.h"

const size_t OBJECT_IMAGE_FILE_MAX = 256u << 20;  // bytes of an image file read whole

// The ELF machines whose images the reader understands.
const uint16_t EM_X86_64 = 62;
const uint16_t EM_AARCH64 = 183;

// One pair of the entry table as the file holds it.
struct ObjectImageEntry {
    int32_t selector;
    uint64_t function;    // the function's address within the image; 0 when the file does not say
    bool isStartRoutine;  // the function is the image's start-up routine
};

enum ObjectImageEntryTable {
    ENTRY_TABLE_READ,          // `entries` holds the table
    ENTRY_TABLE_NOT_EXPORTED,  // no such dynamic symbol
    ENTRY_TABLE_AT_START_UP,   // the table lies in zero-filled data: the image fills it at start-up
    ENTRY_TABLE_UNREADABLE,    // the symbol does not describe readable pairs; see entryTableNote
};

struct ObjectImageInfo {
    ObjectImageHeader header;        // the identity header, byte for byte
    std::string objectName;
    std::string metaspace;
    std::string dependency;
    uint16_t machine;                // ELF machine number
    std::vector<std::string> exports;  // defined dynamic symbols of default visibility
    bool hasStartRoutine;            // OBJECT_START_SYMBOL is exported
    uint64_t startAddress;
    ObjectImageEntryTable entryTable;
    std::string entryTableNote;      // why the table could not be read
    std::vector<ObjectImageEntry> entries;  // every pair the symbol covers, the end pair too
};

// Describes the image in `data`. oSUCCESS, or oPARAM_ERROR with `error` saying why the bytes are
// not an object image: not ELF, not a 64-bit little-endian shared library, a table outside the
// file, no header or dependency section, an empty or unterminated object name, a metaspace other
// than OBJECT_IMAGE_METASPACE or a dependency other than OBJECT_IMAGE_DEPENDENCY; or segments the
// dynamic loader could not map safely: a loadable segment outside the file, larger in the file
// than in memory, misaligned or overlapping the one before, another segment outside the loadable
// ones, a section not loaded where it lies, or a dynamic section without its end or pointing
// outside the loaded memory.
OStatus ParseObjectImage(const uint8_t* data, size_t size, ObjectImageInfo* info,
                         std::string* error);

// The same for a file; oNOT_FOUND with the OS reason alone ("No such file or directory") when
// it cannot be read. The reasons name no file and do not repeat what the status says.
OStatus ReadObjectImageFile(const char* path, ObjectImageInfo* info, std::string* error);

#endif

// Reads an object image file, an ELF shared library for this host's CPU, without loading it: its
// identity header, dependency, exported symbols and, where the file holds it, the entry table;
// and the few facts of its layout that the host relies on after loading it. What the dynamic
// loader itself reads is tried by loading the image in a child process first (ObjectLoader.h).
// Any bytes at all give either the image's description or an error saying what is wrong.
#ifndef HOST_OS_OBJECTIMAGEFILE_H
#define HOST_OS_OBJECTIMAGEFILE_H

#include <elf.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/OTypes.h"
#include "platform/ObjectImage.h"

const size_t OBJECT_IMAGE_FILE_MAX = 256u << 20;  // bytes of an image file read whole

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

// One service the image lists (OBJECT_SERVICES_SYMBOL).
struct ObjectImageServiceName {
    std::string name;  // its bytes up to the NUL
    int32_t selector;
};

struct ObjectImageInfo {
    ObjectImageHeader header;  // the identity header, byte for byte
    // The text fields as their bytes, up to the NUL; shown escaped.
    std::string objectName;
    std::string metaspace;
    std::string dependency;
    uint16_t machine;                  // ELF machine number (EM_X86_64, EM_AARCH64, ...)
    std::vector<std::string> exports;  // defined dynamic symbols of default visibility
    bool hasStartRoutine;              // OBJECT_START_SYMBOL is exported
    uint64_t startAddress;
    ObjectImageEntryTable entryTable;
    std::string entryTableNote;             // why the table could not be read
    std::vector<ObjectImageEntry> entries;  // every pair the symbol covers, the end pair too
    // The services the image lists; an image declared by hand may list none.
    bool servicesListed = false;
    std::string servicesNote;  // why the list could not be read, when it is exported
    std::vector<ObjectImageServiceName> services;
};

// Describes the image in `data` for a machine whose pages are `pageSize` bytes (a power of two).
// oSUCCESS, or oPARAM_ERROR with `error` saying why the bytes are not an object image, the reason
// alone (it does not repeat "not an object image"):
// - not an ELF shared library of the host's own class, byte order and machine, or its tables outside the file;
// - no header or dependency section, an empty or unterminated object name, a metaspace other
//   than OBJECT_IMAGE_METASPACE or a dependency other than OBJECT_IMAGE_DEPENDENCY;
// - a loadable segment outside the file, larger there than in memory, or that pages of
//   `pageSize` bytes cannot map;
// - what the dynamic loader would take without a word and the image fail of later, in the host:
//   relocation or constructor tables the dynamic section leaves out, a relocation of a kind
//   shared libraries do not have, writing outside the image or pointing out of it, a defined
//   symbol outside the image or a function outside its code.
OStatus ParseObjectImage(const uint8_t* data, size_t size, uint64_t pageSize, ObjectImageInfo* info,
                         std::string* error);

// The same for a file; oNOT_FOUND with the OS reason alone ("No such file or directory") when
// it cannot be read.
OStatus ReadObjectImageFile(const char* path, uint64_t pageSize, ObjectImageInfo* info, std::string* error);

// The size of this machine's pages, with which the dynamic loader maps an image here.
uint64_t MachinePageSize();

#endif

// What an object image carries for the loader: its identity header, its dependency and the
// symbols the loader looks up. Everything else in the image stays hidden.
#ifndef PLATFORM_OBJECTIMAGE_H
#define PLATFORM_OBJECTIMAGE_H

#include <stdint.h>

#include "platform/OTypes.h"

const int OBJECT_HEADER_SIZE = 512;
const int OBJECT_NAME_SIZE = 64;

// The identity header; integers little-endian, text NUL-filled, every other byte 0.
struct ObjectImageHeader {
    char objectName[OBJECT_NAME_SIZE];      // 0x000
    char objectNameCopy[OBJECT_NAME_SIZE];  // 0x040
    uint32_t platformValue;                 // 0x080
    char metaspace[OBJECT_NAME_SIZE];       // 0x084
    uint32_t configWords[9];                // 0x0c4 .. 0x0e7
    char configText[232];                   // 0x0e8
    int32_t configAfterText;                // 0x1d0
    uint32_t reserved0[7];
    uint32_t configLast;  // 0x1f0
    uint32_t reserved1[3];
};
static_assert(sizeof(ObjectImageHeader) == OBJECT_HEADER_SIZE, "the header is 512 bytes");

// One service the object registers, as the image lists it for the inspector: plain bytes, so
// that the file holds it as the object sees it, with no relocation to apply.
struct ObjectImageService {
    int32_t selector;                  // its control (subject) or connect (observer) entry
    char name[oSERVICE_NAME_MAX + 4];  // NUL-filled
};
static_assert(sizeof(ObjectImageService) == 136, "services as the inspector reads them");

// The metaspace and runtime dependency the host loader accepts.
#define OBJECT_IMAGE_METASPACE "mCOOP"
#define OBJECT_IMAGE_DEPENDENCY "MCoopOblet"

// Section and symbol names the loader and the inspector read.
#define OBJECT_HEADER_SECTION ".object_header"
#define OBJECT_DEPENDENCY_SECTION ".object_depends"
#define OBJECT_HEADER_SYMBOL "objectImageHeader"
#define OBJECT_DEPENDENCY_SYMBOL "objectImageDependency"
#define OBJECT_ENTRY_TABLE_SYMBOL "objectImageEntryTable"
#define OBJECT_START_SYMBOL "ObjectImageStart"
#define OBJECT_SERVICES_SYMBOL "objectImageServices"  // optional: an array of ObjectImageService

// Marks the few definitions the loader must see; an image is built with hidden visibility.
#define OBJECT_IMAGE_EXPORT extern "C" __attribute__((visibility("default"), used))

#endif

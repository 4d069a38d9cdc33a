// The agent's object image: its identity header and dependency for the loader, the one agent
// instance, its entry table and the start-up routine.
#include "agent/QuavertellImage.h"

OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_HEADER_SECTION)))
const ObjectImageHeader objectImageHeader = {
    "quavertell",                             // 0x000 object name
    "quavertell",                             // 0x040 object name, second copy
    1,                                        // 0x080
    OBJECT_IMAGE_METASPACE,                   // 0x084
    {3072, 16384, 0, 3, 1, 1, 64, 0, 144},    // 0x0c4 .. 0x0e7
    "none",                                   // 0x0e8
    -1,                                       // 0x1d0
    {},
    3,                                        // 0x1f0
    {},
};

OBJECT_IMAGE_EXPORT __attribute__((section(OBJECT_DEPENDENCY_SECTION)))
const char objectImageDependency[] = OBJECT_IMAGE_DEPENDENCY;

// Constructed by the image's static initialisation, before the start-up routine runs.
static Quavertell self;

static Quavertell& Self()
{
    return self;
}

OBJECT_IMAGE_EXPORT const QuavertellEntryTable objectImageEntryTable =
    QuavertellEntries<Self>::Table(ObjectImageStart);

OBJECT_IMAGE_EXPORT void ObjectImageStart(void* startMessage)
{
    StartObject(self, objectImageEntryTable.pairs, startMessage);
}

// What the agent's object image exports for the loader. Declared here for tests that build the
// image's definitions into a test program.
#ifndef AGENT_QUAVERTELLIMAGE_H
#define AGENT_QUAVERTELLIMAGE_H

#include "agent/QuavertellEntries.h"
#include "platform/ObjectImage.h"

extern "C" {
// The loader finds these two by their sections too, so the declarations name them as well.
extern const ObjectImageHeader objectImageHeader __asm__(OBJECT_HEADER_SYMBOL)
    __attribute__((section(OBJECT_HEADER_SECTION)));
extern const char objectImageDependency[] __asm__(OBJECT_DEPENDENCY_SYMBOL)
    __attribute__((section(OBJECT_DEPENDENCY_SECTION)));
extern const QuavertellEntryTable objectImageEntryTable __asm__(OBJECT_ENTRY_TABLE_SYMBOL);
// The start-up routine: binds the platform and publishes the entry table.
void ObjectImageStart(void* startMessage) __asm__(OBJECT_START_SYMBOL);
}

#endif

// What the agent's object image exports for the loader. Declared here for tests that build the
// image's definitions into a test program.
#ifndef AGENT_QUAVERTELLIMAGE_H
#define AGENT_QUAVERTELLIMAGE_H

#include "ObjectImage.h"
#include "QuavertellEntries.h"

extern "C" {
extern const ObjectImageHeader objectImageHeader __asm__(OBJECT_HEADER_SYMBOL);
extern const char objectImageDependency[] __asm__(OBJECT_DEPENDENCY_SYMBOL);
extern const QuavertellEntryTable objectImageEntryTable __asm__(OBJECT_ENTRY_TABLE_SYMBOL);
// The start-up routine: binds the platform and publishes the entry table.
void ObjectImageStart(void* startMessage) __asm__(OBJECT_START_SYMBOL);
}

#endif

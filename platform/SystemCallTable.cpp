// The call table bound to this copy of the platform library.
#include "platform/SystemCallTable.h"

// Each object image carries its own copy of the library, so each copy binds its own table.
const SystemCallTable* SystemCallBinding::bound = nullptr;

void BindSystemCalls(const SystemCallTable* table) { SystemCallBinding::bound = table; }

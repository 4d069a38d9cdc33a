// The call table bound to this copy of the platform library.
#include "platform/SystemCallTable.h"

namespace {
// Each object image carries its own copy of the library, so each copy binds its own table.
const SystemCallTable* boundTable = nullptr;
}  // namespace

void BindSystemCalls(const SystemCallTable* table) { boundTable = table; }

const SystemCallTable* BoundSystemCalls() { return boundTable; }

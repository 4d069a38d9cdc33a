// The call table bound to this copy of the platform library.
#include "platform/SystemCallTable.h"

#include "platform/PlatformInternal.h"

namespace {
template <typename Result>
Result Refusal()
{
    return Result(oFAIL);
}
template <>
void Refusal<void>()
{
}

// Each call's stand-in where the bound table leaves it out, or nothing is bound: it fails with
// oFAIL, or does nothing, as the call would were it not made.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#define SYSTEM_CALL_REFUSAL(result, name, parameters) \
    result name parameters { return Refusal<result>(); }
SYSTEM_CALLS(SYSTEM_CALL_REFUSAL)
#undef SYSTEM_CALL_REFUSAL
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

constexpr SystemCallTable REFUSALS = {sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION, nullptr,
                                      SYSTEM_CALLS(SYSTEM_CALL_SLOT)};
}  // namespace

// Each copy of the library binds its own table.
const SystemCallTable* SystemCallBinding::bound = nullptr;
SystemCallTable SystemCallBinding::resolved = REFUSALS;

void BindSystemCalls(const SystemCallTable* table)
{
    SystemCallBinding::bound = table;
    SystemCallTable& resolved = SystemCallBinding::resolved;
    resolved = REFUSALS;
    if (table == nullptr) return;
    resolved.context = table->context;
#define SYSTEM_CALL_RESOLVED(result, name, parameters) \
    if (table->name != nullptr) resolved.name = table->name;
    SYSTEM_CALLS(SYSTEM_CALL_RESOLVED)
#undef SYSTEM_CALL_RESOLVED
}

// The names of the statuses the agent answers a play command with, as users see them; the codes
// are the agent's own (TivenAgentRecords.h).
#ifndef TOOLS_TOOLKIT_AGENTSTATUS_H
#define TOOLS_TOOLKIT_AGENTSTATUS_H

#include <stdint.h>

#include "agent/TivenAgentRecords.h"

// "STATUS_COMPLETED" and so on, or "STATUS_UNKNOWN" for any other code.
const char* AgentStatusName(int32_t status);

#endif

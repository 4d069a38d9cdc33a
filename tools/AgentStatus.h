// The statuses the agent answers a play command with, and their names as users see them.
// This is the tools' one copy of the table; it gives way to the agent's records header once that
// exists.
#ifndef TOOLS_AGENTSTATUS_H
#define TOOLS_AGENTSTATUS_H

#include <stdint.h>

const int32_t STATUS_COMPLETED = 1;        // the sound was played to its end
const int32_t STATUS_BUSY = 3;             // a sound was still playing
const int32_t STATUS_INVALID_COMMAND = 4;  // wrong agent, or no data at the index
const int32_t STATUS_INVALID_WAV = 5;      // the data are not a WAV the agent plays

// "STATUS_COMPLETED" and so on, or "STATUS_UNKNOWN" for any other code.
const char* AgentStatusName(int32_t status);

#endif

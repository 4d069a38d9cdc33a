// Names of the agent's result statuses.
#include "tools/toolkit/AgentStatus.h"

// Maps a status code to its constant's spelling; each result is a string literal, so the pointer
// stays valid for the whole run and is not to be freed.
const char* AgentStatusName(int32_t status)
{
    switch (status) {
        case STATUS_COMPLETED:
            return "STATUS_COMPLETED";
        case STATUS_BUSY:
            return "STATUS_BUSY";
        case STATUS_INVALID_COMMAND:
            return "STATUS_INVALID_COMMAND";
        case STATUS_INVALID_WAV:
            return "STATUS_INVALID_WAV";
        default:
            return "STATUS_UNKNOWN";
    }
}

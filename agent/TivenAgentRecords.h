// The records a controller exchanges with the sound agent: play commands and their results, the
// services they travel on, and where the robot keeps the agent's sounds. Host-side code includes this alone; it carries
// nothing of the agent object itself.
#ifndef AGENT_TIVENAGENTRECORDS_H
#define AGENT_TIVENAGENTRECORDS_H

#include <stdint.h>

// The design-data key under which the robot holds the agent's sound archive.
const char* const SOUND_ARCHIVE_KEY = "TIVEN_SOUND";

// The agent's services, as a connection table names them: its Speaker and Result subjects and
// its Command observer.
inline constexpr const char* AGENT_SERVICE_SPEAKER = "Quavertell.Speaker.OSoundVectorData.S";
inline constexpr const char* AGENT_SERVICE_RESULT = "Quavertell.Result.TivenAgentResult.S";
inline constexpr const char* AGENT_SERVICE_COMMAND = "Quavertell.Command.TivenAgentCommand.O";

// Agent identifier of the sound agent; it plays only commands that carry it.
const int32_t AGENT_ID_SOUND = 2;

// A play command, sent on the agent's Command connection. The agent reads these 12 bytes only;
// a controller may send a longer record. The tag goes into the hand-off word of the sound's
// first buffer only. The agent reuses its four buffers, and a buffer keeps the word it last had:
// a later piece may carry this tag or an earlier sound's, so a speaker-side object takes a tag
// from a sound's first piece alone.
struct TivenAgentCommand {
    int32_t agentID;     // AGENT_ID_SOUND
    int32_t soundIndex;  // index of the sound in the sound archive, compared unsigned
    int32_t bufferTag;   // handed to the speaker in word 0x24 of the sound's first buffer
};

// Result status codes.
const int32_t STATUS_COMPLETED = 1;        // the sound has been sent to the speaker to its end (its
                                           // last pieces may still be playing)
const int32_t STATUS_BUSY = 3;             // a sound was playing; the command was ignored
const int32_t STATUS_INVALID_COMMAND = 4;  // no sound at the index, or a wrong agentID
const int32_t STATUS_INVALID_WAV = 5;      // the sound's first piece could not be made, or the
                                           // speaker cannot be set to the sound's type

// "STATUS_COMPLETED" and so on, for logs and users; "STATUS_UNKNOWN" for any other code.
inline const char* TivenAgentStatusName(int32_t status)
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

// The answer to a command, sent on the agent's Result connection. It carries no sender and no
// tag: a controller knows its command's result by the agent ID and sound index alone. Every
// observer of the Result service gets every result, so a second controller also sees the answers
// to the first one's commands.
struct TivenAgentResult {
    int32_t agentID;     // the command's, or AGENT_ID_SOUND in a STATUS_COMPLETED result
    int32_t soundIndex;  // the command's, or the played sound's in a STATUS_COMPLETED result
    int32_t status;      // one of the STATUS_ codes
    int32_t reserved;    // always 0
};

static_assert(sizeof(TivenAgentCommand) == 12, "a command is read as 12 bytes");
static_assert(sizeof(TivenAgentResult) == 16, "a result record is 16 bytes");

#endif

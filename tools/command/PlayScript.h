// The steps of a `play` script: one step a line, blank lines and lines starting with '#'
// skipped.
//   play ENTRY [--agent-id N] [--tag N] [--no-wait]   send a play command (and wait for its result)
//   wait                                              wait until every command sent has its result
//   wait MS                                           let MS milliseconds pass on the run's clock
//   stop, start                                       stop or start the agent, as the robot's system would
#ifndef TOOLS_COMMAND_PLAYSCRIPT_H
#define TOOLS_COMMAND_PLAYSCRIPT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"

struct ScriptStep {
    enum Kind {
        PLAY,      // send `command`; with `wait`, go on once its result has come
        WAIT,      // go on once every command sent has its result or can no longer get one
        WAIT_FOR,  // let `duration` pass
        STOP,
        START,
    };
    Kind kind;
    int line = 0;  // in the script; 0 for steps that come from ENTRY operands
    TivenAgentCommand command = {};
    bool named = false;     // a PLAY step's entry named, not numbered: its index is found in the archive
    std::string entryName;  // the name, when `named`; it may be empty, which no index is
    bool wait = true;
    int64_t duration = 0;  // runtime microseconds
};

// Reads `length` bytes of script text into `steps`. A play step's ENTRY is a 32-bit decimal index
// or, for any other word not starting with "--", the name of an entry, left in entryName; a play step's agentID and
// bufferTag are those of `defaults` unless the line gives its own. False with "line N: what is wrong" in `error` for
// the first line that does not parse.
bool ParsePlayScript(const char* text, size_t length, const TivenAgentCommand& defaults, std::vector<ScriptStep>& steps,
                     std::string& error);

// A number that fits in 32 bits, negative or up to 4294967295, taken as those 32 bits.
bool ParseWord(const std::string& text, int32_t* word);

#endif

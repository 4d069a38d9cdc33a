// The subcommands of `quavertell`, one group or command per file; main.cpp puts them in its table.
#ifndef TOOLS_COMMAND_COMMANDS_H
#define TOOLS_COMMAND_COMMANDS_H

#include "tools/command/CommandLine.h"

// `oda pack`, `oda list`, `oda check`, `oda extract`: OdaCommands.cpp.
Command OdaCommands();

// `play`: PlayCommand.cpp.
Command PlayCommand();

// `inspect`: InspectCommand.cpp.
Command InspectCommand();

#endif

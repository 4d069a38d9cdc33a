// The subcommands of `quavertell`, one group or command per file; main.cpp puts them in its table.
#ifndef TOOLS_COMMAND_COMMANDS_H
#define TOOLS_COMMAND_COMMANDS_H

#include <string>

#include "host/os/ObjectImageFile.h"
#include "tools/command/CommandLine.h"

// `oda pack`, `oda list`, `oda check`, `oda extract`: OdaCommands.cpp.
Command OdaCommands();

// `play`: PlayCommand.cpp.
Command PlayCommand();

// `run`: RunCommand.cpp.
Command RunCommand();

// `replay`: ReplayCommand.cpp.
Command ReplayCommand();

// `inspect`: InspectCommand.cpp.
Command InspectCommand();

// Reads the object image at `path`, for `inspect` and `play`; false, having said why in one line
// through `args`, when it cannot be read or is not an object image.
bool ReadImageFile(const Arguments& args, const std::string& path, ObjectImageInfo& info);

#endif

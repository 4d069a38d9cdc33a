// The files the command brings along (the agent's image and the demo archive), found relative to
// the command's own location: the same places in the build tree and in an install prefix,
// wherever that prefix has been moved.
#ifndef TOOLS_COMMAND_COMMANDFILES_H
#define TOOLS_COMMAND_COMMANDFILES_H

#include <string>

// The agent's object image that came with the command.
std::string DefaultImagePath();

// The demo archive that came with the command.
std::string DefaultArchivePath();

// The package version, as in "0.1.0", and on a line of its own the version and size of the
// system call table that object images are built against.
const char* CommandVersion();

#endif

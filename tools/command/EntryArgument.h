// How a user names an archive entry, on the command line or in a script: a decimal number that
// fits in 32 bits is an index, taken as given so that indices out of range can be tried; any
// other word is an entry's name, meaning the first entry of that name, as the archive's own search
// by name finds it.
#ifndef TOOLS_COMMAND_ENTRYARGUMENT_H
#define TOOLS_COMMAND_ENTRYARGUMENT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sounddata/SoundArchive.h"
#include "tools/command/CommandLine.h"

// The names of the first `count` entries, in index order; entries whose name field holds no NUL
// are left out.
std::vector<std::string> EntryNames(const SoundArchive& archive, uint32_t count);

// The index that `word` means in `archive` (null: the run has no archive), shown to users as
// `archiveName`; `count` entries are searched for near names. False with `error` saying why, as
// "no entry named 'chmie' in demo.oda (nearest: 'chime')".
bool ResolveEntry(const std::string& word, const SoundArchive* archive, uint32_t count, const std::string& archiveName,
                  int32_t* index, std::string& error);

// `--names`, an option of `oda list` that is a job of its own: the names of the archive's entries,
// one a line as they are shown (for scripts and the shell's completion).
int PrintEntryNames(const Arguments& args);

#endif

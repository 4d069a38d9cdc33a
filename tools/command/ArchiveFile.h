// An ODA archive file mapped (or read) and viewed through the agent's own reader, for the subcommands
// that look into archives; and how entry names are shown to users.
#ifndef TOOLS_COMMAND_ARCHIVEFILE_H
#define TOOLS_COMMAND_ARCHIVEFILE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/TextEscape.h"
#include "host/os/MappedFile.h"
#include "sounddata/SoundArchive.h"
#include "tools/command/CommandLine.h"

// The archive's bytes with the reader attached at their real size, so that no lookup reaches
// past the file. A file is mapped, so only what is looked at is read; standard input is read whole.
struct ArchiveFile {
    std::string path;
    MappedFile mapped;           // the archive file; nothing mapped for standard input
    std::vector<uint8_t> input;  // what standard input held; empty for a file
    SoundArchive archive;
    uint32_t count = 0;          // entries the header declares
    uint32_t entriesInFile = 0;  // of these, the ones whose directory entry lies inside the file

    const uint8_t* Data() const { return mapped.Data() != nullptr ? mapped.Data() : input.data(); }

    // Lets the system drop the mapped pages of the directory before entry `index`, read once by
    // a pass over it: the file's pages stay on its disk, not in the command's memory, however
    // long the directory. They are read again if they are looked at again.
    void ForgetDirectoryBefore(uint32_t index) const;
    size_t Size() const { return mapped.Data() != nullptr ? mapped.Size() : input.size(); }
};

// True when `bytes` begin as an ODA archive does.
bool HasArchiveMagic(const uint8_t* bytes, size_t size);

// Maps and attaches the archive at `path` ("-": reads standard input); says why not through
// `args` and returns false when it cannot be read or is not an archive.
bool OpenArchive(const Arguments& args, const std::string& path, ArchiveFile& file);

// "entries 3 to 9 lie past the end of the archive (1000 bytes)", or "" when the file holds the
// whole directory the header declares.
std::string MissingEntries(const ArchiveFile& file);

// Bytes of entry `index`'s data, whose GetData is not null: the size field taken as the unsigned
// number it is, which the reader's int32_t turns negative from 2 GiB on.
size_t EntrySize(const SoundArchive& archive, uint32_t index);

// How text from files is shown: TEXT_UTF8 when the locale's character set is UTF-8 (main sets
// the locale from the environment), else TEXT_ASCII.
TextForm TerminalTextForm();

// Text as it may be shown on a terminal, in TerminalTextForm(); "(unterminated)" for null.
std::string NameText(const char* name);

// "entry 3 (chime)" for messages.
std::string EntryLabel(const SoundArchive& archive, uint32_t index);

#endif

// Reading an archive file for inspection, and showing entry names safely.
#include "tools/command/ArchiveFile.h"

#include <errno.h>
#include <langinfo.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/os/RegularFile.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/FileKind.h"

// The size is tested first, so that four bytes are there to be read.
bool HasArchiveMagic(const uint8_t* bytes, size_t size) { return size >= 4 && ReadLE32(bytes) == ODA_MAGIC; }

bool OpenArchive(const Arguments& args, const std::string& path, ArchiveFile& file)
{
    std::string error;
    file.path = path;
    bool read;
    if (path == "-") {
        read = ReadWholeInput(path, file.input, error);
    } else {
        read = MapRegularFile(path.c_str(), &file.mapped, FILE_READ_MAX);
        // errno is read at once, before another call can change it.
        if (!read) error = RegularFileError(errno);
    }
    if (!read) {
        args.Error("cannot read '%s': %s", path.c_str(), error.c_str());
        return false;
    }
    // The reader answers -1 both for no archive and for a count of 0xFFFFFFFF, so what makes an
    // archive is checked here, and its count taken as the unsigned number it is.
    const bool magic = HasArchiveMagic(file.Data(), file.Size());
    // A file with the right magic but too short skips the guess at its kind and gets the message
    // about the header.
    if (!magic || file.Size() < ODA_HEADER_SIZE) {
        // A sound given where its archive belongs is said as such, with the command that makes one.
        const FileKind kind = SniffFileKind(file.Data(), file.Size());
        if (!magic && kind != FILE_KIND_UNKNOWN) {
            const bool plays = kind == FILE_KIND_WAV || kind == FILE_KIND_MIDI;
            args.Error(
                "%s: not an ODA archive: it is %s ('quavertell oda pack%s ARCHIVE.oda %s' makes an archive of it)",
                path.c_str(), FileKindName(kind), plays ? "" : " --convert", path.c_str());
            return false;
        }
        args.Error("%s: not an ODA archive: %s", path.c_str(),
                   file.Size() == 0 ? "it is empty"
                   : magic          ? "shorter than its 64-byte header"
                                    : "bad magic");
        return false;
    }
    file.archive.Attach(file.Data(), file.Size());
    file.count = static_cast<uint32_t>(file.archive.GetCount());
    // The size check above keeps the subtraction from wrapping. If the header declares 10 entries
    // and only 3 fit, count is 10 and entriesInFile is 3.
    const uint64_t fit = (file.Size() - ODA_HEADER_SIZE) / ODA_ENTRY_SIZE;
    file.entriesInFile = fit < file.count ? static_cast<uint32_t>(fit) : file.count;
    return true;
}

void ArchiveFile::ForgetDirectoryBefore(uint32_t index) const
{
    if (mapped.Data() == nullptr) {
        return;
    }
    // Whole pages only, from the first page after the header's, which every lookup reads.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t base = reinterpret_cast<uintptr_t>(mapped.Data());
    const uintptr_t from = base + page;
    // Rounded down, so the page holding the start of entry `index` stays. With 4096-byte pages and
    // that entry 10000 bytes into the file, the range is bytes 4096 to 8191. For a small index
    // `to` does not pass `from`, and nothing is dropped.
    const uintptr_t to = (base + ODA_HEADER_SIZE + static_cast<uintptr_t>(index) * ODA_ENTRY_SIZE) & ~(page - 1);
    if (to > from) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
}

std::string MissingEntries(const ArchiveFile& file)
{
    if (file.entriesInFile == file.count) {
        return "";
    }
    const std::string first = std::to_string(file.entriesInFile);
    // With 10 entries declared, 9 in the file give "entry 9 lies" and 3 give "entries 3 to 9 lie".
    // The count is at least 1 here, so count - 1 cannot wrap.
    const std::string which = file.entriesInFile + 1 == file.count
                                  ? "entry " + first + " lies"
                                  : "entries " + first + " to " + std::to_string(file.count - 1) + " lie";
    return which + " past the end of the archive (" + std::to_string(file.Size()) + " bytes)";
}

// The cast to uint32_t must come before the widening: converted directly to a 64-bit size_t, a
// negative size would be sign-extended to a huge one.
size_t EntrySize(const SoundArchive& archive, uint32_t index) { return static_cast<uint32_t>(archive.GetSize(index)); }

TextForm TerminalTextForm()
{
    // Worked out once, at the first call, so the locale must be set before then; a later change
    // has no effect.
    static const TextForm form = strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? TEXT_UTF8 : TEXT_ASCII;
    return form;
}

std::string NameText(const char* name)
{
    return name != nullptr ? EscapeText(name, TerminalTextForm()) : "(unterminated)";
}

std::string EntryLabel(const SoundArchive& archive, uint32_t index)
{
    const char* name = archive.GetName(index);
    std::string label = "entry " + std::to_string(index);
    // A name without an end is left out of the label, which is then just "entry 3".
    return name != nullptr ? label + " (" + NameText(name) + ")" : label;
}

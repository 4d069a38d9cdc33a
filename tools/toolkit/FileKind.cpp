// File kinds by magic bytes and by extension.
#include "tools/toolkit/FileKind.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/os/RegularFile.h"
#include "sounddata/LittleEndian.h"
#include "sounddata/SoundArchive.h"

namespace {

// Tells kinds apart in two independent ways: SniffFileKind goes by leading bytes, KindOfName by
// the extension, and neither consults the other. OutputNameMismatch judges by name alone, while
// HoldsSomethingElse reads the start of an existing file and sniffs it. What matches nothing comes
// back as FILE_KIND_UNKNOWN. No state is kept between calls.
bool Begins(const uint8_t* bytes, size_t size, size_t offset, const char* text)
{
    const size_t length = strlen(text);
    return size >= offset + length && memcmp(bytes + offset, text, length) == 0;
}

// An MPEG audio frame header: eleven set bits of sync, a version other than the reserved one and a
// layer other than the reserved one.
bool MpegFrame(const uint8_t* bytes, size_t size)
{
    // The size test must come first, since both bytes are indexed after it. FF FB passes: FB & E0
    // is E0, FB & 18 is 18, FB & 06 is 02.
    return size >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x18) != 0x08 &&
           (bytes[1] & 0x06) != 0;
}

struct NamedKind {
    FileKind kind;
    const char* name;
};
const NamedKind KIND_NAMES[] = {
    {FILE_KIND_WAV, "a WAV file"},
    {FILE_KIND_MIDI, "MIDI data"},
    {FILE_KIND_ODA, "an ODA archive"},
    {FILE_KIND_MP3, "an MP3 file"},
    {FILE_KIND_OGG, "an Ogg file"},
    {FILE_KIND_FLAC, "a FLAC file"},
    {FILE_KIND_JSON, "a JSON file"},
    {FILE_KIND_HTML, "an HTML page"},
    {FILE_KIND_SESSION_RECORD, "a session recording"},
};

struct Extension {
    const char* extension;
    FileKind kind;
};
const Extension EXTENSIONS[] = {
    {".wav", FILE_KIND_WAV},  {".wave", FILE_KIND_WAV},  {".mid", FILE_KIND_MIDI},  {".midi", FILE_KIND_MIDI},
    {".oda", FILE_KIND_ODA},  {".mp3", FILE_KIND_MP3},   {".ogg", FILE_KIND_OGG},   {".oga", FILE_KIND_OGG},
    {".opus", FILE_KIND_OGG}, {".flac", FILE_KIND_FLAC}, {".json", FILE_KIND_JSON}, {".html", FILE_KIND_HTML},
    {".htm", FILE_KIND_HTML},
};

}  // namespace

FileKind SniffFileKind(const uint8_t* bytes, size_t size)
{
    if ((Begins(bytes, size, 0, "RIFF") || Begins(bytes, size, 0, "RF64")) && Begins(bytes, size, 8, "WAVE")) {
        return FILE_KIND_WAV;
    }
    if (Begins(bytes, size, 0, "MThd")) return FILE_KIND_MIDI;
    if (size >= 4 && ReadLE32(bytes) == ODA_MAGIC) return FILE_KIND_ODA;
    if (Begins(bytes, size, 0, "OggS")) return FILE_KIND_OGG;
    if (Begins(bytes, size, 0, "fLaC")) return FILE_KIND_FLAC;
    // A bare frame is recognised by two bytes only, the loosest test here, so the longer magics
    // above get their turn first.
    if (Begins(bytes, size, 0, "ID3") || MpegFrame(bytes, size)) return FILE_KIND_MP3;
    return FILE_KIND_UNKNOWN;
}

FileKind KindOfName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: in "out.d/take" the dot is at 3 and the
    // slash at 5, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return FILE_KIND_UNKNOWN;
    }
    for (const Extension& known : EXTENSIONS) {
        if (strcasecmp(path.c_str() + dot, known.extension) == 0) return known.kind;
    }
    return FILE_KIND_UNKNOWN;
}

const char* FileKindName(FileKind kind)
{
    for (const NamedKind& named : KIND_NAMES) {
        if (named.kind == kind) return named.name;
    }
    return "";
}

std::string OutputNameMismatch(const std::string& path, FileKind written)
{
    const FileKind named = KindOfName(path);
    if (named == FILE_KIND_UNKNOWN || named == written) {
        return "";
    }
    return std::string("its name says ") + FileKindName(named) + ", not " + FileKindName(written);
}

bool HoldsSomethingElse(const std::string& path, FileKind kind)
{
    struct stat info;
    const int fd = OpenRegularFile(path.c_str(), &info);
    if (fd < 0) {
        return false;
    }
    // Twelve bytes reach the end of the furthest mark sniffed, "WAVE" at offset 8.
    uint8_t magic[12] = {};
    const ssize_t got = pread(fd, magic, sizeof(magic), 0);
    close(fd);
    // An empty file has nothing to lose and gives false. A failed read counts as zero bytes, which
    // sniff as unknown, so a known `kind` then gives true.
    return info.st_size > 0 && SniffFileKind(magic, got > 0 ? static_cast<size_t>(got) : 0) != kind;
}

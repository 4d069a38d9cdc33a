// What kind of file a name or the first bytes say a file is, so that a message can name what a
// user gave in place of what was wanted, and an output is not written under another format's name.
#ifndef TOOLS_TOOLKIT_FILEKIND_H
#define TOOLS_TOOLKIT_FILEKIND_H

#include <stddef.h>
#include <stdint.h>

#include <string>

enum FileKind {
    FILE_KIND_UNKNOWN,
    FILE_KIND_WAV,             // RIFF (or RF64) ... WAVE
    FILE_KIND_MIDI,            // MThd
    FILE_KIND_ODA,             // a sound archive
    FILE_KIND_MP3,             // an ID3 tag or an MPEG audio frame
    FILE_KIND_OGG,             // OggS
    FILE_KIND_FLAC,            // fLaC
    FILE_KIND_JSON,            // by name only: what --trace writes
    FILE_KIND_HTML,            // by name only: what --report writes
    FILE_KIND_SESSION_RECORD,  // what --record writes, under any name that says no other kind
};

// The kind the first `size` bytes show, or FILE_KIND_UNKNOWN.
FileKind SniffFileKind(const uint8_t* bytes, size_t size);

// The kind a file name's extension names (".wav", ".mp3", ...; any case), or FILE_KIND_UNKNOWN.
FileKind KindOfName(const std::string& path);

// "a WAV file", "MIDI data", "an ODA archive", "an MP3 file", ...; "" for FILE_KIND_UNKNOWN.
const char* FileKindName(FileKind kind);

// For an output at `path` that is written as a `written` file: "" when its name says nothing
// else, or what is wrong, as "its name says an MP3 file, not a WAV file".
std::string OutputNameMismatch(const std::string& path, FileKind written);

// True when `path` is a regular file that holds something whose first bytes are not `kind`'s: a
// file that writing a `kind` file there would lose.
bool HoldsSomethingElse(const std::string& path, FileKind kind);

#endif

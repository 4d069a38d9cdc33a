// What `oda pack` makes of each file: its entry's type and name, whether the agent plays it, and
// the conversion of the files it does not play. The demo archive generator packs through it too.
#ifndef TOOLS_TOOLKIT_SOUNDPACKING_H
#define TOOLS_TOOLKIT_SOUNDPACKING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/toolkit/AudioConvert.h"
#include "tools/toolkit/OdaWriter.h"

struct PackOptions {
    bool convert = false;       // convert the files the agent does not play instead of refusing them
    ConvertOptions conversion;  // what they are converted to, and how
    // Where each entry's data go as they are made, so that no sound is kept whole; null: into
    // PackedFile::entry.data.
    OdaFileWriter* archive = nullptr;
};

struct PackedFile {
    OdaEntry entry;
    std::string
        conversion;  // what converting did, as in "44100 Hz stereo to 16000 Hz 16-bit mono"; empty when packed as it is
    std::string caution;  // what the agent will play differently from what the file declares; empty when nothing
};

// The entry name of the file at `path`: its base name without its extension.
std::string EntryNameForPath(const std::string& path);

// Makes the entry named `name` for a file of `bytes`: "MIDI" for MIDI data, "WAVE" for a WAV file
// the agent plays (or, with options.convert, for any audio file converted to one), in
// options.archive when given. Returns false with the reason in `refusal` for anything else.
bool MakeEntry(const std::string& name, std::vector<uint8_t> bytes, const PackOptions& options, PackedFile& packed,
               std::string& refusal);

// The first of `entries` named `name`, or -1: a search by name finds only that one, so a later
// entry of the name is reached by its index alone.
int64_t EarlierEntryNamed(const std::vector<OdaEntry>& entries, const std::string& name);

#endif

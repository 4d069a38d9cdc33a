// Converting any audio file that libsndfile reads into a WAV file the agent plays: mixed to mono,
// resampled with libsamplerate, quantised to the target's depth.
#ifndef TOOLS_TOOLKIT_AUDIOCONVERT_H
#define TOOLS_TOOLKIT_AUDIOCONVERT_H

#include <stdint.h>

#include <string>
#include <vector>

// The two formats the agent plays.
enum PlayableFormat {
    PLAYABLE_16000_HZ_16_BIT,  // 16-bit signed samples
    PLAYABLE_8000_HZ_8_BIT,    // 8-bit unsigned samples
};

struct ConvertedSound {
    std::vector<uint8_t> wav;  // canonical 44-byte-header WAV file
    std::string source;        // what the input was, as in "44100 Hz stereo, Signed 16 bit PCM"
};

// Decodes `file`, averages its channels, resamples to the target's rate and writes the WAV file.
// On failure returns false with the reason in `error`: which step failed, then libsndfile's or
// libsamplerate's own words, as in "libsndfile cannot read it: Format not recognised.".
bool ConvertToPlayable(const std::vector<uint8_t>& file, PlayableFormat format, ConvertedSound& sound,
                       std::string& error);

#endif

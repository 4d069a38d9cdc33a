// Converting any audio file that libsndfile reads into a WAV file the agent plays: mixed to mono,
// resampled with libsamplerate, quantised to the target's depth.
#ifndef TOOLS_TOOLKIT_AUDIOCONVERT_H
#define TOOLS_TOOLKIT_AUDIOCONVERT_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/OPENR.h"

// The two formats the agent plays.
enum PlayableFormat {
    PLAYABLE_16000_HZ_16_BIT,  // 16-bit signed samples
    PLAYABLE_8000_HZ_8_BIT,    // 8-bit unsigned samples
};

// The speaker's format (rate, depth) that `format` is.
const SpeakerFormat& PlayableSpeakerFormat(PlayableFormat format);

// libsamplerate's band-limited converters, from the slowest and widest to the fastest.
enum ConvertQuality {
    CONVERT_BEST,    // SRC_SINC_BEST_QUALITY: 97% of the band kept
    CONVERT_MEDIUM,  // SRC_SINC_MEDIUM_QUALITY: 90%
    CONVERT_FAST,    // SRC_SINC_FASTEST: 80%
};

struct ConvertOptions {
    PlayableFormat format = PLAYABLE_16000_HZ_16_BIT;
    // The default keeps nearly the band sox's default keeps (95%), at a third of the best's time.
    ConvertQuality quality = CONVERT_MEDIUM;
    // Told now and then how much of the input is done, from 0 to 1; may be empty.
    std::function<void(double done)> progress;
};

// The converter a --quality word names ("best", "medium", "fast"); false for any other word.
bool ParseConvertQuality(const std::string& word, ConvertQuality* quality);

struct ConvertedSound {
    std::vector<uint8_t> wav;  // canonical 44-byte-header WAV file
    std::string source;        // what the input was, as in "44100 Hz stereo, Signed 16 bit PCM"
};

// Decodes `file` a block at a time, averages its channels, resamples each block to the target's
// rate as it goes and writes the WAV file. A rate the converter cannot reach from the file's is
// refused before anything is decoded. On failure returns false with the reason in `error`: which
// step failed, then libsndfile's or libsamplerate's own words, as in "libsndfile cannot read it:
// Format not recognised.".
bool ConvertToPlayable(const std::vector<uint8_t>& file, const ConvertOptions& options, ConvertedSound& sound,
                       std::string& error);

#endif

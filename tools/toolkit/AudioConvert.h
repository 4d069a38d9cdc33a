// Converting any audio file that libsndfile reads into a WAV file the agent plays: mixed to mono,
// resampled with libsoxr, quantised to the target's depth.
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

// libsoxr's recipes, from the slowest and most precise to the fastest.
enum ConvertQuality {
    CONVERT_BEST,    // SOXR_VHQ: very high quality, 28-bit precision
    CONVERT_MEDIUM,  // SOXR_HQ: high quality, 20-bit, what sox's rate effect uses unless told
    CONVERT_FAST,    // SOXR_LQ: low quality, 16-bit with a larger roll-off
};

struct ConvertOptions {
    PlayableFormat format = PLAYABLE_16000_HZ_16_BIT;
    // The default is sox's own default.
    ConvertQuality quality = CONVERT_MEDIUM;
    // Told now and then how many seconds of the input's `total` are done; may be empty.
    std::function<void(double done, double total)> progress;
};

// The converter a --quality word names ("best", "medium", "fast"); false for any other word.
bool ParseConvertQuality(const std::string& word, ConvertQuality* quality);

struct ConvertedSound {
    std::string source;      // what the input was, as in "44100 Hz stereo, Signed 16 bit PCM"
    uint64_t dataBytes = 0;  // of samples
};

// Takes the converted samples as they are made, a block at a time, in the target's form
// (16-bit little-endian or 8-bit unsigned); false, with the reason in `error`, stops the
// conversion.
typedef std::function<bool(const uint8_t* samples, size_t size, std::string& error)> SampleSink;

// Decodes `file` a block at a time, averages its channels, resamples each block to the target's
// rate as it goes and gives the samples to `sink` as they come, so that memory does not grow with
// the sound. A rate the converter cannot reach from the file's is refused before anything is
// decoded, and so are more than `roomBytes` of samples when the file's header says so; they stop
// the conversion when they come all the same. On failure returns false with the reason in
// `error`: which step failed, then libsndfile's or libsoxr's own words, as in "libsndfile cannot
// read it: Format not recognised.".
bool ConvertSamples(const std::vector<uint8_t>& file, const ConvertOptions& options, uint64_t roomBytes,
                    const SampleSink& sink, ConvertedSound& sound, std::string& error);

#endif

// Tells what a play command for a sound would get, by running the agent's own WAV reader over it
// as the agent's playback does, and says in words why a sound is refused.
#ifndef TOOLS_TOOLKIT_PLAYCHECK_H
#define TOOLS_TOOLKIT_PLAYCHECK_H

#include <stdint.h>

#include <string>

#include "sounddata/SoundArchive.h"

struct PlayVerdict {
    int32_t status = 0;   // STATUS_COMPLETED, STATUS_INVALID_COMMAND or STATUS_INVALID_WAV
    std::string refusal;  // why the agent does not play it; empty for STATUS_COMPLETED
    std::string format;   // as in "16000 Hz 16-bit mono"; empty when the file does not say
    // The same as numbers, all 0 when the file does not say.
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplingRate = 0;
    uint16_t bitsPerSample = 0;
    double seconds = -1;  // length of its samples; negative when unknown
    // What plays, yet not as the file declares it: a "data" chunk that runs past the file's end,
    // which plays cut short. Empty when there is nothing to say.
    std::string caution;
};

// The verdict on the WAV file of `size` bytes at `file`: loaded, then its first piece made in a
// buffer of the agent's size, as playing it would.
PlayVerdict JudgeSound(const void* file, uint32_t size);

// The verdict on a play command for entry `index` of `archive`: STATUS_INVALID_COMMAND when the
// archive holds no data for it, else that of its data.
PlayVerdict JudgeEntry(const SoundArchive& archive, uint32_t index);

#endif

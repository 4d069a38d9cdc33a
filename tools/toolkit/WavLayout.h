// What a WAV file declares about itself, read the way the agent's WAV reader walks it, so the
// tools can describe a sound and say exactly why the agent refuses one.
#ifndef TOOLS_TOOLKIT_WAVLAYOUT_H
#define TOOLS_TOOLKIT_WAVLAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

struct WavLayout {
    bool riffWave = false;        // "RIFF" at byte 0 and "WAVE" at byte 8
    bool formatFound = false;     // a "fmt " chunk comes before the "data" chunk
    bool formatComplete = false;  // and the last one read has its 16 bytes inside the file
    uint16_t formatTag = 0;       // fields of the "fmt " chunk the agent reads last, as declared
    uint16_t channels = 0;
    uint32_t sampleRate = 0;      // Hz, all 32 bits
    uint16_t bitsPerSample = 0;
    bool dataFound = false;
    uint32_t dataBytes = 0;       // sample bytes present: the declared size, cut at the file's end
};

// Walks the `size` bytes at `file` chunk by chunk as the agent does (bounded by the RIFF size and
// by `size`, no pad bytes) up to the first "data" chunk.
WavLayout ReadWavLayout(const uint8_t* file, size_t size);

// "mono", "stereo", "6 channels".
std::string DescribeChannels(uint16_t channels);

// "16000 Hz 16-bit mono", "44100 Hz 16-bit stereo", "48000 Hz 32-bit 6 channels, format tag 3".
std::string DescribePcm(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);

// The declared format of a layout whose format is complete, else "".
std::string DescribeFormat(const WavLayout& layout);

// Length in seconds of `dataBytes` of samples, or a negative number when the format says nothing.
double SoundSeconds(uint32_t dataBytes, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);

#endif

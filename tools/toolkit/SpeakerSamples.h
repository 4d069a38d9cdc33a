// What the speaker's pieces sound like as one stream: mono 16-bit samples at 16000 Hz, the form
// the recording and the sound card are given.
#ifndef TOOLS_TOOLKIT_SPEAKERSAMPLES_H
#define TOOLS_TOOLKIT_SPEAKERSAMPLES_H

#include <stdint.h>

#include <vector>

#include "host/core/SpeakerDevice.h"
#include "platform/OPENR.h"

const uint32_t SPEAKER_STREAM_RATE = SPEAKER_FORMAT_16K_16BIT.samplingRate;  // Hz of the stream

// Appends the piece's samples to `samples`: 16-bit ones as they are (little-endian); 8-bit ones,
// which the agent sends signed, shifted left by 8 and each written twice, 8000 Hz becoming
// 16000 Hz. A piece of any other sample width adds nothing and returns false.
bool AppendSpeakerSamples(const SoundPiece& piece, std::vector<int16_t>& samples);

// The gain the speaker plays at: 0 while muted, else 10^(dB/20) for the volume level's low 16
// bits read as a signed number of 1/256 dB (0 is the full level, 0xF600 -10 dB, 0x8000 -128 dB).
double SpeakerGain(bool muted, uint32_t volume);

// Scales each sample by `gain`, rounded and held within 16 bits.
void ApplyGain(double gain, std::vector<int16_t>& samples);

#endif

// What the speaker's pieces sound like as one stream: mono 16-bit samples at 16000 Hz, the form
// the recording and the sound card are given.
#ifndef TOOLS_TOOLKIT_SPEAKERSAMPLES_H
#define TOOLS_TOOLKIT_SPEAKERSAMPLES_H

#include <stdint.h>

#include <vector>

#include "host/core/SpeakerDevice.h"

const uint32_t SPEAKER_STREAM_RATE = 16000;  // Hz of the stream

// Appends the piece's samples to `samples`: 16-bit ones as they are (little-endian); 8-bit ones,
// which the agent sends signed, shifted left by 8 and each written twice, 8000 Hz becoming
// 16000 Hz. A piece of any other sample width adds nothing and returns false.
bool AppendSpeakerSamples(const SoundPiece& piece, std::vector<int16_t>& samples);

#endif

// What the speaker's pieces sound like as one stream: mono 16-bit samples at 16000 Hz, the form
// the recording and the sound card are given.
#ifndef TOOLS_TOOLKIT_SPEAKERSAMPLES_H
#define TOOLS_TOOLKIT_SPEAKERSAMPLES_H

#include <stdint.h>

#include <vector>

#include "host/core/SpeakerDevice.h"
#include "platform/OPENR.h"

const uint32_t SPEAKER_STREAM_RATE = SPEAKER_FORMAT_16K_16BIT.samplingRate;  // Hz of the stream

// The most samples one piece makes: an 8-bit piece's, each of its bytes written twice.
const size_t SPEAKER_PIECE_SAMPLES_MAX = 2 * static_cast<size_t>(SPEAKER_PIECE_MAX);

// How many samples the piece makes: 16-bit ones are taken as they are (little-endian); 8-bit
// ones, which the agent sends signed, are shifted left by 8 and each written twice, 8000 Hz
// becoming 16000 Hz. -1 for a piece of any other sample width, which makes none.
long SpeakerSampleCount(const SoundPiece& piece);

// Writes the piece's samples to `out`, which has room for SpeakerSampleCount of them.
void PutSpeakerSamples(const SoundPiece& piece, int16_t* out);

// Appends the piece's samples to `samples`; false, adding nothing, for a piece of another
// sample width.
bool AppendSpeakerSamples(const SoundPiece& piece, std::vector<int16_t>& samples);

// The gain the speaker plays at: 0 while muted, else 10^(dB/20) for the volume level's low 16
// bits read as a signed number of 1/256 dB (0 is the full level, 0xF600 -10 dB, 0x8000 -128 dB).
double SpeakerGain(bool muted, uint32_t volume);

// Scales each sample by `gain`, rounded and held within 16 bits.
void ApplyGain(double gain, std::vector<int16_t>& samples);

#endif

// Writing canonical PCM WAV files: a 44-byte header ("RIFF", "fmt " of 16 bytes, "data") and the
// samples.
#ifndef TOOLS_TOOLKIT_WAVWRITER_H
#define TOOLS_TOOLKIT_WAVWRITER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "sounddata/WavSound.h"

// The RIFF header, one "fmt " chunk of its 16 bytes and the "data" chunk's header.
const uint32_t WAV_CANONICAL_HEADER_SIZE =
    WAV_FIRST_CHUNK + WAV_CHUNK_HEADER_SIZE + WAV_FMT_SIZE + WAV_CHUNK_HEADER_SIZE;
static_assert(WAV_CANONICAL_HEADER_SIZE == 44, "the canonical header is 44 bytes");

// The header of a WAV file written as a stream, whose samples are counted only at its end: a
// "JUNK" chunk of room (WAV_STREAM_HEADER_SIZE) keeps the place of the "ds64" chunk that an RF64
// file holds its 64-bit sizes in. Of `dataBytes` that fit in a RIFF file the header is a plain
// PCM WAV one with that room skipped as a chunk no reader needs; past them, the same bytes
// become the RF64 header, its "fmt " still plain PCM.
const uint32_t WAV_DS64_BODY_SIZE = 28;  // the RIFF and data sizes, the sample count, an empty table
const uint32_t WAV_STREAM_HEADER_SIZE = WAV_CANONICAL_HEADER_SIZE + WAV_CHUNK_HEADER_SIZE + WAV_DS64_BODY_SIZE;

// The bytes of samples a RIFF file's 32-bit sizes can describe after a header of `headerSize`.
uint64_t RiffDataMax(uint32_t headerSize);

// A header of WAV_CANONICAL_HEADER_SIZE bytes without the room, or WAV_STREAM_HEADER_SIZE with it,
// for `dataBytes` of PCM samples (past RiffDataMax only with the room, as RF64).
std::vector<uint8_t> WavHeader(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, uint64_t dataBytes,
                               bool roomForRf64);

// The 16 bytes of a "fmt " body; the byte rate and block alignment follow from the other fields.
std::vector<uint8_t> FormatBody(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);

// The WAV file of `bytes` bytes of PCM samples, interleaved and little-endian; 8-bit samples are
// unsigned (128 is silence). A pad byte follows odd-sized data, as RIFF asks.
std::vector<uint8_t> MakeWav(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, const uint8_t* samples,
                             size_t bytes);

// 16-bit signed samples, `channels` interleaved.
std::vector<uint8_t> MakeWav16(uint32_t sampleRate, uint16_t channels, const std::vector<int16_t>& samples);

// 8-bit unsigned mono samples.
std::vector<uint8_t> MakeWav8(uint32_t sampleRate, const std::vector<uint8_t>& samples);

#endif

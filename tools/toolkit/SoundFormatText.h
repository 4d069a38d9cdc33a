// Sound formats in words, as the tools show them: channels, PCM formats, lengths and archive
// entries' type codes.
#ifndef TOOLS_TOOLKIT_SOUNDFORMATTEXT_H
#define TOOLS_TOOLKIT_SOUNDFORMATTEXT_H

#include <stdint.h>

#include <string>
#include <string_view>

// "mono", "stereo", "6 channels".
std::string DescribeChannels(uint16_t channels);

// "16000 Hz 16-bit mono", "44100 Hz 16-bit stereo", "48000 Hz 32-bit 6 channels, format tag 3".
std::string DescribePcm(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);

// Length in seconds of `dataBytes` of samples, or a negative number when the format says nothing.
double SoundSeconds(uint32_t dataBytes, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);

// Room for SecondsText of any double: 309 digits before the point at most.
const size_t SECONDS_TEXT_SIZE = 320;

// A length in seconds as "1.50 s" (as printf's "%.2f s" writes it), "-" when negative (unknown).
// The first writes into `text`, of SECONDS_TEXT_SIZE bytes, and its view is of `text` or of a
// literal: a long listing has one a row.
std::string_view SecondsText(double seconds, char* text);
std::string SecondsText(double seconds);

// An archive entry's type code in its four characters ("WAVE") when all are printable ASCII, else
// the word in hex ("0x0000FFFF"), so that a listing stays readable whatever the archive holds.
std::string TypeCodeText(uint32_t type);

#endif

// Sound formats in words.
#include "tools/toolkit/SoundFormatText.h"

#include <stdio.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "sounddata/WavSound.h"

std::string DescribeChannels(uint16_t channels)
{
    if (channels == 1) {
        return "mono";
    }
    return channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

std::string DescribePcm(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    std::string text =
        std::to_string(sampleRate) + " Hz " + std::to_string(bitsPerSample) + "-bit " + DescribeChannels(channels);
    if (formatTag != WAV_FORMAT_PCM) {
        text += ", format tag " + std::to_string(formatTag);
    }
    return text;
}

double SoundSeconds(uint32_t dataBytes, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample)
{
    const double bytesPerSecond = static_cast<double>(sampleRate) * channels * (bitsPerSample / 8);
    return bytesPerSecond > 0 ? dataBytes / bytesPerSecond : -1.0;
}

std::string TypeCodeText(uint32_t type)
{
    char text[11];
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(type >> (8 * i));
        if (c < 0x20 || c > 0x7e) {
            snprintf(text, sizeof(text), "0x%08X", type);
            return text;
        }
        text[i] = c;
    }
    return std::string(text, 4);
}

std::string_view SecondsText(double seconds, char* text)
{
    if (seconds < 0) {
        return "-";
    }
    // As printf's "%.2f" writes it (the binary value rounded to hundredths, a tie to the even
    // one), at a fraction of its cost: a long listing has one a row. A double times 100 is exact
    // in the x87 format's 64-bit significand, so the rounding is decided on integers.
    char* end = text;
    const long double hundredths = static_cast<long double>(seconds) * 100;
    if (std::numeric_limits<long double>::digits >= 64 && !std::signbit(seconds) && hundredths < 1e18L) {
        uint64_t whole = static_cast<uint64_t>(hundredths);
        const long double fraction = hundredths - static_cast<long double>(whole);
        whole += fraction > 0.5L || (fraction == 0.5L && whole % 2 == 1) ? 1 : 0;
        end = std::to_chars(text, text + SECONDS_TEXT_SIZE, whole / 100).ptr;
        *end++ = '.';
        *end++ = static_cast<char>('0' + whole % 100 / 10);
        *end++ = static_cast<char>('0' + whole % 10);
    } else {
        const std::to_chars_result written =
            std::to_chars(text, text + SECONDS_TEXT_SIZE - 2, seconds, std::chars_format::fixed, 2);
        end = written.ec == std::errc() ? written.ptr : text;
    }
    *end++ = ' ';
    *end++ = 's';
    return std::string_view(text, static_cast<size_t>(end - text));
}

std::string SecondsText(double seconds)
{
    char text[SECONDS_TEXT_SIZE];
    return std::string(SecondsText(seconds, text));
}

// WavSound: checks one WAV file where it lies in the sound archive and hands its samples out,
// one 32 ms unit at a time, into the data block of sound buffer records.
#ifndef SOUNDDATA_WAVSOUND_H
#define SOUNDDATA_WAVSOUND_H

#include <stdint.h>

#include "platform/OSoundVectorData.h"

// Result of every WavSound operation; 0 is success.
enum WavStatus {
    WAV_OK = 0,
    WAV_END_OF_DATA = 1,       // CopyUnit: no sound left to copy; nothing written
    WAV_NO_RIFF = 2,           // Load: bytes 0 to 3 are not "RIFF"
    WAV_NO_WAVE = 3,           // Load: bytes 8 to 11 are not "WAVE"
    WAV_BAD_FORMAT = 4,        // Load: format tag not 1 (PCM), "fmt " cut short, or no "fmt " before "data"
    WAV_BAD_CHANNELS = 5,      // Load: not mono
    WAV_BAD_RATE = 6,          // Load: neither 8000 nor 16000 Hz
    WAV_BAD_BITS = 7,          // Load: not 8 bits at 8000 Hz or 16 bits at 16000 Hz
    WAV_BUFFER_TOO_SMALL = 8,  // CopyUnit: the record's capacity is below the unit; nothing written
};

// The sound the agent is playing. Holds no memory of its own: the three addresses point into the
// WAV file where it lies, which must stay mapped while the sound is in use.
class WavSound {
public:
    WavSound();

    // Checks the WAV file of `size` bytes at `file` (any alignment) and remembers where its samples
    // are. Reads nothing outside [file, file + size). Any earlier sound is dropped first, so after a
    // failure, or a file without a "data" chunk, nothing is left to copy.
    WavStatus Load(const void* file, uint32_t size);

    // Writes the next unit (UnitSize() bytes, the last one padded with silence) into data block 0
    // of `record`, with its data size and format fields. Touches nothing on WAV_END_OF_DATA or
    // WAV_BUFFER_TOO_SMALL.
    WavStatus CopyUnit(OSoundVectorData* record);

    // Puts the cursor back on the sound's first byte. Always WAV_OK.
    WavStatus Rewind();

    // Format, channels, sampling rate (Hz) and bits as the last Load stored them.
    const OSoundInfo& Info() const { return info; }

    // Bytes of sound per buffer: 256 for 8000 Hz 8-bit, 1024 for 16000 Hz 16-bit, 0 before any.
    uint32_t UnitSize() const { return unitSize; }

    // Sound bytes not yet copied; 0 when no sound is loaded.
    uint32_t BytesLeft() const { return static_cast<uint32_t>(soundEnd - cursor); }

private:
    OSoundInfo info;
    uint32_t unitSize;
    const uint8_t* soundBegin;  // first sample byte: the body of the "data" chunk
    const uint8_t* soundEnd;    // one past the last sample byte
    const uint8_t* cursor;      // next byte to copy; soundBegin <= cursor <= soundEnd
};

#endif

// WavSound: checks one WAV file where it lies in the sound archive and hands its samples out,
// one 32 ms unit at a time, into the data block of sound buffer records.
#ifndef SOUNDDATA_WAVSOUND_H
#define SOUNDDATA_WAVSOUND_H

#include <stdint.h>

#include "platform/OSoundVectorData.h"
#include "sounddata/LittleEndian.h"

// The RIFF WAVE file: "RIFF", the RIFF size (the bytes after that field), "WAVE", then chunks of
// a four-character identifier, a 32-bit body size and the body. Numbers are little-endian.
const uint32_t WAV_ID_RIFF = FourCC('R', 'I', 'F', 'F');
const uint32_t WAV_ID_WAVE = FourCC('W', 'A', 'V', 'E');
const uint32_t WAV_ID_FMT = FourCC('f', 'm', 't', ' ');
const uint32_t WAV_ID_DATA = FourCC('d', 'a', 't', 'a');
const uint32_t WAV_RIFF_SIZE_OFFSET = 4;
const uint32_t WAV_FORM_OFFSET = 8;
const uint32_t WAV_FIRST_CHUNK = 12;
const uint32_t WAV_CHUNK_HEADER_SIZE = 8;

// Fields of the "fmt " body, from its first byte: the reader reads its first 16 bytes, all but
// the byte rate (at 8) and the block alignment (at 12).
const uint32_t WAV_FMT_FORMAT = 0;
const uint32_t WAV_FMT_CHANNELS = 2;
const uint32_t WAV_FMT_RATE = 4;
const uint32_t WAV_FMT_BITS = 14;
const uint32_t WAV_FMT_SIZE = 16;
const uint16_t WAV_FORMAT_PCM = 1;  // the format tag of PCM samples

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

// What decided the outcome of a Load: finer than WavStatus, which has one code for three causes.
enum WavCause {
    WAV_CAUSE_SOUND = 0,           // a "data" chunk with samples: the sound
    WAV_CAUSE_NO_RIFF = 1,         // WAV_NO_RIFF
    WAV_CAUSE_NO_WAVE = 2,         // WAV_NO_WAVE
    WAV_CAUSE_FORMAT_TAG = 3,      // WAV_BAD_FORMAT: the format tag is not 1 (PCM)
    WAV_CAUSE_FORMAT_SHORT = 4,    // WAV_BAD_FORMAT: the file ends inside the 16 bytes read of "fmt "
    WAV_CAUSE_FORMAT_MISSING = 5,  // WAV_BAD_FORMAT: "data" comes before any "fmt "
    WAV_CAUSE_CHANNELS = 6,        // WAV_BAD_CHANNELS
    WAV_CAUSE_RATE = 7,            // WAV_BAD_RATE
    WAV_CAUSE_BITS = 8,            // WAV_BAD_BITS
    WAV_CAUSE_NO_DATA = 9,         // WAV_OK, but the chunks end without a "data" chunk
    WAV_CAUSE_EMPTY_DATA = 10,     // WAV_OK, but the "data" chunk holds no sample byte
};

// Why a Load came out as it did, for tools that explain a refusal. Fixed size; Load fills it in
// place and allocates nothing.
struct WavDiagnostic {
    uint32_t cause;   // WavCause
    uint32_t offset;  // where it was decided, from the file's first byte: the offset of the chunk
                      // ("fmt " or "data"), 0 for the RIFF header, the end of the chunks for
                      // WAV_CAUSE_NO_DATA
    uint32_t value;   // the value refused as the file holds it (a rate with all 32 bits), the bytes
                      // of "fmt " present for WAV_CAUSE_FORMAT_SHORT, the sample bytes present
                      // for WAV_CAUSE_SOUND, else 0
    // The fields of the last "fmt " chunk read, as the file declares them, all four read even
    // when an earlier one is refused; all zero while formatRead is false.
    bool formatRead;
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplingRate;
    uint16_t bitsPerSample;
};

// The sound the agent is playing. Holds no memory of its own: the three addresses point into the
// WAV file where it lies, which must stay mapped while the sound is in use.
class WavSound {
public:
    WavSound();

    // Checks the WAV file of `size` bytes at `file` (any alignment) and remembers where its samples
    // are. Reads nothing outside [file, file + size). Any earlier sound is dropped first, so after a
    // failure, or a file without a "data" chunk, nothing is left to copy. When `diagnostic` is
    // given, it is filled with what decided the outcome.
    WavStatus Load(const void* file, uint32_t size, WavDiagnostic* diagnostic = nullptr);

    // Writes the next unit (UnitSize() bytes, the last one padded with silence) into data block 0
    // of `record`, with its data size and format fields. Touches nothing on WAV_END_OF_DATA or
    // WAV_BUFFER_TOO_SMALL.
    WavStatus CopyUnit(OSoundVectorData* record);

    // Puts the cursor back on the sound's first byte. Always WAV_OK.
    WavStatus Rewind()
    {
        cursor = soundBegin;
        return WAV_OK;
    }

    // Format, channels, sampling rate (Hz) and bits as the last Load stored them.
    const OSoundInfo& Info() const { return info; }

    // Bytes of sound per buffer: 256 for 8000 Hz 8-bit, 1024 for 16000 Hz 16-bit, 0 before any.
    uint32_t UnitSize() const { return unitSize; }

    // Sound bytes not yet copied; 0 when no sound is loaded.
    uint32_t BytesLeft() const { return static_cast<uint32_t>(soundEnd - cursor); }

    // Whether the sound is the one that the last Load found in the `size` bytes at `file`. A
    // caller that knows those bytes to be unchanged since (they are mapped read-only) may Rewind
    // instead of loading them again: a second Load would leave every field as it is now.
    bool IsLoadedFrom(const void* file, uint32_t size) const
    {
        return soundFile != nullptr && file == soundFile && size == soundFileSize;
    }

private:
    OSoundInfo info;
    uint32_t unitSize;
    const uint8_t* soundBegin;  // first sample byte: the body of the "data" chunk
    const uint8_t* soundEnd;    // one past the last sample byte
    const uint8_t* cursor;      // next byte to copy; soundBegin <= cursor <= soundEnd
    // The file and size given to the Load that found a "data" chunk; null after any other Load.
    const void* soundFile;
    uint32_t soundFileSize;
};

#endif

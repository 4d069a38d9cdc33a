// WavSound: walks the chunks of a RIFF WAVE file in place and copies its samples into sound
// buffer records, one 32 ms unit per record.
#include "sounddata/WavSound.h"

#include <string.h>

#include "platform/OPENR.h"
#include "sounddata/LittleEndian.h"

namespace {

// The formats the speaker plays; each rate has one depth, and one unit, a 32 ms piece.
const uint16_t WAV_RATE_LOW = SPEAKER_FORMAT_8K_8BIT.samplingRate;
const uint16_t WAV_RATE_HIGH = SPEAKER_FORMAT_16K_16BIT.samplingRate;
const uint16_t WAV_BITS_LOW = SPEAKER_FORMAT_8K_8BIT.bitsPerSample;     // the only depth at WAV_RATE_LOW
const uint16_t WAV_BITS_HIGH = SPEAKER_FORMAT_16K_16BIT.bitsPerSample;  // the only depth at WAV_RATE_HIGH
const uint32_t WAV_UNIT_LOW = SPEAKER_FORMAT_8K_8BIT.pieceSize;
const uint32_t WAV_UNIT_HIGH = SPEAKER_FORMAT_16K_16BIT.pieceSize;

// XOR with these turns unsigned 8-bit samples into signed ones, 32 at a time.
const uint8_t SIGN_BITS[32] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                               0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                               0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Records the cause and value of a refusal, and gives back its status.
WavStatus Refuse(WavDiagnostic& why, WavCause cause, uint32_t value, WavStatus status)
{
    why.cause = cause;
    why.value = value;
    return status;
}

// Reads the "fmt " body at `body` (whose 16 bytes the caller has bounded) into `info`. Each field
// is stored before it is tested, so a refused file leaves the offending value in `info`. The
// diagnostic gets all four fields as declared, and the cause and value of a refusal.
WavStatus ReadFormat(const uint8_t* body, OSoundInfo& info, WavDiagnostic& why)
{
    why.formatRead = true;
    why.formatTag = ReadLE16(body + WAV_FMT_FORMAT);
    why.channels = ReadLE16(body + WAV_FMT_CHANNELS);
    why.samplingRate = ReadLE32(body + WAV_FMT_RATE);
    why.bitsPerSample = ReadLE16(body + WAV_FMT_BITS);

    info.format = why.formatTag;
    if (info.format != WAV_FORMAT_PCM) {
        return Refuse(why, WAV_CAUSE_FORMAT_TAG, info.format, WAV_BAD_FORMAT);
    }
    info.channels = why.channels;
    if (info.channels != 1) {
        return Refuse(why, WAV_CAUSE_CHANNELS, info.channels, WAV_BAD_CHANNELS);
    }
    // Only the low 16 bits of the rate are kept: the record's field has no room for more.
    info.samplingRate = static_cast<uint16_t>(why.samplingRate);
    if (info.samplingRate != WAV_RATE_LOW && info.samplingRate != WAV_RATE_HIGH) {
        return Refuse(why, WAV_CAUSE_RATE, why.samplingRate, WAV_BAD_RATE);
    }
    info.bitsPerSample = static_cast<uint16_t>(info.channels * why.bitsPerSample);
    // Each rate has exactly one depth with a unit; a loaded sound must always have a unit, or
    // CopyUnit could never finish it, so the other pairings are refused along with other depths.
    const uint16_t bits = info.samplingRate == WAV_RATE_LOW ? WAV_BITS_LOW : WAV_BITS_HIGH;
    if (info.bitsPerSample != bits) {
        return Refuse(why, WAV_CAUSE_BITS, info.bitsPerSample, WAV_BAD_BITS);
    }
    return WAV_OK;
}

// Whole units are copied in 32-byte blocks, unrolled over the unit's length, which is fixed at
// compile time: no loop is left for the compiler to turn back into a block move, which from a
// source 4 bytes off an 8-byte boundary (a WAV's samples usually are) runs at half the speed.
// On x86-64 each copy is built twice, with 32-byte moves for processors that have them and with
// 16-byte ones for the rest, and the dynamic loader picks one when the object is loaded. Not with
// clang 14, which leaves out the chooser of a member function in versions that its own file does
// not call, so that the image does not link.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define WAV_UNIT_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define WAV_UNIT_VERSIONS
#endif

typedef uint8_t UnitBlock __attribute__((vector_size(32), aligned(1), may_alias));
const uint32_t UNIT_BLOCK_SIZE = sizeof(UnitBlock);

// 8-bit samples are stored unsigned (128 is silence) and the speaker takes them signed, which
// XOR 0x80 does; 16-bit samples are already signed and are copied as they are.
inline __attribute__((always_inline)) void ConvertWholeUnitLow(uint8_t* __restrict dest, const uint8_t* __restrict src)
{
    static_assert(WAV_UNIT_LOW % UNIT_BLOCK_SIZE == 0, "a unit is a whole number of blocks");
    const UnitBlock signBits = *reinterpret_cast<const UnitBlock*>(SIGN_BITS);
#pragma GCC unroll 8
    for (uint32_t i = 0; i < WAV_UNIT_LOW; i += UNIT_BLOCK_SIZE) {
        *reinterpret_cast<UnitBlock*>(dest + i) = *reinterpret_cast<const UnitBlock*>(src + i) ^ signBits;
    }
}

inline __attribute__((always_inline)) void CopyWholeUnitHigh(uint8_t* __restrict dest, const uint8_t* __restrict src)
{
    static_assert(WAV_UNIT_HIGH % UNIT_BLOCK_SIZE == 0, "a unit is a whole number of blocks");
#pragma GCC unroll 32
    for (uint32_t i = 0; i < WAV_UNIT_HIGH; i += UNIT_BLOCK_SIZE) {
        *reinterpret_cast<UnitBlock*>(dest + i) = *reinterpret_cast<const UnitBlock*>(src + i);
    }
}

// The last unit, cut short: filled up with silence (zero in the signed forms of both depths), so
// the speaker always gets a whole unit. Returns the sound bytes it took.
uint32_t ConvertLastUnitLow(uint8_t* dest, const uint8_t* src, uint32_t left)
{
    for (uint32_t i = 0; i < left; ++i) dest[i] = static_cast<uint8_t>(src[i] ^ 0x80);
    memset(dest + left, 0, WAV_UNIT_LOW - left);
    return left;
}

uint32_t CopyLastUnitHigh(uint8_t* dest, const uint8_t* src, uint32_t left)
{
    memcpy(dest, src, left);
    memset(dest + left, 0, WAV_UNIT_HIGH - left);
    return left;
}

// Once a sound, so kept out of the whole units' way: the calls it makes would otherwise cost
// every piece the saving and restoring of registers. Moves `cursor` past the bytes it took.
__attribute__((noinline, cold)) WavStatus CopyLastUnit(uint8_t* dest, const uint8_t*& cursor, uint32_t left,
                                                       uint32_t unitSize)
{
    cursor += unitSize == WAV_UNIT_LOW ? ConvertLastUnitLow(dest, cursor, left) : CopyLastUnitHigh(dest, cursor, left);
    return WAV_OK;
}

}  // namespace

WavSound::WavSound()
    : info(), unitSize(0), soundBegin(nullptr), soundEnd(nullptr), cursor(nullptr), soundFile(nullptr), soundFileSize(0)
{
}

WavStatus WavSound::Load(const void* file, uint32_t size, WavDiagnostic* diagnostic)
{
    soundBegin = nullptr;
    soundEnd = nullptr;
    cursor = nullptr;
    soundFile = nullptr;
    soundFileSize = 0;
    // The agent passes no diagnostic: the reader then fills one of its own, on the stack.
    WavDiagnostic unused;
    WavDiagnostic& why = diagnostic != nullptr ? *diagnostic : unused;
    why = WavDiagnostic();

    const uint8_t* bytes = static_cast<const uint8_t*>(file);
    if (bytes == nullptr) {
        size = 0;
    }
    if (size < WAV_RIFF_SIZE_OFFSET || ReadLE32(bytes) != WAV_ID_RIFF) {
        return Refuse(why, WAV_CAUSE_NO_RIFF, 0, WAV_NO_RIFF);
    }
    if (size < WAV_FIRST_CHUNK || ReadLE32(bytes + WAV_FORM_OFFSET) != WAV_ID_WAVE) {
        return Refuse(why, WAV_CAUSE_NO_WAVE, 0, WAV_NO_WAVE);
    }
    const uint32_t riffSize = ReadLE32(bytes + WAV_RIFF_SIZE_OFFSET);

    // The chunks end where the RIFF size says, or where the entry ends if that is nearer. Offsets
    // are 64-bit so that no declared size can wrap a bound around.
    uint64_t walkEnd = static_cast<uint64_t>(WAV_FORM_OFFSET) + riffSize;
    if (walkEnd > size) {
        walkEnd = size;
    }
    uint64_t position = WAV_FIRST_CHUNK;
    // Until a "data" chunk is found, the outcome is a file without one.
    why.cause = WAV_CAUSE_NO_DATA;

    // A chunk is examined only while more than a bare chunk header is left before the end.
    while (walkEnd > position + WAV_CHUNK_HEADER_SIZE) {
        const uint8_t* chunk = bytes + position;
        const uint32_t id = ReadLE32(chunk);
        const uint64_t body = position + WAV_CHUNK_HEADER_SIZE;
        const uint64_t bodyEnd = body + ReadLE32(chunk + 4);

        if (id == WAV_ID_FMT) {
            why.offset = static_cast<uint32_t>(position);
            // The fields are read at fixed places whatever size the chunk declares, so the 16
            // bytes must be there even when the chunk says it is shorter.
            if (body + WAV_FMT_SIZE > size) {
                return Refuse(why, WAV_CAUSE_FORMAT_SHORT, static_cast<uint32_t>(size - body), WAV_BAD_FORMAT);
            }
            const WavStatus status = ReadFormat(bytes + body, info, why);
            if (status != WAV_OK) {
                return status;
            }
        } else if (id == WAV_ID_DATA) {
            why.offset = static_cast<uint32_t>(position);
            // Without a format from this file the samples could not be described to the speaker.
            if (!why.formatRead) {
                return Refuse(why, WAV_CAUSE_FORMAT_MISSING, 0, WAV_BAD_FORMAT);
            }
            // Samples declared past the entry's end are not there: play what is.
            soundBegin = bytes + body;
            soundEnd = bytes + (bodyEnd < size ? bodyEnd : size);
            cursor = soundBegin;
            soundFile = file;
            soundFileSize = size;
            why.value = BytesLeft();
            why.cause = why.value != 0 ? WAV_CAUSE_SOUND : WAV_CAUSE_EMPTY_DATA;
            break;
        }
        // The archive's files carry no pad byte after an odd-sized chunk. A chunk that runs past
        // the end leaves the position past it too, which ends the walk.
        position = bodyEnd;
    }
    if (why.cause == WAV_CAUSE_NO_DATA) {
        why.offset = static_cast<uint32_t>(walkEnd);
    }

    if (info.samplingRate == WAV_RATE_LOW && info.bitsPerSample == WAV_BITS_LOW) {
        unitSize = WAV_UNIT_LOW;
    } else if (info.samplingRate == WAV_RATE_HIGH && info.bitsPerSample == WAV_BITS_HIGH) {
        unitSize = WAV_UNIT_HIGH;
    }
    return WAV_OK;
}

namespace {

// One piece of a sound whose unit is `UNIT`. Each unit's whole path, checks included, is its own:
// with the checks shared, the compiler read the first 256 bytes for both units before telling
// them apart, and the 8-bit path then loaded each block and XORed it in two steps, not one.
template <uint32_t UNIT>
inline __attribute__((always_inline)) WavStatus CopyUnitOf(const OSoundInfo& info, const uint8_t*& cursor,
                                                           const uint8_t* soundEnd, OSoundVectorData* record)
{
    // Kept in a register: stores through `dest` might otherwise be taken to change `cursor`.
    const uint8_t* from = cursor;
    const uint32_t left = static_cast<uint32_t>(soundEnd - from);
    if (left == 0) {
        return WAV_END_OF_DATA;
    }
    OSoundInfo& block = record->info[0];
    if (block.maxDataSize < UNIT) {
        return WAV_BUFFER_TOO_SMALL;
    }
    block.dataSize = UNIT;
    block.format = info.format;
    block.channels = info.channels;
    block.samplingRate = info.samplingRate;
    block.bitsPerSample = info.bitsPerSample;
    uint8_t* dest = record->Data(0);
    if (__builtin_expect(left < UNIT, 0)) {
        return CopyLastUnit(dest, cursor, left, UNIT);
    }
    if (UNIT == WAV_UNIT_LOW) {
        ConvertWholeUnitLow(dest, from);
    } else {
        CopyWholeUnitHigh(dest, from);
    }
    cursor = from + UNIT;
    return WAV_OK;
}

}  // namespace

// Built in versions as a whole, so that the copy is inlined into each and a piece costs one call.
WAV_UNIT_VERSIONS WavStatus WavSound::CopyUnit(OSoundVectorData* record)
{
    // Load keeps a sound only with a format that has one of the two units; without a sound no
    // byte is left, whatever the unit.
    if (unitSize == WAV_UNIT_LOW) {
        return CopyUnitOf<WAV_UNIT_LOW>(info, cursor, soundEnd, record);
    }
    return CopyUnitOf<WAV_UNIT_HIGH>(info, cursor, soundEnd, record);
}

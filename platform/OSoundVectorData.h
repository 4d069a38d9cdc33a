// The sound vector record: the shared-memory record that carries pieces of sound to the speaker.
#ifndef PLATFORM_OSOUNDVECTORDATA_H
#define PLATFORM_OSOUNDVECTORDATA_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OTypes.h"

const uint32_t odataSOUND_VECTOR = 0x402;  // data type the platform gives sound vector data

// Describes one data block of a sound vector record (64 bytes at record offset 0xc0 for block 0).
struct OSoundInfo {
    uint32_t dataType;         // 0x00: odataSOUND_VECTOR
    OPrimitiveID primitiveID;  // 0x04: primitive the block is meant for
    uint32_t platformWords0[2];
    uint32_t dataOffset;     // 0x10: offset of the block's sound bytes from the record's start
    uint32_t maxDataSize;    // 0x14: capacity of the block's data area, in bytes
    uint32_t dataSize;       // 0x18: number of sound bytes in the block
    uint16_t format;         // 0x1c: WAV format tag (1, PCM)
    uint16_t channels;       // 0x1e
    uint16_t samplingRate;   // 0x20: Hz
    uint16_t bitsPerSample;  // 0x22
    uint32_t platformWords1[7];
};

// Header of a sound vector record; the info blocks follow at 0xc0, the sound bytes after them.
// Words not named here belong to the platform. From the sound agent each record carries one
// piece of 32 ms in block 0: 8000 Hz 8-bit samples arrive signed (converted from the WAV file's
// unsigned ones), 16000 Hz 16-bit ones as the file holds them; the last piece of a sound is
// padded with zeros to the full size, so dataSize is always 256 or 1024.
struct OSoundVectorData {
    MemoryRegionID memID;  // 0x00: shared memory that holds the record
    uint32_t platformWord0;
    uint32_t offset;     // 0x08: offset of the record within that memory
    uint32_t totalSize;  // 0x0c: size of the whole record in bytes
    uint32_t platformWords0[4];
    uint32_t numBlocks;  // 0x20: number of data blocks in use
    // 0x24: word handed from the sender to the speaker side; -1 from the platform. The sound
    // agent writes a command's bufferTag here in the first buffer of each sound only, and a
    // buffer it uses again keeps the word it last had.
    int32_t handoffWord;
    uint32_t platformWords1[38];
    OSoundInfo info[1];  // 0xc0: one per data block

    // Sound bytes of block i, found through its data offset.
    uint8_t* Data(int i) { return reinterpret_cast<uint8_t*>(this) + info[i].dataOffset; }
};

static_assert(sizeof(OSoundInfo) == 64, "sound info block is 64 bytes");
static_assert(offsetof(OSoundVectorData, numBlocks) == 0x20, "layout");
static_assert(offsetof(OSoundVectorData, handoffWord) == 0x24, "layout");
static_assert(offsetof(OSoundVectorData, info) == 0xc0, "layout");
static_assert(offsetof(OSoundInfo, dataOffset) == 0x10, "layout");
static_assert(offsetof(OSoundInfo, samplingRate) == 0x20, "layout");

// Bytes of a record with `blocks` data blocks of `blockSize` bytes each: header, info blocks, data.
inline uint32_t SoundVectorDataSize(uint32_t blocks, uint32_t blockSize)
{
    return static_cast<uint32_t>(offsetof(OSoundVectorData, info)) +
           blocks * static_cast<uint32_t>(sizeof(OSoundInfo)) + blocks * blockSize;
}

#endif

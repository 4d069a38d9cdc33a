// The platform's system services that objects call: primitives, sound records, design data.
#ifndef PLATFORM_OPENR_H
#define PLATFORM_OPENR_H

#include <stddef.h>
#include <stdint.h>

#include "platform/OSoundVectorData.h"
#include "platform/OTypes.h"

// Requests for ControlPrimitive on a speaker primitive.
const uint32_t oprmreqSPEAKER_MUTE_ON = 0x80;     // no parameter
const uint32_t oprmreqSPEAKER_MUTE_OFF = 0x81;    // no parameter
const uint32_t oprmreqSPEAKER_SET_VOLUME = 0x82;  // 4 bytes: volume level
const uint32_t SPEAKER_SET_SOUND_TYPE = 0x83;     // 4 bytes: sound type

// The speaker's sound types, the parameter of SPEAKER_SET_SOUND_TYPE.
const uint32_t SPEAKER_SOUND_TYPE_OTHER = 0;      // every sound without a type of its own
const uint32_t SPEAKER_SOUND_TYPE_16K_16BIT = 3;  // 16000 Hz, 16 bits per sample

// A sound format the speaker plays: mono PCM at one rate and depth, with its sound type and the
// bytes of one 32 ms piece. There are exactly two, listed in SPEAKER_FORMATS.
struct SpeakerFormat {
    uint16_t samplingRate;  // Hz
    uint16_t bitsPerSample;
    uint32_t soundType;
    uint32_t pieceSize;  // bytes of 32 ms of sound
};
constexpr SpeakerFormat SPEAKER_FORMAT_8K_8BIT = {8000, 8, SPEAKER_SOUND_TYPE_OTHER, 256};
constexpr SpeakerFormat SPEAKER_FORMAT_16K_16BIT = {16000, 16, SPEAKER_SOUND_TYPE_16K_16BIT, 1024};
inline constexpr SpeakerFormat SPEAKER_FORMATS[] = {SPEAKER_FORMAT_8K_8BIT, SPEAKER_FORMAT_16K_16BIT};

const int ROBOT_DESIGN_NAME_SIZE = 32;  // buffer GetRobotDesign fills, terminator included

// Where a robot's speaker primitive is found: its own locator on the design "ERS-7" exactly, the
// other on every other design.
const char ROBOT_DESIGN_ERS7[] = "ERS-7";
const char* const SPEAKER_LOCATOR_ERS7 = "PRM:/s1-Speaker:S1";
const char* const SPEAKER_LOCATOR_OTHER = "PRM:/r1/c1/c2/c3/s1-Speaker:S1";

namespace OPENR {

// Opens the primitive at `locator` and stores its ID in `primitiveID`; -1 there on failure.
OStatus OpenPrimitive(const char* locator, OPrimitiveID* primitiveID);

// Sends `request` to a primitive. The parameter is copied at the call; the result buffer,
// when given, receives up to `resultSize` bytes.
OStatus ControlPrimitive(OPrimitiveID primitiveID, uint32_t request, const void* parameter, size_t parameterSize,
                         void* result, size_t resultSize);

// Makes shared memory holding one sound vector record with `numBlocks` blocks of `blockSize`
// bytes and maps it into the object. Header word 0 repeats the memory ID, word 2 is the
// record's offset and word 3 its total size; the info blocks carry their data offset and
// capacity, and the hand-off word is -1. On failure *memID is 0 and *record null.
OStatus NewSoundVectorData(uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID, OSoundVectorData** record);

// Switches motor power; 1 is on, only the low 8 bits count.
OStatus SetMotorPower(uint32_t power);

// Reads the position of the robot's volume switch.
OStatus GetVolumeSwitch(uint8_t* position);

// Maps the design data item stored under `key` read-only into the object. On failure
// *address is null.
OStatus FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size);

// Unmaps and gives back a design data item found by FindDesignData.
OStatus DeleteDesignData(MemoryRegionID memID);

// Copies the robot's design name, zero-terminated, into a buffer of ROBOT_DESIGN_NAME_SIZE.
OStatus GetRobotDesign(char* name);

}  // namespace OPENR

#endif

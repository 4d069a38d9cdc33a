// The agent's speaker set-up at init and its pool of sound buffers.
#include <string.h>

#include "agent/Quavertell.h"
#include "platform/OPENR.h"

// Speaker volume level by volume switch position; positions past the table take its last level.
static const uint16_t VOLUME_LEVELS[] = {0x8000, 0xE700, 0xEE00, 0xF600};
static const uint8_t VOLUME_LAST_POSITION = sizeof(VOLUME_LEVELS) / sizeof(VOLUME_LEVELS[0]) - 1;

static const uint32_t MOTOR_POWER_ON = 1;

void Quavertell::OpenSpeaker()
{
    // Cleared first, so that a failed call leaves no name and selects the other locator.
    char design[ROBOT_DESIGN_NAME_SIZE] = {};
    OStatus status = OPENR::GetRobotDesign(design);
    if (status != oSUCCESS) {
        LogFailure("Quavertell::OpenSpeaker()", "OPENR::GetRobotDesign() FAILED", status);
    }

    // Compared with its terminating zero, so that only this exact name matches.
    const bool ers7 = memcmp(design, ROBOT_DESIGN_ERS7, sizeof(ROBOT_DESIGN_ERS7)) == 0;
    status = OPENR::OpenPrimitive(ers7 ? SPEAKER_LOCATOR_ERS7 : SPEAKER_LOCATOR_OTHER, &speakerID);
    if (status != oSUCCESS) {
        LogFailure("Quavertell::OpenSpeaker()", "OPENR::OpenPrimitive() FAILED", status);
    }
}

void Quavertell::NewSoundVectorData()
{
    // Slots are filled in order and the first failure stops, so the filled ones come first.
    // Made also when the speaker did not open: they then carry its ID of -1, and as that speaker
    // accepts no sound type every sound is refused before a buffer is sent.
    for (int slot = 0; slot < SOUND_BUFFER_COUNT; ++slot) {
        MemoryRegionID memID;
        OSoundVectorData* record;
        const OStatus status = OPENR::NewSoundVectorData(1, SOUND_BUFFER_SIZE, &memID, &record);
        if (status != oSUCCESS) {
            LogFailure("Quavertell::NewSoundVectorData()", "OPENR::NewSoundVectorData() FAILED", status);
            return;
        }
        record->numBlocks = 1;
        record->info[0].dataType = odataSOUND_VECTOR;
        record->info[0].primitiveID = speakerID;
        record->info[0].dataSize = SOUND_BUFFER_SIZE;
        soundBuffer[slot] = new RCRegion(record->memID, record->offset, record, record->totalSize);
    }
}

void Quavertell::SetPowerAndVolume()
{
    static const char* const location = "Quavertell::SetPowerAndVolume()";

    // Muted while the motor power comes on. Each step runs whatever the one before returned.
    ControlSpeaker(oprmreqSPEAKER_MUTE_ON, nullptr, location, "OPENR::ControlPrimitive(oprmreqSPEAKER_MUTE_ON) FAILED");
    OStatus status = OPENR::SetMotorPower(MOTOR_POWER_ON);
    if (status != oSUCCESS) LogFailure(location, "OPENR::SetMotorPower() FAILED", status);
    ControlSpeaker(oprmreqSPEAKER_MUTE_OFF, nullptr, location,
                   "OPENR::ControlPrimitive(oprmreqSPEAKER_MUTE_OFF) FAILED");

    uint8_t position = 0;
    status = OPENR::GetVolumeSwitch(&position);
    if (status != oSUCCESS) {
        LogFailure(location, "OPENR::GetVolumeSwitch() FAILED", status);
        position = 0;
    }
    // The 16-bit level zero-extended, never sign-extended, into the 32-bit parameter.
    const uint32_t level = VOLUME_LEVELS[position < VOLUME_LAST_POSITION ? position : VOLUME_LAST_POSITION];
    ControlSpeaker(oprmreqSPEAKER_SET_VOLUME, &level, location,
                   "OPENR::ControlPrimitive(oprmreqSPEAKER_SET_VOLUME) FAILED");
}

OStatus Quavertell::ControlSpeaker(uint32_t request, const uint32_t* parameter, const char* location,
                                   const char* message)
{
    const size_t parameterSize = parameter != nullptr ? sizeof(*parameter) : 0;
    const OStatus status = OPENR::ControlPrimitive(speakerID, request, parameter, parameterSize, nullptr, 0);
    if (status != oSUCCESS) LogFailure(location, message, status);
    return status;
}

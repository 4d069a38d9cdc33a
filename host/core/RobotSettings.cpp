// The robot's design name, volume switch and motor power on the host.
#include "host/core/RobotSettings.h"

#include <string.h>

#include "platform/OPENR.h"

RobotSettings::RobotSettings(const char* design, uint8_t volumeSwitch)
    : design_(design ? design : ""), volumeSwitch_(volumeSwitch), motorPower_(-1)
{
}

OStatus RobotSettings::GetRobotDesign(char* name) const
{
    if (!name) return oPARAM_ERROR;
    size_t length = design_.size() < ROBOT_DESIGN_NAME_SIZE - 1 ? design_.size() : ROBOT_DESIGN_NAME_SIZE - 1;
    // The whole buffer is written, so what follows the terminator is 0 and not left-over bytes.
    memset(name, 0, ROBOT_DESIGN_NAME_SIZE);
    memcpy(name, design_.data(), length);
    return oSUCCESS;
}

OStatus RobotSettings::GetVolumeSwitch(uint8_t* position) const
{
    if (!position) return oPARAM_ERROR;
    *position = volumeSwitch_;
    return oSUCCESS;
}

OStatus RobotSettings::SetMotorPower(uint32_t power)
{
    motorPower_ = static_cast<int32_t>(power & 0xff);
    return oSUCCESS;
}

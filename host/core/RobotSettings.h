// What the host says about the robot: its design name, the volume switch, and the motor power
// last set.
#ifndef HOST_CORE_ROBOTSETTINGS_H
#define HOST_CORE_ROBOTSETTINGS_H

#include <stdint.h>

#include <string>

#include "platform/OPENR.h"
#include "platform/OTypes.h"

const char* const ROBOT_DESIGN_DEFAULT = ROBOT_DESIGN_ERS7;

class RobotSettings {
public:
    explicit RobotSettings(const char* design = ROBOT_DESIGN_DEFAULT, uint8_t volumeSwitch = 0);

    const std::string& RobotDesign() const { return design_; }
    // Copies the design name into a buffer of ROBOT_DESIGN_NAME_SIZE bytes, cut to 31 bytes and
    // zero-terminated; the rest of the buffer is zero-filled.
    OStatus GetRobotDesign(char* name) const;

    OStatus GetVolumeSwitch(uint8_t* position) const;

    // Keeps the low 8 bits of `power`.
    OStatus SetMotorPower(uint32_t power);
    int32_t MotorPower() const { return motorPower_; }  // -1 until first set

private:
    std::string design_;
    uint8_t volumeSwitch_;
    int32_t motorPower_;
};

#endif

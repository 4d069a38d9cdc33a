// Makes chosen OPENR calls fail, to drive an object down its failure paths. A rule names a call,
// which of its calls fails (the Nth, counting calls of that name from 1, or every one) and the
// status it returns. A failing call has no effect and leaves its outputs as a failure does.
#ifndef HOST_CORE_FAULTINJECTOR_H
#define HOST_CORE_FAULTINJECTOR_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/OTypes.h"

enum OPENRCall {
    CALL_OPEN_PRIMITIVE,
    CALL_CONTROL_PRIMITIVE,
    CALL_NEW_SOUND_VECTOR_DATA,
    CALL_SET_MOTOR_POWER,
    CALL_GET_VOLUME_SWITCH,
    CALL_FIND_DESIGN_DATA,
    CALL_DELETE_DESIGN_DATA,
    CALL_GET_ROBOT_DESIGN,
    OPENR_CALL_COUNT
};

struct FaultRule {
    OPENRCall call;
    uint32_t nth;    // the call that fails, from 1; FAULT_EVERY_CALL for all of them
    OStatus status;  // non-zero
};
const uint32_t FAULT_EVERY_CALL = 0;

// Reads "CALL[@N][=STATUS]", e.g. "OpenPrimitive", "NewSoundVectorData@3",
// "GetVolumeSwitch=4". Without @N every call fails; without =STATUS the status is oFAIL. On
// oPARAM_ERROR `error` says what is wrong: an unknown call (listing the known ones), an N that
// is not a whole number from 1, a STATUS that is not a non-zero 32-bit number.
OStatus ParseFaultRule(const char* text, FaultRule* rule, std::string* error);

class FaultInjector {
public:
    FaultInjector();

    void Add(const FaultRule& rule);
    void Clear();  // drops the rules and the call counts

    // Counts one call of `call`; the status it must fail with, or oSUCCESS. The first rule
    // added that matches wins.
    OStatus Check(OPENRCall call);
    uint32_t Calls(OPENRCall call) const { return calls_[call]; }

private:
    std::vector<FaultRule> rules_;
    uint32_t calls_[OPENR_CALL_COUNT];
};

#endif

// Fault rules: their text form and the per-call counting.
#include "host/core/FaultInjector.h"

#include "host/core/DecimalNumber.h"

namespace {

// Turns rule text into FaultRule values and decides, call by call, whether one of them applies.
// The names stand in the order of OPENRCall, because the index of a matching name becomes the
// rule's call. ParseFaultRule only fills in a rule; it takes effect once given to Add, and Check
// then compares it with the running count for its call.
const char* const CALL_NAMES[OPENR_CALL_COUNT] = {
    "OpenPrimitive",   "ControlPrimitive", "NewSoundVectorData", "SetMotorPower",
    "GetVolumeSwitch", "FindDesignData",   "DeleteDesignData",   "GetRobotDesign",
};

}  // namespace

OStatus ParseFaultRule(const char* text, FaultRule* rule, std::string* error)
{
    std::string ruleText = text ? text : "";
    // "NewSoundVectorData@3=4" splits into the name, nthText "3" and statusText "4"; without '=',
    // substr(0, npos) keeps the whole text as head.
    size_t equals = ruleText.find('=');
    std::string statusText = equals == std::string::npos ? "" : ruleText.substr(equals + 1);
    std::string head = ruleText.substr(0, equals);
    size_t at = head.find('@');
    std::string nthText = at == std::string::npos ? "" : head.substr(at + 1);
    std::string name = head.substr(0, at);

    int call = 0;
    while (call < OPENR_CALL_COUNT && name != CALL_NAMES[call]) ++call;
    if (call == OPENR_CALL_COUNT) {
        std::string known;
        for (const char* callName : CALL_NAMES) known += std::string(known.empty() ? "" : ", ") + callName;
        *error = "unknown call \"" + name + "\" in fault \"" + ruleText + "\"; known calls: " + known;
        return oPARAM_ERROR;
    }

    long long nth = FAULT_EVERY_CALL;
    // The minimum of 1 keeps out "@0", since 0 is FAULT_EVERY_CALL and would match every call.
    if (at != std::string::npos && !ParseInteger(nthText, 1, UINT32_MAX, &nth)) {
        *error = "bad call number \"" + nthText + "\" in fault \"" + ruleText + "\"; expected a whole number from 1";
        return oPARAM_ERROR;
    }
    long long status = oFAIL;
    if (equals != std::string::npos &&
        (!ParseInteger(statusText, INT32_MIN, INT32_MAX, &status) || status == oSUCCESS)) {
        *error = "bad status \"" + statusText + "\" in fault \"" + ruleText + "\"; expected a non-zero 32-bit number";
        return oPARAM_ERROR;
    }
    *rule = FaultRule{static_cast<OPENRCall>(call), static_cast<uint32_t>(nth), static_cast<OStatus>(status)};
    return oSUCCESS;
}

FaultInjector::FaultInjector() : calls_() {}

void FaultInjector::Add(const FaultRule& rule) { rules_.push_back(rule); }

void FaultInjector::Clear()
{
    rules_.clear();
    for (uint32_t& count : calls_) count = 0;
}

OStatus FaultInjector::Check(OPENRCall call)
{
    // Counted before the rules are looked at, so failed calls count too: an "@3" rule added after
    // two calls fails the next one.
    uint32_t count = ++calls_[call];
    for (const FaultRule& rule : rules_) {
        if (rule.call == call && (rule.nth == FAULT_EVERY_CALL || rule.nth == count)) {
            return rule.status;
        }
    }
    return oSUCCESS;
}

// Device primitives by locator: what OPENR::OpenPrimitive finds and ControlPrimitive talks to.
#ifndef HOST_CORE_PRIMITIVEREGISTRY_H
#define HOST_CORE_PRIMITIVEREGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/OTypes.h"

// A modelled device. The parameter is only valid during the call; the result buffer, when
// given, takes up to `resultSize` bytes.
class PrimitiveDevice {
public:
    virtual ~PrimitiveDevice() = default;
    virtual OStatus Control(uint32_t request, const void* parameter, size_t parameterSize, void* result,
                            size_t resultSize) = 0;
};

class PrimitiveRegistry {
public:
    // Makes `device` (not owned; it must outlive the registry's use) reachable at `locator`.
    // A locator given twice is refused (oBUSY).
    OStatus Register(const char* locator, PrimitiveDevice& device);

    // The device's ID (from 1; the same each time it is opened), or -1 and oNOT_FOUND for a
    // locator with no device.
    OStatus OpenPrimitive(const char* locator, OPrimitiveID* primitiveID);
    // Forwards to the device opened as `primitiveID`; oNOT_FOUND for an ID not opened,
    // oPARAM_ERROR for a null buffer of non-zero size. Inline: the platform's call reaches the
    // device's own with the arguments where they are.
    OStatus ControlPrimitive(OPrimitiveID primitiveID, uint32_t request, const void* parameter, size_t parameterSize,
                             void* result, size_t resultSize)
    {
        // An ID below 1 wraps around to a slot past every device.
        const size_t slot = static_cast<size_t>(primitiveID) - 1;
        PrimitiveDevice* device = slot < opened_.size() ? opened_[slot] : nullptr;
        if (device == nullptr) return oNOT_FOUND;
        if ((!parameter && parameterSize > 0) || (!result && resultSize > 0)) return oPARAM_ERROR;
        return device->Control(request, parameter, parameterSize, result, resultSize);
    }

private:
    struct Primitive {
        std::string locator;
        PrimitiveDevice* device;
    };
    std::vector<Primitive> primitives_;  // index primitiveID - 1
    // By the same index: the device once it has been opened, null before. Kept at the rare
    // register and open so that a request, made for every sound played, finds its device with
    // one bound and one load.
    std::vector<PrimitiveDevice*> opened_;
};

#endif

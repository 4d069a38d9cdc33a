// Locator lookup and forwarding of control requests to devices.
#include "host/core/PrimitiveRegistry.h"

// Keeps two parallel tables in which index i stands for the device with ID i + 1: registering
// fills one, and opening copies the device pointer into the other.
OStatus PrimitiveRegistry::Register(const char* locator, PrimitiveDevice& device)
{
    if (!locator) return oPARAM_ERROR;
    for (const Primitive& primitive : primitives_) {
        if (primitive.locator == locator) return oBUSY;
    }
    primitives_.push_back(Primitive{locator, &device});
    // Keeps opened_ as long as primitives_, since OpenPrimitive writes to it by the same index.
    opened_.push_back(nullptr);
    return oSUCCESS;
}

OStatus PrimitiveRegistry::OpenPrimitive(const char* locator, OPrimitiveID* primitiveID)
{
    if (!primitiveID) return oPARAM_ERROR;
    *primitiveID = oINVALID_PRIMITIVE_ID;
    if (!locator) return oPARAM_ERROR;
    for (size_t i = 0; i < primitives_.size(); ++i) {
        if (primitives_[i].locator == locator) {
            opened_[i] = primitives_[i].device;
            *primitiveID = static_cast<OPrimitiveID>(i + 1);
            return oSUCCESS;
        }
    }
    return oNOT_FOUND;
}

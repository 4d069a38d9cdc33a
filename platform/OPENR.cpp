// The OPENR system services, forwarded to the bound call table.
#include "platform/OPENR.h"

#include "platform/PlatformInternal.h"

// Outputs are set to their failure values first, so a call that fails, or finds nothing bound,
// leaves them as the interface promises.
namespace OPENR {

OStatus OpenPrimitive(const char* locator, OPrimitiveID* primitiveID)
{
    *primitiveID = oINVALID_PRIMITIVE_ID;
    return CallSystem(&SystemCallTable::OpenPrimitive, locator, primitiveID);
}

OStatus ControlPrimitive(OPrimitiveID primitiveID, uint32_t request, const void* parameter, size_t parameterSize,
                         void* result, size_t resultSize)
{
    return CallSystem(&SystemCallTable::ControlPrimitive, primitiveID, request, parameter, parameterSize, result,
                      resultSize);
}

OStatus NewSoundVectorData(uint32_t numBlocks, uint32_t blockSize, MemoryRegionID* memID, OSoundVectorData** record)
{
    *memID = 0;
    *record = nullptr;
    return CallSystem(&SystemCallTable::NewSoundVectorData, numBlocks, blockSize, memID, record);
}

OStatus SetMotorPower(uint32_t power) { return CallSystem(&SystemCallTable::SetMotorPower, power); }

OStatus GetVolumeSwitch(uint8_t* position) { return CallSystem(&SystemCallTable::GetVolumeSwitch, position); }

OStatus FindDesignData(const char* key, MemoryRegionID* memID, const uint8_t** address, size_t* size)
{
    *address = nullptr;
    return CallSystem(&SystemCallTable::FindDesignData, key, memID, address, size);
}

OStatus DeleteDesignData(MemoryRegionID memID) { return CallSystem(&SystemCallTable::DeleteDesignData, memID); }

OStatus GetRobotDesign(char* name)
{
    name[0] = '\0';
    return CallSystem(&SystemCallTable::GetRobotDesign, name);
}

}  // namespace OPENR

// Fuzz target: any bytes as an object image file, read by the host's image reader, which must
// describe them or say what is wrong and never read outside them.
#include <string>

#include "host/os/ObjectImageFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fixtures::ExactCopy file = fuzzing::Exact(data, size);
    ObjectImageInfo info;
    std::string error;
    const OStatus status = ParseObjectImage(file.data(), file.size(), &info, &error);
    fuzzing::Expect(status == oSUCCESS || status == oPARAM_ERROR, "the reader answers success or a parameter error");
    fuzzing::Expect(status == oSUCCESS || !error.empty(), "a refused image says why");
    if (status == oSUCCESS) {
        fuzzing::Expect(!info.objectName.empty(), "a described image has an object name");
        fuzzing::Expect(info.entryTable != ENTRY_TABLE_READ || !info.entries.empty(), "a read table has pairs");
    }
    return 0;
}

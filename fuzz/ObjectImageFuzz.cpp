// Fuzz target: any bytes as an object image file, read by the host's image reader, which must
// describe them or say what is wrong and never read outside them; what it accepts is then loaded
// as the host loads it, in a child process first, which must answer and leave this one running.
#include <unistd.h>

#include <string>

#include "fuzz/FuzzSupport.h"
#include "host/os/ObjectImageFile.h"
#include "host/os/ObjectLoader.h"
#include "host/os/RegularFile.h"

namespace {

// Pages of a fixed size, so that a finding does not depend on the machine it was made on.
const uint64_t FUZZ_PAGE_SIZE = 4096;

// The trial load of the `size` bytes at `data`, from a file in memory.
void TrialLoad(const uint8_t* data, size_t size)
{
    int fd;
    std::string name, error;
    fuzzing::Expect(NameForBytes(data, size, fd, name, error), "a file in memory holds the image");
    std::string reason;
    const OStatus status = TrialLoadObjectImage(name.c_str(), &reason);
    close(fd);
    fuzzing::Expect(status == oSUCCESS || status == oFAIL, "the trial load answers success or a failure");
    fuzzing::Expect(status == oSUCCESS || !reason.empty(), "a failed trial load says why");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fixtures::ExactCopy file = fuzzing::Exact(data, size);
    ObjectImageInfo info;
    std::string error;
    const OStatus status = ParseObjectImage(file.data(), file.size(), FUZZ_PAGE_SIZE, &info, &error);
    fuzzing::Expect(status == oSUCCESS || status == oPARAM_ERROR, "the reader answers success or a parameter error");
    fuzzing::Expect(status == oSUCCESS || !error.empty(), "a refused image says why");
    if (status == oSUCCESS) {
        fuzzing::Expect(!info.objectName.empty(), "a described image has an object name");
        fuzzing::Expect(info.entryTable != ENTRY_TABLE_READ || !info.entries.empty(), "a read table has pairs");
        TrialLoad(file.data(), file.size());
    }
    return 0;
}

// The `quavertell` Python module: sound archives and in-process sessions of the agent, over the
// same code the command runs.
#include <dlfcn.h>

#include "agent/TivenAgentRecords.h"
#include "python/ModuleParts.h"
#include "tools/toolkit/PathBeside.h"

namespace {

// `relative` below the folder the module was loaded from: the build tree and an install prefix
// hold the image and the demo archive at the same places from there.
std::string BesideModule(const char* relative)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&BesideModule), &info) == 0 || info.dli_fname == nullptr) {
        return relative;
    }
    return PathBeside(FolderOf(info.dli_fname), relative);
}

}  // namespace

std::string AgentImagePath() { return BesideModule(QUAVERTELL_IMAGE_FROM_MODULE); }

std::string DemoArchivePath() { return BesideModule(QUAVERTELL_ARCHIVE_FROM_MODULE); }

PYBIND11_MODULE(quavertell, module)
{
    module.doc() = "Read and build the agent's sound archives, and run the agent's real object image (and objects of "
                   "your own) in-process on the virtual clock.";
    module.attr("__version__") = QUAVERTELL_VERSION;
    module.attr("AGENT_IMAGE") = AgentImagePath();
    module.attr("DEMO_ARCHIVE") = DemoArchivePath();
    module.attr("AGENT_ID_SOUND") = AGENT_ID_SOUND;
    module.attr("STATUS_COMPLETED") = STATUS_COMPLETED;
    module.attr("STATUS_BUSY") = STATUS_BUSY;
    module.attr("STATUS_INVALID_COMMAND") = STATUS_INVALID_COMMAND;
    module.attr("STATUS_INVALID_WAV") = STATUS_INVALID_WAV;
    AddArchiveParts(module);
    AddSessionParts(module);
}

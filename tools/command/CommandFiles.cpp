// The command's own files, found from the path of the running program.
#include "tools/command/CommandFiles.h"

#include <limits.h>
#include <unistd.h>

#include "platform/SystemCallTable.h"
#include "tools/toolkit/PathBeside.h"

namespace {

// `relative` (from the build's layout) below the folder of the running program. When the
// program's path cannot be read, `relative` as it is, so the error names what was looked for.
std::string BesideCommand(const char* relative)
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) {
        return relative;
    }
    return PathBeside(FolderOf(std::string(path, static_cast<size_t>(length))), relative);
}

}  // namespace

std::string DefaultImagePath() { return BesideCommand(QUAVERTELL_IMAGE_FROM_COMMAND); }

std::string DefaultArchivePath() { return BesideCommand(QUAVERTELL_ARCHIVE_FROM_COMMAND); }

const char* CommandVersion()
{
    // The call table is what an object image is bound to: one built against another is refused.
    static const std::string version = std::string(QUAVERTELL_VERSION) + "\nobject images: system call table version " +
                                       std::to_string(SYSTEM_CALL_TABLE_VERSION) + ", " +
                                       std::to_string(sizeof(SystemCallTable)) + " bytes";
    return version.c_str();
}

// Paths relative to a program's own folder.
#include "tools/toolkit/PathBeside.h"

std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return "";
    return file.substr(0, slash == 0 ? 1 : slash);
}

std::string PathBeside(std::string folder, std::string relative)
{
    while (relative.compare(0, 3, "../") == 0) {
        const size_t slash = folder.rfind('/');
        const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        const std::string name = folder.substr(nameStart);
        // The root, the current folder, "." and ".." have no name of their own to climb out of.
        if (name.empty() || name == "." || name == "..") break;
        folder.erase(slash == 0 ? 1 : (slash == std::string::npos ? 0 : slash));
        relative.erase(0, 3);
    }
    if (folder.empty()) return relative;
    return folder.back() == '/' ? folder + relative : folder + "/" + relative;
}

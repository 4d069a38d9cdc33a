// Paths of a program's own files: the folder from its path, and "../" climbed in the text so that
// messages name the plain path, never past what the folder's names can take.
#include "tools/toolkit/PathBeside.h"

#include <gtest/gtest.h>

namespace {

TEST(PathBesideTest, FolderOfAFile)
{
    const struct {
        const char* file;
        const char* folder;
    } cases[] = {
        {"/usr/lib/x.so", "/usr/lib"},
        {"/x", "/"},
        {"build/bin/quavertell", "build/bin"},
        {"x.so", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(FolderOf(c.file), c.folder);
    }
}

TEST(PathBesideTest, ClimbsOnlyOutOfNamedFolders)
{
    const struct {
        const char* folder;
        const char* relative;
        const char* path;
    } cases[] = {
        {"/usr/lib/python3/dist-packages", "../../quavertell/agent.so", "/usr/lib/quavertell/agent.so"},
        {"/usr/bin", "../share/demo.oda", "/usr/share/demo.oda"},
        {"/build/bin", "demo.oda", "/build/bin/demo.oda"},
        {"/usr", "../x", "/x"},
        // Past the root there is nothing to climb: the path still names the same file.
        {"/", "../x", "/../x"},
        {"/", "x", "/x"},
        // A relative folder climbs as far as its names go, and no further.
        {"build/bin", "../../../x", "../x"},
        {"build", "../x", "x"},
        {"", "../x", "../x"},
        {"", "x", "x"},
        // "." and ".." are not names: climbing out of them would name another file.
        {"../lib", "../../x", "../../x"},
        {"..", "../x", "../../x"},
        {"build/.", "../x", "build/./../x"},
        // Only a leading "../" climbs.
        {"/usr/bin", "a/../x", "/usr/bin/a/../x"},
        {"/usr/bin", "..x", "/usr/bin/..x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.relative);
        EXPECT_EQ(PathBeside(c.folder, c.relative), c.path);
    }
}

}  // namespace

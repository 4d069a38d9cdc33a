// Guessing what a user meant by a name that matches none: for options and commands, archive
// entries and service names in a connection table.
#ifndef HOST_CORE_NEARESTNAMES_H
#define HOST_CORE_NEARESTNAMES_H

#include <stddef.h>

#include <string>
#include <vector>

// What the user most likely meant by `typed` among `names`, at most `most` of them, nearest
// first: the only name `typed` begins, else those within a third of its length in edits. None
// when the guess would be arbitrary (more names as near as the last that fits).
std::vector<std::string> NearestNames(const std::string& typed, const std::vector<std::string>& names, size_t most);

#endif

// Paths of files that a program keeps at fixed places relative to its own location.
#ifndef TOOLS_TOOLKIT_PATHBESIDE_H
#define TOOLS_TOOLKIT_PATHBESIDE_H

#include <string>

// The folder holding `file`: "/usr/lib" for "/usr/lib/x.so", "/" for "/x", "" for a bare name.
std::string FolderOf(const std::string& file);

// `relative` taken from `folder` ("" for the current one), with each leading "../" climbing out of
// one of the folder's names, so that messages show the plain path ("/usr/lib" and "../share/x"
// give "/usr/share/x"). A "../" that no name of `folder` can take stays as it is.
std::string PathBeside(std::string folder, std::string relative);

#endif

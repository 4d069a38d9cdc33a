// The names of temporary files that are still to be renamed into place or removed, so that a
// process that ends abruptly (by a fault in an object, or a second stop signal) leaves none of
// them behind, where no destructor runs.
#ifndef HOST_OS_TEMPORARYFILES_H
#define HOST_OS_TEMPORARYFILES_H

const int TEMPORARY_FILES_MAX = 16;  // names kept at once; more are not kept

// Keeps `path` until it is forgotten; false when it is too long or the table is full (the file is
// then left behind as before). Not for signal handlers.
bool RememberTemporaryFile(const char* path);
void ForgetTemporaryFile(const char* path);

// Removes every file remembered. Async-signal-safe: for signal and exit handlers.
void RemoveTemporaryFiles();

#endif

// libsndfile reading a sound file that is already in memory, through its virtual I/O.
#ifndef TOOLS_TOOLKIT_MEMORYSOUNDFILE_H
#define TOOLS_TOOLKIT_MEMORYSOUNDFILE_H

#include <sndfile.h>
#include <stdint.h>

#include <string>
#include <vector>

// The read position in a file's bytes. It must outlive the SNDFILE opened on it; the bytes are
// not owned and must not change meanwhile.
struct MemoryFile {
    const std::vector<uint8_t>* bytes;
    sf_count_t position;
};

// Opens `file` for reading from its start; null (sf_strerror(nullptr) says why) when libsndfile
// does not recognise it. Close with sf_close.
SNDFILE* OpenMemorySoundFile(MemoryFile& file, SF_INFO* info);

// libsndfile loops for ever or dies on some malformed headers (a LIST chunk of a kind it does not
// know whose subchunk claims more than the list holds is one), so a file from outside is opened
// first in a child process, which must finish within `limitMilliseconds`. True when it did, the
// header then being safe to open here; else false with the reason in `why`.
bool MemorySoundFileOpensSafely(const std::vector<uint8_t>& bytes, int limitMilliseconds, std::string& why);

#endif

// libsndfile's virtual I/O over a byte vector: reads and seeks stay inside the bytes.
#include "tools/toolkit/MemorySoundFile.h"

#include <string.h>

#include <algorithm>

#include "host/os/ChildTrial.h"

namespace {

// Lets libsndfile open a sound that is already in memory. Length, Seek, Read and Tell get the
// MemoryFile back as `user` and share its position, while the length is the vector's current size.
// OpenMemorySoundFile rewinds that position before the open, and MemorySoundFileOpensSafely tries
// the same open in a child process under a time limit.
sf_count_t Length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size()); }

sf_count_t Seek(sf_count_t offset, int whence, void* user)
{
    MemoryFile* file = static_cast<MemoryFile*>(user);
    // A `whence` that is neither SEEK_CUR nor SEEK_END counts from the start. With 10 bytes and
    // the position at 4, SEEK_CUR by 20 gives 24, which is held to 10.
    const sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? Length(user) : 0;
    file->position = std::min(std::max<sf_count_t>(base + offset, 0), Length(user));
    return file->position;
}

sf_count_t Read(void* destination, sf_count_t count, void* user)
{
    MemoryFile* file = static_cast<MemoryFile*>(user);
    // Asking for 8 bytes at position 6 of 10 gives 4; at the end it gives 0.
    const sf_count_t got = std::max<sf_count_t>(0, std::min(count, Length(user) - file->position));
    if (got > 0) {  // an empty vector may have no data at all
        memcpy(destination, file->bytes->data() + file->position, static_cast<size_t>(got));
    }
    file->position += got;
    return got;
}

sf_count_t Write(const void*, sf_count_t, void*)
{
    return 0;  // read only
}

sf_count_t Tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

SNDFILE* OpenMemorySoundFile(MemoryFile& file, SF_INFO* info)
{
    static SF_VIRTUAL_IO io = {Length, Seek, Read, Write, Tell};
    file.position = 0;
    *info = SF_INFO();
    return sf_open_virtual(&io, SFM_READ, info, &file);
}

bool MemorySoundFileOpensSafely(const std::vector<uint8_t>& bytes, int limitMilliseconds, std::string& why)
{
    const ChildTrial trial = RunChildTrial(
        [&](int) {
            MemoryFile file = {&bytes, 0};
            SF_INFO info;
            OpenMemorySoundFile(file, &info);
        },
        limitMilliseconds);
    switch (trial.end) {
        case CHILD_TRIAL_EXITED:
            return true;  // opened, or refused as libsndfile will refuse it here too
        case CHILD_TRIAL_KILLED:
            // For a killed child the code is a signal number, which strsignal puts in words.
            why = std::string("libsndfile died reading its header (") + strsignal(trial.code) + ")";
            return false;
        case CHILD_TRIAL_TIMED_OUT:
            why = "libsndfile does not finish reading its header (malformed)";
            return false;
        case CHILD_TRIAL_NOT_STARTED:
            break;
    }
    // A child that never started proves nothing about the bytes, so the answer is false here too.
    why = "cannot read its header in a child process first: " + trial.startError;
    return false;
}

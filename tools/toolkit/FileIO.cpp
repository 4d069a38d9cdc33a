// Whole-file reads, and output files written through a temporary file and rename(2), or in place
// when they are devices or FIFOs.
#include "tools/toolkit/FileIO.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/os/RegularFile.h"

namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
const int MAX_LINKS_FOLLOWED = 40;

// The name `path` leads to once every symbolic link at its end is followed; that name need not
// exist. False with the reason in `error` for a loop of links.
bool FollowLinks(const std::string& path, std::string& target, std::string& error)
{
    target = path;
    for (int followed = 0; followed < MAX_LINKS_FOLLOWED; ++followed) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;  // what cannot be looked at is left for the open to explain
        }
        char link[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), link, sizeof(link));
        if (length < 0 || static_cast<size_t>(length) == sizeof(link)) {
            error = strerror(length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        // A relative link is relative to the directory that holds it.
        const std::string named(link, static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        target = named[0] == '/' || slash == std::string::npos ? named : target.substr(0, slash + 1) + named;
    }
    error = strerror(ELOOP);
    return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    if (!ReadRegularFile(path.c_str(), &bytes, FILE_READ_MAX)) {
        error = RegularFileError(errno);
        return false;
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

OutputFile::~OutputFile()
{
    Abandon();
}

void OutputFile::Abandon()
{
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool OutputFile::Open(const std::string& path, std::string& error)
{
    Abandon();
    struct stat info;
    int fd;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // Replacing a device or a FIFO would take it away from everything else that uses it. It
        // is opened through its links as they are, which the kernel follows even where they name
        // no path (/dev/stdout to a pipe). A directory fails here with the reason.
        fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            error = strerror(errno);
            return false;
        }
    } else {
        // The temporary file lives next to the file the links lead to, so that the rename
        // replaces that file and not a link, and stays within one file system, where rename(2)
        // is atomic.
        if (!FollowLinks(path, target_, error)) {
            return false;
        }
        temporary_ = target_ + ".tmp-XXXXXX";
        fd = mkostemp(&temporary_[0], O_CLOEXEC);
        if (fd < 0) {
            error = strerror(errno);
            temporary_.clear();
            return false;
        }
        // mkostemp makes the file private; give it the mode a plain create would have.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) {
            error = strerror(errno);
            close(fd);
            Abandon();
            return false;
        }
    }
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        error = strerror(errno);
        close(fd);
        Abandon();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string& error)
{
    // Only the temporary file is synced: a device or a FIFO may not support it.
    const bool written = fflush(stream_) == 0 && !ferror(stream_) &&
                         (temporary_.empty() || fsync(fileno(stream_)) == 0);
    const int writeErrno = errno;
    const bool closed = fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed || (!temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0)) {
        error = strerror(written ? errno : writeErrno);
        Abandon();
        return false;
    }
    temporary_.clear();
    return true;
}

bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    OutputFile output;
    if (!output.Open(path, error)) {
        return false;
    }
    fwrite(bytes.data(), 1, bytes.size(), output.Stream());
    return output.Commit(error);
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

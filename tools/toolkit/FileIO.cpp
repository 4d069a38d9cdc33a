// Whole-file reads, and output files written through a temporary file and rename(2), or in place
// when they are devices or FIFOs.
#include "tools/toolkit/FileIO.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/os/RegularFile.h"
#include "host/os/TemporaryFiles.h"
#include "tools/toolkit/StopSignals.h"

namespace {

// How long a wait for a reader or for input lasts before it looks at the stop flag again, in ms.
const int STOP_CHECK_PERIOD_MS = 50;

std::string StoppedWhile(const char* waiting)
{
    return std::string("stopped by ") + StopSignalName(StopSignal()) + " while " + waiting;
}

// Opens the FIFO at `path` for writing. A plain open would wait for a reader without end, deaf to
// a stop: this one tries without waiting and tries again until a reader comes or a stop does.
int OpenFifoForWriting(const std::string& path, std::string& error)
{
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // From here on writes wait for the reader, as they would on any FIFO.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR) {
            error = strerror(errno);
            return -1;
        }
        if (StopSignal() != 0) {
            error = StoppedWhile("waiting for a reader of the FIFO");
            return -1;
        }
        poll(nullptr, 0, STOP_CHECK_PERIOD_MS);
    }
}

// As many links as the kernel follows in one path before it gives up with ELOOP.
const int MAX_LINKS_FOLLOWED = 40;

// The name `path` leads to once every symbolic link at its end is followed; that name need not
// exist. Stops at a name that stands for an open descriptor, which it puts in `descriptor` (else
// -1): what such a link leads to is whatever the descriptor is open on, which only the descriptor
// itself can write as the command was given it. False with the reason in `error` for a loop.
bool FollowLinks(const std::string& path, std::string& target, int& descriptor, std::string& error)
{
    target = path;
    for (int followed = 0; followed < MAX_LINKS_FOLLOWED; ++followed) {
        descriptor = DescriptorForName(target);
        struct stat info;
        if (descriptor >= 0 || lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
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

// Looks at the file an output or input name stands for, through the descriptor it names if any.
bool StatName(const std::string& path, struct stat& info)
{
    const int descriptor = DescriptorForName(path);
    return descriptor >= 0 ? fstat(descriptor, &info) == 0 : stat(path.c_str(), &info) == 0;
}

// The absolute name a file not made yet will have once links are followed.
std::string ResolvedName(const std::string& path)
{
    std::string target, ignored;
    int descriptor;
    if (!FollowLinks(path, target, descriptor, ignored)) {
        return path;
    }
    std::error_code failed;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, failed);
    return failed ? target : resolved.string();
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t maxSize)
{
    if (!ReadRegularFile(path.c_str(), &bytes, maxSize)) {
        error = RegularFileError(errno);
        return false;
    }
    return true;
}

bool ReadWholeInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t maxSize)
{
    if (path != "-") {
        return ReadWholeFile(path, bytes, error, maxSize);
    }
    bytes.clear();
    uint8_t block[1 << 16];
    for (;;) {
        // A pipe or a terminal may never give more: wait for it a while at a time, so that a
        // stop is seen.
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, STOP_CHECK_PERIOD_MS);
        if (StopSignal() != 0) {
            error = StoppedWhile("reading standard input");
            return false;
        }
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        const ssize_t got = read(STDIN_FILENO, block, sizeof(block));
        if (got == 0) {
            break;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || bytes.size() + static_cast<size_t>(got) > maxSize) {
            error = strerror(got < 0 ? errno : EFBIG);
            return false;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    return true;
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon()
{
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        ForgetTemporaryFile(temporary_.c_str());
        temporary_.clear();
    }
}

bool OutputFile::Open(const std::string& path, std::string& error)
{
    Abandon();
    std::string target;
    int descriptor;
    if (!FollowLinks(path, target, descriptor, error)) {
        return false;
    }
    struct stat info;
    const bool exists = stat(target.c_str(), &info) == 0;
    int fd;
    if (descriptor >= 0) {
        // Standard output may be a file opened for appending, at some position, or the end of a
        // pipe: only its own descriptor writes it as the shell meant.
        fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            error = strerror(errno);
            return false;
        }
    } else if (exists && !S_ISREG(info.st_mode)) {
        // Replacing a device or a FIFO would take it away from everything else that uses it. A
        // directory fails here with the reason.
        if (S_ISFIFO(info.st_mode)) {
            fd = OpenFifoForWriting(path, error);
        } else if ((fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) < 0) {
            error = strerror(errno);
        }
        if (fd < 0) {
            return false;
        }
    } else {
        // The temporary file lives next to the file the links lead to, so that the rename
        // replaces that file and not a link, and stays within one file system, where rename(2)
        // is atomic.
        target_ = target;
        temporary_ = target_ + ".tmp-XXXXXX";
        fd = mkostemp(&temporary_[0], O_CLOEXEC);
        if (fd < 0) {
            error = strerror(errno);
            temporary_.clear();
            return false;
        }
        RememberTemporaryFile(temporary_.c_str());
        // mkostemp makes the file private: give it the permission bits of the file it replaces
        // (not its set-ID bits, which belonged to that file's owner), or those a plain create
        // would give.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, exists ? info.st_mode & 0777 : 0666 & ~mask) != 0) {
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
    const bool written =
        fflush(stream_) == 0 && !ferror(stream_) && (temporary_.empty() || fsync(fileno(stream_)) == 0);
    const int writeErrno = errno;
    const bool closed = fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed || (!temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0)) {
        error = strerror(written ? errno : writeErrno);
        Abandon();
        return false;
    }
    ForgetTemporaryFile(temporary_.c_str());
    temporary_.clear();
    return true;
}

bool WriteFileInDirectory(int dirFd, const std::string& name, const uint8_t* data, size_t size, bool replace)
{
    struct stat old;
    const bool replacing =
        replace && fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    const mode_t mask = umask(0);
    umask(mask);
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = name + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    bool done =
        fchmod(fd, replacing ? old.st_mode & 0777 : 0666 & ~mask) == 0 && WriteAll(fd, data, size) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && done) {
        done = false;
        failure = errno;
    }
    bool renamed = false;
    if (done && replace) {
        renamed = done = renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0;
    } else if (done) {
        renamed = done = renameat2(dirFd, temporary.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0;
        if (!done && errno == EINVAL) {
            // A file system without a rename that refuses to replace: a link does, and the
            // temporary name is then removed.
            done = linkat(dirFd, temporary.c_str(), dirFd, name.c_str(), 0) == 0;
        }
    }
    failure = done ? failure : errno;
    if (!renamed) {
        unlinkat(dirFd, temporary.c_str(), 0);
    }
    errno = failure;
    return done;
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

int DescriptorForName(const std::string& path)
{
    if (path == "-" || path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const char* directory : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = strlen(directory);
        const std::string number = path.compare(0, length, directory) == 0 ? path.substr(length) : "";
        if (!number.empty() && number.size() <= 9 && number.find_first_not_of("0123456789") == std::string::npos) {
            return atoi(number.c_str());
        }
    }
    return -1;
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    const bool firstExists = StatName(a, first);
    const bool secondExists = StatName(b, second);
    if (firstExists && secondExists) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return !firstExists && !secondExists && ResolvedName(a) == ResolvedName(b);
}

bool CopyWholeFile(FILE* from, FILE* to, std::string& error)
{
    if (fflush(from) != 0) {
        error = strerror(errno);
        return false;
    }
    std::vector<uint8_t> block(1 << 16);
    off_t at = 0;
    ssize_t got;
    while ((got = pread(fileno(from), block.data(), block.size(), at)) != 0) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || fwrite(block.data(), 1, static_cast<size_t>(got), to) != static_cast<size_t>(got)) {
            error = strerror(errno);
            return false;
        }
        at += got;
    }
    return true;
}

FILE* OpenScratchFile(std::string& error)
{
    const char* directory = getenv("TMPDIR");
    const std::string folder = directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = folder + "/quavertell-XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0) {
            unlink(name.c_str());
        }
    }
    FILE* file = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (file == nullptr) {
        error = strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
    }
    return file;
}

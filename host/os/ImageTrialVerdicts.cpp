// Trial-load verdicts kept in a small text file, one identity a line, newest last.
#include "host/os/ImageTrialVerdicts.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <vector>

#include "host/os/RegularFile.h"

namespace {

// Verdicts kept: the oldest go when more images than this have been tried.
const size_t VERDICTS_KEPT = 64;
const uint64_t VERDICTS_FILE_MAX = 64 * 1024;

void AppendIdentity(std::string& text, const struct stat& info)
{
    char part[160];
    snprintf(part, sizeof(part), "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(info.st_dev),
             static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
             static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
             static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    text += part;
}

// The file's lines, each without its newline; a last line without one is not whole and left out.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::vector<uint8_t> bytes;
    if (!ReadRegularFile(path.c_str(), &bytes, VERDICTS_FILE_MAX)) return lines;
    const char* at = reinterpret_cast<const char*>(bytes.data());
    const char* end = at + bytes.size();
    while (const char* newline = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)))) {
        lines.emplace_back(at, newline);
        at = newline + 1;
    }
    return lines;
}

// Makes `folder` and the folders above it that are missing.
void MakeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0700);
    }
    mkdir(folder.c_str(), 0700);
}

int64_t Nanoseconds(const struct timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Whether `file` last changed at least `settledNs` ago, so that a change to come gets a later time.
bool Settled(const struct stat& file, int64_t settledNs)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Times of whole seconds: a file system that keeps no finer ones.
    if (settledNs > 0 && file.st_mtim.tv_nsec == 0 && file.st_ctim.tv_nsec == 0) settledNs = 2000000000;
    const int64_t last = std::max(Nanoseconds(file.st_mtim), Nanoseconds(file.st_ctim));
    return Nanoseconds(now) - last >= settledNs;
}

}  // namespace

std::string ImageTrialIdentity(const char* image, int64_t settledNs)
{
    struct stat file, host;
    if (stat(image, &file) != 0 || !S_ISREG(file.st_mode) || stat("/proc/self/exe", &host) != 0) return "";
    if (!Settled(file, settledNs)) return "";
    std::string identity;
    AppendIdentity(identity, file);
    identity += ' ';
    AppendIdentity(identity, host);
    return identity;
}

std::string DefaultImageTrialVerdictsPath()
{
    const char* cache = getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/quavertell/image-trials";
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/quavertell/image-trials";
    return "";
}

ImageTrialVerdicts::ImageTrialVerdicts(std::string path) : path_(std::move(path)) {}

bool ImageTrialVerdicts::Passed(const std::string& identity) const
{
    if (identity.empty()) return false;
    // Asked at every start: the file's bytes are searched as they are, no line is made of them.
    std::vector<uint8_t> bytes;
    if (!ReadRegularFile(path_.c_str(), &bytes, VERDICTS_FILE_MAX)) return false;
    const std::string line = identity + '\n';
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const char* end = text + bytes.size();
    for (const char* at = text; at < end;) {
        const char* found =
            static_cast<const char*>(memmem(at, static_cast<size_t>(end - at), line.data(), line.size()));
        if (found == nullptr) return false;
        if (found == text || found[-1] == '\n') return true;
        at = found + 1;
    }
    return false;
}

void ImageTrialVerdicts::KeepPassed(const std::string& identity) const
{
    if (identity.empty() || path_.empty()) return;
    std::vector<std::string> lines = ReadLines(path_);
    std::string text;
    const size_t first = lines.size() >= VERDICTS_KEPT ? lines.size() - VERDICTS_KEPT + 1 : 0;
    for (size_t i = first; i < lines.size(); ++i) {
        if (lines[i] != identity) text += lines[i] + "\n";
    }
    text += identity + "\n";
    // Written aside and renamed over, so that a run reading it at the same time sees the old
    // verdicts or the new, never half of them.
    const size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(path_.substr(0, slash));
    std::string aside = path_ + ".XXXXXX";
    const int fd = mkostemp(&aside[0], O_CLOEXEC);
    if (fd < 0) return;
    const bool written = WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (close(fd) != 0 || !written || rename(aside.c_str(), path_.c_str()) != 0) unlink(aside.c_str());
}

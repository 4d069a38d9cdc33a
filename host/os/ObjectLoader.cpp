// Opening object images with the dynamic loader, in a child process first and then here, and
// starting their objects.
#include "host/os/ObjectLoader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "host/core/TextEscape.h"
#include "host/os/ObjectImageFile.h"
#include "platform/OObject.h"
#include "platform/ObjectImage.h"

namespace {

const int LOAD_FLAGS = RTLD_NOW | RTLD_LOCAL;

// The trial load's answer on its pipe: this byte alone when the image loaded, else this byte and
// the dynamic loader's reason.
const char TRIAL_LOADED = 'L';
const char TRIAL_REFUSED = 'R';
// Bytes of the answer and of the child's standard error kept for the reason.
const size_t TRIAL_TEXT_MAX = 1024;
// How long the child may take: constructors that never return would otherwise hold the host.
const int TRIAL_TIME_LIMIT_MS = 5000;
// In the child these end it at once, whatever handlers this process installed: a sanitizer's or
// a fuzzer's would report the image's fault as a fault of the host's own.
const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// The name to give the dynamic loader: one without a slash would send it searching the library
// path instead of opening the file that was checked.
std::string LoaderPath(const char* path)
{
    return strchr(path, '/') ? path : std::string("./") + path;
}

// Writes all `length` bytes: less than a pipe's buffer, so without waiting for the reader.
void WriteAnswer(int answer, const char* text, size_t length)
{
    ssize_t written;
    do {
        written = write(answer, text, length);
    } while (written < 0 && errno == EINTR);
}

// The child's exit status when the image's constructors called exit().
const int TRIAL_EXIT_CALLED = 120;
// The child's pipe, and whether the image has been loaded and unloaded there.
int trialAnswer = -1;
bool trialUnloaded = false;

// The child's last exit handler, so the first to run: after the ones the image left (which run
// when the image's finalizers did not take them back), and before this process's own run there
// or its buffered output is written a second time.
void EndTrialAtExit()
{
    if (trialUnloaded) {
        WriteAnswer(trialAnswer, &TRIAL_LOADED, 1);
        _exit(0);
    }
    _exit(TRIAL_EXIT_CALLED);
}

// The child's side of the trial load; it never returns.
[[noreturn]] void RunTrialLoad(const std::string& file, int answer, int errors)
{
    trialAnswer = answer;
    atexit(EndTrialAtExit);
    for (int fault : FAULT_SIGNALS) signal(fault, SIG_DFL);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    // Unloaded too, and ended through exit(), so that its finalizers and what it left to run at
    // exit are tried as well as its constructors.
    if (void* handle = dlopen(file.c_str(), LOAD_FLAGS)) {
        dlclose(handle);
        trialUnloaded = true;
        exit(0);
    }
    char text[TRIAL_TEXT_MAX];
    text[0] = TRIAL_REFUSED;
    const char* reason = dlerror();
    const size_t length = strnlen(reason ? reason : "", sizeof(text) - 1);
    memcpy(text + 1, reason ? reason : "", length);
    WriteAnswer(answer, text, length + 1);
    _exit(0);
}

int64_t MonotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The first TRIAL_TEXT_MAX bytes read from `fd` up to its end; the rest is read and dropped.
// False when `deadline` (a CLOCK_MONOTONIC time in ms, or -1 for none) passes first.
bool ReadText(int fd, int64_t deadline, std::string* text)
{
    char buffer[4096];
    for (;;) {
        if (deadline >= 0) {
            const int64_t left = deadline - MonotonicMs();
            pollfd readable = {fd, POLLIN, 0};
            const int ready = left > 0 ? poll(&readable, 1, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return false;
        }
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        text->append(buffer, std::min(static_cast<size_t>(got), TRIAL_TEXT_MAX - text->size()));
    }
}

// The first line the child wrote on its standard error that is not blank, escaped; "" for none.
std::string FirstErrorLine(int errors)
{
    std::string text;
    if (errors < 0 || lseek(errors, 0, SEEK_SET) != 0 || !ReadText(errors, -1, &text)) return "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.find_first_not_of(" \t\r", start) < end) return EscapeText(text.substr(start, end - start), TEXT_ASCII);
        start = end + 1;
    }
    return "";
}

}  // namespace

OStatus TrialLoadObjectImage(const char* path, std::string* reason)
{
    const std::string file = LoaderPath(path);
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        *reason = std::string("cannot make a pipe to load it in a child process: ") + strerror(errno);
        return oFAIL;
    }
    // The child's standard error, read once it has ended; without it, it stays this process's.
    const int errors = memfd_create("trial load", MFD_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) RunTrialLoad(file, answer[1], errors);
    const int forkError = errno;
    close(answer[1]);
    if (child < 0) {
        close(answer[0]);
        if (errors >= 0) close(errors);
        *reason = std::string("cannot start a child process to load it in: ") + strerror(forkError);
        return oFAIL;
    }
    std::string text;
    const bool finished = ReadText(answer[0], MonotonicMs() + TRIAL_TIME_LIMIT_MS, &text);
    close(answer[0]);
    if (!finished) kill(child, SIGKILL);
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    const std::string errorLine = FirstErrorLine(errors);
    if (errors >= 0) close(errors);

    const bool exited = ended == child && WIFEXITED(status);
    if (exited && WEXITSTATUS(status) == 0 && text.size() == 1 && text[0] == TRIAL_LOADED) return oSUCCESS;
    if (exited && WEXITSTATUS(status) == 0 && !text.empty() && text[0] == TRIAL_REFUSED) {
        *reason = text.substr(1);
        return oFAIL;
    }
    if (!finished) {
        *reason = "loaded in a child process first, it had not loaded after " +
                  std::to_string(TRIAL_TIME_LIMIT_MS / 1000) + " seconds";
    } else if (ended == child && WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        *reason = "loaded in a child process first, it killed the child with signal " + std::to_string(signal) +
                  " (" + strsignal(signal) + ")";
    } else if (exited && WEXITSTATUS(status) == TRIAL_EXIT_CALLED) {
        *reason = "loaded in a child process first, it called exit() there before it had loaded";
    } else if (exited) {
        *reason = "loaded in a child process first, it ended the child with exit status " +
                  std::to_string(WEXITSTATUS(status)) + " before it had loaded";
    } else {
        *reason = "loaded in a child process first, it did not report that it had loaded";
    }
    if (!errorLine.empty()) *reason += ": " + errorLine;
    return oFAIL;
}

ObjectLoader::ObjectLoader(MessageRuntime& runtime, const SystemCallTable& calls, HostLog& log)
    : runtime_(runtime), calls_(calls), log_(log)
{
}

ObjectLoader::~ObjectLoader()
{
    while (!images_.empty()) Unload(images_.back().oid);
}

OStatus ObjectLoader::Load(const char* path, OID* oid)
{
    *oid = oINVALID_OID;
    ObjectImageInfo info;
    std::string error;
    OStatus status = ReadObjectImageFile(path, MachinePageSize(), &info, &error);
    if (status != oSUCCESS) {
        log_.Error("ObjectLoader: cannot load %s: %s%s", path,
                   status == oNOT_FOUND ? "cannot read it: " : "not an object image: ", error.c_str());
        return status;
    }

    const std::string file = LoaderPath(path);
    if (void* loaded = dlopen(file.c_str(), LOAD_FLAGS | RTLD_NOLOAD)) {
        dlclose(loaded);
        log_.Error("ObjectLoader: cannot load %s: the image is loaded already", path);
        return oBUSY;
    }
    // Only an image that loaded cleanly in a child process is loaded here: what the dynamic
    // loader does with a corrupted one cannot be foreseen by reading it.
    status = TrialLoadObjectImage(path, &error);
    if (status != oSUCCESS) {
        log_.Error("ObjectLoader: cannot load %s: %s", path, error.c_str());
        return status;
    }
    void* handle = dlopen(file.c_str(), LOAD_FLAGS);
    if (!handle) {
        log_.Error("ObjectLoader: cannot load %s: %s", path, dlerror());
        return oFAIL;
    }
    OEntryFunction start = reinterpret_cast<OEntryFunction>(dlsym(handle, OBJECT_START_SYMBOL));
    if (!start) {
        log_.Error("ObjectLoader: cannot load %s: no start-up routine %s", path, OBJECT_START_SYMBOL);
        dlclose(handle);
        return oFAIL;
    }

    OStartMessage answer = {};
    status = runtime_.AddStartedObject(info.objectName.c_str(), &calls_,
                                       [&](OStartMessage* message) {
                                           start(message);
                                           answer = *message;
                                       },
                                       oid);
    if (status != oSUCCESS) {
        // The start-up routine says which table it was built against when it is another.
        if ((answer.tableSize != 0 || answer.tableVersion != 0) &&
            (answer.tableSize != calls_.size || answer.tableVersion != calls_.version)) {
            log_.Error("ObjectLoader: cannot load %s: it was built against system call table version %u (%u bytes); "
                       "this host's table is version %u (%u bytes)",
                       path, answer.tableVersion, answer.tableSize, calls_.version, calls_.size);
        } else {
            log_.Error("ObjectLoader: cannot load %s: its start-up routine failed (status %d)", path, status);
        }
        dlclose(handle);
        return oFAIL;
    }
    images_.push_back(Image{*oid, handle});
    return oSUCCESS;
}

OStatus ObjectLoader::Unload(OID oid)
{
    for (size_t i = 0; i < images_.size(); ++i) {
        if (images_[i].oid == oid) {
            // Refused while the object runs one of its entries: its code must stay mapped.
            OStatus status = runtime_.RemoveObject(oid);
            if (status != oSUCCESS) return status;
            dlclose(images_[i].handle);
            images_.erase(images_.begin() + i);
            return oSUCCESS;
        }
    }
    return oNOT_FOUND;
}

// Opening object images with the dynamic loader, in a child process first and then here, and
// starting their objects.
#include "host/os/ObjectLoader.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/os/ChildTrial.h"
#include "host/os/ImageTrialVerdicts.h"
#include "host/os/ObjectImageFile.h"
#include "platform/OObject.h"
#include "platform/ObjectImage.h"

namespace {

const int LOAD_FLAGS = RTLD_NOW | RTLD_LOCAL;

// The trial load's answer: this byte alone when the image loaded, else this byte and the dynamic
// loader's reason.
const char TRIAL_LOADED = 'L';
const char TRIAL_REFUSED = 'R';
// How long the child may take: constructors that never return would otherwise hold the host.
const int TRIAL_TIME_LIMIT_MS = 5000;

// The name to give the dynamic loader: one without a slash would send it searching the library
// path instead of opening the file that was checked.
std::string LoaderPath(const char* path) { return strchr(path, '/') ? path : std::string("./") + path; }

// The child's exit status when the image's constructors called exit().
const int TRIAL_EXIT_CALLED = 120;
// The child's answer, and whether the image has been loaded and unloaded there.
int trialAnswer = -1;
bool trialUnloaded = false;

// The child's last exit handler, so the first to run: after the ones the image left (which run
// when the image's finalizers did not take them back), and before this process's own run there
// or its buffered output is written a second time.
void EndTrialAtExit()
{
    if (trialUnloaded) {
        WriteChildAnswer(trialAnswer, &TRIAL_LOADED, 1);
        _exit(0);
    }
    _exit(TRIAL_EXIT_CALLED);
}

// The child's side of the trial load; it never returns.
[[noreturn]] void RunTrialLoad(const std::string& file, int answer, const std::function<void(void*)>& startUp)
{
    trialAnswer = answer;
    atexit(EndTrialAtExit);
    // Started, unloaded too, and ended through exit(), so that its start-up routine, its
    // finalizers and what it left to run at exit are tried as well as its constructors.
    if (void* handle = dlopen(file.c_str(), LOAD_FLAGS)) {
        if (startUp) startUp(handle);
        dlclose(handle);
        trialUnloaded = true;
        exit(0);
    }
    char text[CHILD_TRIAL_TEXT_MAX];
    text[0] = TRIAL_REFUSED;
    const char* reason = dlerror();
    const size_t length = strnlen(reason ? reason : "", sizeof(text) - 1);
    memcpy(text + 1, reason ? reason : "", length);
    WriteChildAnswer(answer, text, length + 1);
    _exit(0);
}

}  // namespace

OStatus TrialLoadObjectImage(const char* path, std::string* reason, const std::function<void(void* handle)>& startUp)
{
    const std::string file = LoaderPath(path);
    const ChildTrial trial =
        RunChildTrial([&](int answer) { RunTrialLoad(file, answer, startUp); }, TRIAL_TIME_LIMIT_MS);
    const std::string& text = trial.answer;
    const bool exited = trial.end == CHILD_TRIAL_EXITED;
    if (exited && trial.code == 0 && text.size() == 1 && text[0] == TRIAL_LOADED) return oSUCCESS;
    if (exited && trial.code == 0 && !text.empty() && text[0] == TRIAL_REFUSED) {
        *reason = text.substr(1);
        return oFAIL;
    }
    if (trial.end == CHILD_TRIAL_NOT_STARTED) {
        *reason = "cannot load it in a child process first: " + trial.startError;
        return oFAIL;
    }
    if (trial.end == CHILD_TRIAL_TIMED_OUT) {
        *reason = "loaded in a child process first, it had not loaded and started after " +
                  std::to_string(TRIAL_TIME_LIMIT_MS / 1000) + " seconds";
    } else if (trial.end == CHILD_TRIAL_KILLED) {
        *reason = "loaded in a child process first, it killed the child with signal " + std::to_string(trial.code) +
                  " (" + strsignal(trial.code) + ")";
    } else if (trial.code == TRIAL_EXIT_CALLED) {
        *reason = "loaded in a child process first, it called exit() there before it had loaded";
    } else if (trial.code > 0) {
        *reason = "loaded in a child process first, it ended the child with exit status " + std::to_string(trial.code) +
                  " before it had loaded";
    } else {
        *reason = "loaded in a child process first, it did not report that it had loaded";
    }
    if (!trial.errorLine.empty()) *reason += ": " + trial.errorLine;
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

void ObjectLoader::RememberTrials(const std::string& verdictsPath)
{
    verdicts_.reset(verdictsPath.empty() ? nullptr : new ImageTrialVerdicts(verdictsPath));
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
    struct stat identity = {};
    stat(file.c_str(), &identity);
    bool loadedAlready = false;
    for (const Image& image : images_) {
        loadedAlready |= image.process && image.device == identity.st_dev && image.inode == identity.st_ino;
    }
    if (void* loaded = dlopen(file.c_str(), LOAD_FLAGS | RTLD_NOLOAD)) {
        dlclose(loaded);
        loadedAlready = true;
    }
    if (loadedAlready) {
        log_.Error("ObjectLoader: cannot load %s: the image is loaded already", path);
        return oBUSY;
    }
    // Only an image that loaded and started cleanly in a child process is loaded here: what the
    // dynamic loader or a corrupted start-up routine does cannot be foreseen by reading the file.
    // There the routine starts an object in the child's copy of the runtime, which goes with it.
    // The file as it was tried: a verdict kept is about these bytes, whatever comes later.
    const std::string trialIdentity = verdicts_ ? ImageTrialIdentity(file.c_str()) : "";
    if (!verdicts_ || !verdicts_->Passed(trialIdentity)) {
        status = TrialLoadObjectImage(path, &error, [&](void* handle) {
            if (OEntryFunction start = reinterpret_cast<OEntryFunction>(dlsym(handle, OBJECT_START_SYMBOL))) {
                OID tried = oINVALID_OID;
                runtime_.AddStartedObject(
                    info.objectName.c_str(), &calls_, [start](OStartMessage* message) { start(message); }, &tried);
            }
        });
        if (status != oSUCCESS) {
            log_.Error("ObjectLoader: cannot load %s: %s", path, error.c_str());
            return status;
        }
        if (verdicts_) verdicts_->KeepPassed(trialIdentity);
    }
    if (platform_) {
        status = LoadInItsProcess(path, file, info.objectName, oid);
        if (status == oSUCCESS) {
            images_.back().device = identity.st_dev;
            images_.back().inode = identity.st_ino;
        }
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
    status = runtime_.AddStartedObject(
        info.objectName.c_str(), &calls_,
        [&](OStartMessage* message) {
            start(message);
            answer = *message;
        },
        oid);
    if (status != oSUCCESS) {
        StartFailed(path, answer, status);
        dlclose(handle);
        return oFAIL;
    }
    images_.push_back(Image{*oid, handle, nullptr, 0, 0});
    return oSUCCESS;
}

void ObjectLoader::StartFailed(const char* path, const OStartMessage& answer, OStatus status)
{
    // The start-up routine says which table it was built against when it is another.
    if ((answer.tableSize != 0 || answer.tableVersion != 0) &&
        (answer.tableSize != calls_.size || answer.tableVersion != calls_.version)) {
        log_.Error("ObjectLoader: cannot load %s: it was built against system call table version %u (%u bytes); "
                   "this host's table is version %u (%u bytes)",
                   path, answer.tableVersion, answer.tableSize, calls_.version, calls_.size);
    } else {
        log_.Error("ObjectLoader: cannot load %s: its start-up routine failed (status %d)", path, status);
    }
}

void ObjectLoader::IsolateImages(PlatformCore& platform, SharedBlocks& blocks, DesignDataStore* files,
                                 const ObjectProcessLimits& limits, FreeRunningHub* hub)
{
    hub_ = hub;
    platform_ = &platform;
    blocks_ = &blocks;
    files_ = files;
    limits_ = limits;
}

OStatus ObjectLoader::LoadInItsProcess(const char* path, const std::string& file, const std::string& objectName,
                                       OID* oid)
{
    std::unique_ptr<ObjectProcess> process(new ObjectProcess(*platform_, *blocks_, files_, limits_, hub_));
    std::string reason;
    if (!process->Spawn(file, &reason)) {
        log_.Error("ObjectLoader: cannot load %s: %s", path, reason.c_str());
        return oFAIL;
    }
    OStartMessage answer = {};
    const OStatus status = runtime_.AddStartedObject(
        objectName.c_str(), &calls_,
        [&](OStartMessage* message) {
            process->Start(message);
            answer = *message;
        },
        oid);
    if (status != oSUCCESS) {
        StartFailed(path, answer, status);
        return oFAIL;
    }
    images_.push_back(Image{*oid, nullptr, std::move(process), 0, 0});
    return oSUCCESS;
}

const ObjectProcess* ObjectLoader::ProcessOf(OID oid) const
{
    for (const Image& image : images_) {
        if (image.oid == oid) return image.process.get();
    }
    return nullptr;
}

OStatus ObjectLoader::Unload(OID oid)
{
    for (size_t i = 0; i < images_.size(); ++i) {
        if (images_[i].oid == oid) {
            // Refused while the object runs one of its entries: its code must stay mapped.
            OStatus status = runtime_.RemoveObject(oid);
            // An object whose process failed has left the runtime already.
            if (status != oSUCCESS && !(status == oNOT_FOUND && images_[i].process)) return status;
            if (images_[i].handle) dlclose(images_[i].handle);
            images_.erase(images_.begin() + i);
            return oSUCCESS;
        }
    }
    return oNOT_FOUND;
}

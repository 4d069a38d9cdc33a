// Loads object images (shared libraries) into the runtime: checks the file, loads it first in a
// short-lived child process, then opens it here and runs its start-up routine with the call
// table and a new OID, which publishes its entry table.
#ifndef HOST_OS_OBJECTLOADER_H
#define HOST_OS_OBJECTLOADER_H

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "host/os/ObjectProcess.h"
#include "platform/OTypes.h"
#include "platform/SystemCallTable.h"

// Loads the image at `path` with the dynamic loader in a child process of its own, runs
// `startUp` with its handle there when given (the loader runs the image's start-up routine), and
// ends the child straight after: oSUCCESS when all went cleanly there; oFAIL with `reason` when
// the dynamic loader refused it, or the child was killed by a signal, ended early (an assertion
// of the dynamic loader, an exit in the image's constructors or start-up routine) or had not
// finished within a few seconds. Nothing of the image runs in this process. What the child
// writes on standard error ends the reason, when it does not end cleanly.
OStatus TrialLoadObjectImage(const char* path, std::string* reason,
                             const std::function<void(void* handle)>& startUp = nullptr);

class ImageTrialVerdicts;

class ObjectLoader {
public:
    // Uses but does not own its arguments; `calls` is what every loaded image is bound to.
    ObjectLoader(MessageRuntime& runtime, const SystemCallTable& calls, HostLog& log);
    ~ObjectLoader();  // unloads every image still loaded, newest first
    ObjectLoader(const ObjectLoader&) = delete;
    ObjectLoader& operator=(const ObjectLoader&) = delete;

    // Loads the image at `path` and stores its object's OID (oINVALID_OID on failure). Each
    // failure is logged once with the path and the reason: oNOT_FOUND for a file that cannot be
    // read, oPARAM_ERROR for one that is not an object image, oBUSY for an image already loaded
    // (its static state would be shared), oFAIL when loading it in the child process or here
    // failed, or its start-up routine refused the call table or failed.
    OStatus Load(const char* path, OID* oid);
    // From now on each image is loaded in a process of its own (ObjectProcess), bound there to
    // a call table that passes its calls to `platform`'s; `blocks` back the platform's shared
    // memory. Uses but does not own its arguments.
    // With `hub` their entries run free (ObjectProcess).
    void IsolateImages(PlatformCore& platform, SharedBlocks& blocks, DesignDataStore* files,
                       const ObjectProcessLimits& limits, FreeRunningHub* hub = nullptr);
    bool Isolates() const { return platform_ != nullptr; }
    // From now on an image that loaded cleanly in its child process is remembered in the file
    // `verdictsPath` (ImageTrialVerdicts) and, while its file is unchanged, not tried again; ""
    // tries every image every time, as without this call.
    void RememberTrials(const std::string& verdictsPath);
    // The process of an isolated object, or null.
    const ObjectProcess* ProcessOf(OID oid) const;
    // Removes the object from the runtime and closes its image; oNOT_FOUND for another OID,
    // oBUSY inside one of the object's own entries.
    OStatus Unload(OID oid);
    int NumberOfImages() const { return static_cast<int>(images_.size()); }

private:
    struct Image {
        OID oid;
        void* handle;                            // null for an image in a process of its own
        std::unique_ptr<ObjectProcess> process;  // null for an image loaded here
        dev_t device;                            // the file, to refuse it a second time
        ino_t inode;
    };

    OStatus LoadInItsProcess(const char* path, const std::string& file, const std::string& objectName, OID* oid);
    // Logs why the start-up routine failed, from its answer.
    void StartFailed(const char* path, const OStartMessage& answer, OStatus status);

    MessageRuntime& runtime_;
    const SystemCallTable& calls_;
    HostLog& log_;
    std::vector<Image> images_;
    PlatformCore* platform_ = nullptr;  // set when images are isolated
    SharedBlocks* blocks_ = nullptr;
    DesignDataStore* files_ = nullptr;
    ObjectProcessLimits limits_ = {};
    FreeRunningHub* hub_ = nullptr;
    std::unique_ptr<ImageTrialVerdicts> verdicts_;  // null: every image is tried
};

#endif

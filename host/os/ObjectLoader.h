// Loads object images (shared libraries) into the runtime: checks the file, opens it, and runs
// its start-up routine with the call table and a new OID, which publishes its entry table.
#ifndef HOST_OS_OBJECTLOADER_H
#define HOST_OS_OBJECTLOADER_H

#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/core/MessageRuntime.h"
#include "platform/OTypes.h"
#include "platform/SystemCallTable.h"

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
    // (its static state would be shared), oFAIL when opening it or its start-up routine failed.
    OStatus Load(const char* path, OID* oid);
    // Removes the object from the runtime and closes its image; oNOT_FOUND for another OID,
    // oBUSY inside one of the object's own entries.
    OStatus Unload(OID oid);
    int NumberOfImages() const { return static_cast<int>(images_.size()); }

private:
    struct Image {
        OID oid;
        void* handle;
    };

    MessageRuntime& runtime_;
    const SystemCallTable& calls_;
    HostLog& log_;
    std::vector<Image> images_;
};

#endif

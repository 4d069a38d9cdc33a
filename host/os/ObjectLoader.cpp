// Opening object images with the dynamic loader and starting their objects.
#include "host/os/ObjectLoader.h"

#include <dlfcn.h>
#include <string.h>

#include "platform/OObject.h"
#include "platform/ObjectImage.h"
#include "host/os/ObjectImageFile.h"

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
    OStatus status = ReadObjectImageFile(path, &info, &error);
    if (status != oSUCCESS) {
        log_.Error("ObjectLoader: cannot load %s: %s%s", path,
                   status == oNOT_FOUND ? "cannot read it: " : "not an object image: ", error.c_str());
        return status;
    }

    // A name without a slash would send the dynamic loader searching the library path instead
    // of opening the file just checked.
    std::string file = strchr(path, '/') ? path : std::string("./") + path;
    if (void* loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        dlclose(loaded);
        log_.Error("ObjectLoader: cannot load %s: the image is loaded already", path);
        return oBUSY;
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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

    status = runtime_.AddStartedObject(info.objectName.c_str(), &calls_,
                                       [&](OStartMessage* message) { start(message); }, oid);
    if (status != oSUCCESS) {
        log_.Error("ObjectLoader: cannot load %s: its start-up routine failed (status %d)", path,
                   status);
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

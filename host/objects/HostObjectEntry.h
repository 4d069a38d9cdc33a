// How the entry functions of host-side objects reach their instance: through the host platform
// that the program's copy of the platform library is bound to, which knows the object whose
// entry is running. A host object class writes its entries as `Entry<Class, &Class::Method>`.
#ifndef HOST_OBJECTS_HOSTOBJECTENTRY_H
#define HOST_OBJECTS_HOSTOBJECTENTRY_H

#include "host/core/PlatformCore.h"
#include "platform/OObject.h"
#include "platform/SystemCallTable.h"

// The host platform this program's copy of the platform library is bound to, for the host
// services that the call table does not offer (timers). Valid once a host object has started.
inline PlatformCore& BoundHostPlatform()
{
    return *static_cast<PlatformCore*>(BoundSystemCalls()->context);
}

// The instance of `T` whose entry is running. Valid only inside an entry of a host object that
// PlatformCore::AddHostObject added as a `T`.
template <class T>
T& CurrentHostObject()
{
    return static_cast<T&>(*BoundHostPlatform().CurrentHostObject());
}

// An entry function that passes the message to `Method` of the running instance and then ends
// the method, as every entry must.
template <class T, void (T::*Method)(void* message)>
void Entry(void* message)
{
    (CurrentHostObject<T>().*Method)(message);
    EndMethod();
}

// The lifecycle entry (selectors 0 to 3): the base runs the matching operation and replies.
template <class T>
void LifecycleEntry(void* message)
{
    CurrentHostObject<T>().ProcessSystemEvent(OSystemEvent(message));
    EndMethod();
}

#endif

// How the entry functions of host-side objects reach their instance: through the host platform
// that the program's copy of the platform library is bound to, which knows the object whose
// entry is running and the class it was added as. A host object class writes its entries as
// `Entry<Class, &Class::Method>`.
#ifndef HOST_OBJECTS_HOSTOBJECTENTRY_H
#define HOST_OBJECTS_HOSTOBJECTENTRY_H

#include "host/core/PlatformCore.h"
#include "platform/OObject.h"

// The instance of `T` whose entry is running; null when no host platform is bound or the
// running object was not added to it as a `T` (the platform logs which). Always inline: every
// entry of a host object asks, and its refusals are out of line already.
template <class T>
__attribute__((always_inline)) inline T* RunningHostObject()
{
    PlatformCore* platform = PlatformCore::Bound();
    return platform != nullptr ? platform->CurrentHostObject<T>() : nullptr;
}

// An entry function that passes the message to `Method` of the running instance and then ends
// the method, as every entry must. Without its instance the message is dropped.
template <class T, void (T::*Method)(void* message)>
void Entry(void* message)
{
    if (T* object = RunningHostObject<T>()) (object->*Method)(message);
    EndMethod();
}

// The lifecycle entry (selectors 0 to 3): the base runs the matching operation and replies.
// Without its instance the event goes unanswered, which its sender reports.
template <class T>
void LifecycleEntry(void* message)
{
    if (T* object = RunningHostObject<T>()) object->ProcessSystemEvent(OSystemEvent(message));
    EndMethod();
}

#endif

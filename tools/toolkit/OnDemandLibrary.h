// Shared libraries that only some subcommands need (sound-file reading and writing, resampling,
// the sound device, the compression of session recordings), opened the first time one of their functions is called instead of by the
// dynamic loader when the command starts: a run that never touches them does not pay for
// loading them and the dozen libraries they bring.
#ifndef TOOLS_TOOLKIT_ONDEMANDLIBRARY_H
#define TOOLS_TOOLKIT_ONDEMANDLIBRARY_H

// A library by its shared-object name, with what it is for, for the message when it is missing.
struct OnDemandLibrary {
    const char* soname;
    const char* neededFor;
    void* handle;
};

// The address of `function` in `library`, opened now if it is not open yet. A library or a
// function that is not there ends the command with status 2 and a message that names both.
void* OnDemandFunction(OnDemandLibrary& library, const char* function);

// The libraries, by the names the build found.
extern OnDemandLibrary sndfileLibrary;
extern OnDemandLibrary soxrLibrary;
extern OnDemandLibrary alsaLibrary;
extern OnDemandLibrary zstdLibrary;

// The body of a forwarding definition of `function`: the library's own, looked up once.
#define ON_DEMAND(library, function)                                                                             \
    ([] {                                                                                                        \
        static const auto found = reinterpret_cast<decltype(&::function)>(OnDemandFunction(library, #function)); \
        return found;                                                                                            \
    }())

#endif

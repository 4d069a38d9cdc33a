// Opening the libraries of OnDemandLibrary.h when first used, and the forwarding definitions of
// the functions the toolkit calls in them. These definitions stand in the program for the
// libraries' own, which the program is not linked against; each looks its namesake up in the
// library alone, so it never finds itself.
#include "tools/toolkit/OnDemandLibrary.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <sndfile.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>
#include <zstd.h>

// Opens four shared libraries on first use and forwards calls to them. A caller uses sf_open or
// ZSTD_createCCtx as if it were linked; the forwarder gets the address from OnDemandFunction,
// which opens the library if its handle is still null, and later calls through that forwarder use
// the kept address. A library's forwarders share the handle in its object here, and nothing closes
// it, so kept addresses stay valid while the program runs. A failed load or lookup ends the
// program instead of returning.
OnDemandLibrary sndfileLibrary = {QUAVERTELL_SNDFILE_SONAME, "reading and writing sound files", nullptr};
OnDemandLibrary soxrLibrary = {QUAVERTELL_SOXR_SONAME, "converting sounds to the agent's rates", nullptr};
OnDemandLibrary alsaLibrary = {QUAVERTELL_ALSA_SONAME, "playing on a sound device", nullptr};
OnDemandLibrary zstdLibrary = {QUAVERTELL_ZSTD_SONAME, "recording and replaying sessions", nullptr};

void* OnDemandFunction(OnDemandLibrary& library, const char* function)
{
    if (library.handle == nullptr) {
        // RTLD_NOW binds the functions the library needs during the load, so an incomplete
        // installation fails here with a message and not in the middle of a later call. RTLD_LOCAL
        // keeps its names from serving libraries loaded afterwards.
        library.handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        if (library.handle == nullptr) {
            fprintf(stderr, "quavertell: cannot load %s, which %s needs: %s\n", library.soname, library.neededFor,
                    dlerror());
            // Leaving here is what lets the forwarders call the result with no null check; their
            // return types differ, so they have no common way to report a failure.
            exit(2);
        }
    }
    void* found = dlsym(library.handle, function);
    if (found == nullptr) {
        fprintf(stderr, "quavertell: %s has no %s, which %s needs: install the version the command was built with\n",
                library.soname, function, library.neededFor);
        exit(2);
    }
    return found;
}

extern "C" {

// libsndfile
SNDFILE* sf_open(const char* path, int mode, SF_INFO* info)
{
    // The macro makes a new lambda at each use, so each forwarder has its own static pointer. The
    // pointer's type comes from the header's declaration, so arguments that do not fit it fail to
    // compile.
    return ON_DEMAND(sndfileLibrary, sf_open)(path, mode, info);
}
SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* info, int closeDescriptor)
{
    return ON_DEMAND(sndfileLibrary, sf_open_fd)(fd, mode, info, closeDescriptor);
}
// OpenMemorySoundFile reaches libsndfile through here. The callbacks in `io` are the program's own
// functions, so the library calls back into the toolkit during the open.
SNDFILE* sf_open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* data)
{
    return ON_DEMAND(sndfileLibrary, sf_open_virtual)(io, mode, info, data);
}
int sf_close(SNDFILE* file) { return ON_DEMAND(sndfileLibrary, sf_close)(file); }
const char* sf_strerror(SNDFILE* file) { return ON_DEMAND(sndfileLibrary, sf_strerror)(file); }
const char* sf_error_number(int number) { return ON_DEMAND(sndfileLibrary, sf_error_number)(number); }
int sf_command(SNDFILE* file, int command, void* data, int size)
{
    return ON_DEMAND(sndfileLibrary, sf_command)(file, command, data, size);
}
sf_count_t sf_seek(SNDFILE* file, sf_count_t frames, int whence)
{
    return ON_DEMAND(sndfileLibrary, sf_seek)(file, frames, whence);
}
sf_count_t sf_read_raw(SNDFILE* file, void* bytes, sf_count_t count)
{
    return ON_DEMAND(sndfileLibrary, sf_read_raw)(file, bytes, count);
}
sf_count_t sf_read_short(SNDFILE* file, short* samples, sf_count_t count)
{
    return ON_DEMAND(sndfileLibrary, sf_read_short)(file, samples, count);
}
// Counts frames, where sf_read_short counts single samples: a count of 100 here fills up to 200
// floats from a stereo file.
sf_count_t sf_readf_float(SNDFILE* file, float* frames, sf_count_t count)
{
    return ON_DEMAND(sndfileLibrary, sf_readf_float)(file, frames, count);
}
sf_count_t sf_write_short(SNDFILE* file, const short* samples, sf_count_t count)
{
    return ON_DEMAND(sndfileLibrary, sf_write_short)(file, samples, count);
}

// libsoxr
soxr_t soxr_create(double inputRate, double outputRate, unsigned channels, soxr_error_t* error,
                   const soxr_io_spec_t* io, const soxr_quality_spec_t* quality, const soxr_runtime_spec_t* runtime)
{
    return ON_DEMAND(soxrLibrary, soxr_create)(inputRate, outputRate, channels, error, io, quality, runtime);
}
soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t inLength, size_t* inDone, soxr_out_t out,
                          size_t outLength, size_t* outDone)
{
    return ON_DEMAND(soxrLibrary, soxr_process)(resampler, in, inLength, inDone, out, outLength, outDone);
}
// The lookup comes before the call, so even deleting a null resampler loads the library if nothing
// has yet.
void soxr_delete(soxr_t resampler) { ON_DEMAND(soxrLibrary, soxr_delete)(resampler); }
// The spec is returned by value, so its layout in the header compiled here must be that of the
// library loaded.
soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags)
{
    return ON_DEMAND(soxrLibrary, soxr_quality_spec)(recipe, flags);
}
soxr_io_spec_t soxr_io_spec(soxr_datatype_t input, soxr_datatype_t output)
{
    return ON_DEMAND(soxrLibrary, soxr_io_spec)(input, output);
}
soxr_runtime_spec_t soxr_runtime_spec(unsigned threads) { return ON_DEMAND(soxrLibrary, soxr_runtime_spec)(threads); }

// ALSA
int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode)
{
    return ON_DEMAND(alsaLibrary, snd_pcm_open)(pcm, name, stream, mode);
}
int snd_pcm_set_params(snd_pcm_t* pcm, snd_pcm_format_t format, snd_pcm_access_t access, unsigned int channels,
                       unsigned int rate, int resample, unsigned int latency)
{
    return ON_DEMAND(alsaLibrary, snd_pcm_set_params)(pcm, format, access, channels, rate, resample, latency);
}
snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames)
{
    return ON_DEMAND(alsaLibrary, snd_pcm_writei)(pcm, buffer, frames);
}
int snd_pcm_recover(snd_pcm_t* pcm, int error, int silent)
{
    return ON_DEMAND(alsaLibrary, snd_pcm_recover)(pcm, error, silent);
}
int snd_pcm_drain(snd_pcm_t* pcm) { return ON_DEMAND(alsaLibrary, snd_pcm_drain)(pcm); }
int snd_pcm_close(snd_pcm_t* pcm) { return ON_DEMAND(alsaLibrary, snd_pcm_close)(pcm); }
const char* snd_strerror(int error) { return ON_DEMAND(alsaLibrary, snd_strerror)(error); }
int snd_device_name_hint(int card, const char* iface, void*** hints)
{
    return ON_DEMAND(alsaLibrary, snd_device_name_hint)(card, iface, hints);
}
char* snd_device_name_get_hint(const void* hint, const char* id)
{
    return ON_DEMAND(alsaLibrary, snd_device_name_get_hint)(hint, id);
}
int snd_device_name_free_hint(void** hints) { return ON_DEMAND(alsaLibrary, snd_device_name_free_hint)(hints); }
// Installing a handler is itself a use: it loads ALSA even if no device is opened afterwards.
int snd_lib_error_set_handler(snd_lib_error_handler_t handler)
{
    return ON_DEMAND(alsaLibrary, snd_lib_error_set_handler)(handler);
}

// libzstd
ZSTD_CCtx* ZSTD_createCCtx(void) { return ON_DEMAND(zstdLibrary, ZSTD_createCCtx)(); }
size_t ZSTD_freeCCtx(ZSTD_CCtx* context) { return ON_DEMAND(zstdLibrary, ZSTD_freeCCtx)(context); }
size_t ZSTD_CCtx_setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value)
{
    return ON_DEMAND(zstdLibrary, ZSTD_CCtx_setParameter)(context, parameter, value);
}
// The size is asked of the library, not fixed at compile time, so even sizing a buffer loads
// libzstd.
size_t ZSTD_CStreamOutSize(void) { return ON_DEMAND(zstdLibrary, ZSTD_CStreamOutSize)(); }
size_t ZSTD_compressStream2(ZSTD_CCtx* context, ZSTD_outBuffer* output, ZSTD_inBuffer* input, ZSTD_EndDirective end)
{
    return ON_DEMAND(zstdLibrary, ZSTD_compressStream2)(context, output, input, end);
}
ZSTD_DCtx* ZSTD_createDCtx(void) { return ON_DEMAND(zstdLibrary, ZSTD_createDCtx)(); }
size_t ZSTD_freeDCtx(ZSTD_DCtx* context) { return ON_DEMAND(zstdLibrary, ZSTD_freeDCtx)(context); }
size_t ZSTD_DStreamOutSize(void) { return ON_DEMAND(zstdLibrary, ZSTD_DStreamOutSize)(); }
size_t ZSTD_decompressStream(ZSTD_DCtx* context, ZSTD_outBuffer* output, ZSTD_inBuffer* input)
{
    return ON_DEMAND(zstdLibrary, ZSTD_decompressStream)(context, output, input);
}
// Errors come back in the same size_t as ordinary results, so what ZSTD_compressStream2 and
// ZSTD_decompressStream return needs this test before it is used as a number.
unsigned ZSTD_isError(size_t code) { return ON_DEMAND(zstdLibrary, ZSTD_isError)(code); }
const char* ZSTD_getErrorName(size_t code) { return ON_DEMAND(zstdLibrary, ZSTD_getErrorName)(code); }

}  // extern "C"

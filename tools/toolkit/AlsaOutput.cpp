// ALSA playback through libasound's simple set-up: interleaved writes of one channel.
#include "tools/toolkit/AlsaOutput.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <stdlib.h>

#include "tools/toolkit/SpeakerSamples.h"

namespace {

// libasound's own diagnostics would go to standard error beside ours; the status it returns is
// reported instead, once, in words.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// What a failure to open a device means to a user, before ALSA's own words for it.
std::string OpenFailure(int status)
{
    const std::string alsa = std::string("ALSA says: ") + snd_strerror(status);
    switch (-status) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device, or no sound card behind it (" + alsa + ")";
        case EBUSY:
            return "the device is in use by another program (" + alsa + ")";
        case EACCES:
        case EPERM:
            return "no permission to use the device; a user of sound devices is usually in the 'audio' group (" + alsa +
                   ")";
        default:
            return alsa;
    }
}

// One hint's value for `id`, or "" (libasound gives it as a string of its own to free).
std::string HintValue(const void* hint, const char* id)
{
    char* value = snd_device_name_get_hint(hint, id);
    if (value == nullptr) return "";
    std::string text = value;
    free(value);
    return text;
}

}  // namespace

std::vector<AlsaDevice> AlsaPlaybackDevices(std::string& error)
{
    snd_lib_error_set_handler(QuietAlsaErrors);
    std::vector<AlsaDevice> devices;
    void** hints = nullptr;
    const int status = snd_device_name_hint(-1, "pcm", &hints);
    if (status < 0) {
        error = snd_strerror(status);
        return devices;
    }
    for (void** hint = hints; *hint != nullptr; ++hint) {
        // A device for capture only is of no use here; no IOID means both ways.
        if (HintValue(*hint, "IOID") == "Input") continue;
        AlsaDevice device{HintValue(*hint, "NAME"), HintValue(*hint, "DESC")};
        for (char& c : device.description) {
            if (c == '\n') c = ' ';
        }
        if (!device.name.empty()) devices.push_back(device);
    }
    snd_device_name_free_hint(hints);
    return devices;
}

AlsaOutput::~AlsaOutput()
{
    if (pcm_ != nullptr) {
        snd_pcm_close(pcm_);
    }
}

bool AlsaOutput::Open(const std::string& name, unsigned latency, std::string& error)
{
    snd_lib_error_set_handler(QuietAlsaErrors);
    int status = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (status < 0) {
        pcm_ = nullptr;
        error = OpenFailure(status);
        return false;
    }
    status = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, SPEAKER_STREAM_RATE, 1,
                                latency);
    if (status < 0) {
        error = std::string("cannot play mono 16-bit 16000 Hz: ") + snd_strerror(status);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    samples_.reserve(SPEAKER_PIECE_MAX);
    return true;
}

void AlsaOutput::Played(const SoundPiece& piece, bool muted, uint32_t volume)
{
    if (pcm_ == nullptr || !failure_.empty()) {
        return;
    }
    samples_.clear();
    AppendSpeakerSamples(piece, samples_);
    ApplyGain(SpeakerGain(muted, volume), samples_);
    const int16_t* next = samples_.data();
    snd_pcm_uframes_t left = samples_.size();
    while (left > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm_, next, left);
        if (written < 0) {
            written = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
        }
        if (written < 0) {
            failure_ = snd_strerror(static_cast<int>(written));
            return;
        }
        next += written;
        left -= static_cast<snd_pcm_uframes_t>(written);
    }
}

bool AlsaOutput::Finish(std::string& error)
{
    if (pcm_ != nullptr) {
        const int status = failure_.empty() ? snd_pcm_drain(pcm_) : 0;
        if (status < 0) {
            failure_ = snd_strerror(status);
        }
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
    error = failure_;
    return failure_.empty();
}

// ALSA playback through libasound's simple set-up: interleaved writes of one channel.
#include "tools/toolkit/AlsaOutput.h"

#include <alsa/asoundlib.h>

#include "tools/toolkit/SpeakerSamples.h"

namespace {

// libasound's own diagnostics would go to standard error beside ours; the status it returns is
// reported instead, once, in words.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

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
        error = snd_strerror(status);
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

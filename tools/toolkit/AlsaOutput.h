// Plays what the speaker plays on an ALSA device, as mono S16_LE at 16000 Hz, at the speaker's
// volume and silent while it is muted, as the robot's speaker sounds, for `play --device`.
#ifndef TOOLS_TOOLKIT_ALSAOUTPUT_H
#define TOOLS_TOOLKIT_ALSAOUTPUT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/SpeakerDevice.h"

typedef struct _snd_pcm snd_pcm_t;

// A playback device ALSA offers, from its device hints.
struct AlsaDevice {
    std::string name;         // what --device takes, as in "default" or "hw:CARD=PCH,DEV=0"
    std::string description;  // ALSA's words for it, its lines joined
};

// The devices ALSA's configuration and the sound cards offer for playback, in ALSA's order; empty
// with the reason in `error` when ALSA gives no hints.
std::vector<AlsaDevice> AlsaPlaybackDevices(std::string& error);

class AlsaOutput : public SoundRecorder {
public:
    AlsaOutput() = default;
    ~AlsaOutput() override;
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Opens the playback device `name` ("default", "hw:0", a name from the ALSA configuration)
    // with ALSA's own resampling allowed and `latency` microseconds of buffer. False with the
    // reason in `error`, in words for a user: what the failure means, then ALSA's own words.
    bool Open(const std::string& name, unsigned latency, std::string& error);

    // Writes the piece's samples at the speaker's level (SpeakerGain), blocking while the device's buffer is full; an
    // underrun (the speaker had nothing for a while) restarts the stream. The first failure is kept for Finish.
    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override;

    // Lets the device play what it holds, then closes it. False with the first failure's reason.
    bool Finish(std::string& error);

private:
    snd_pcm_t* pcm_ = nullptr;
    std::vector<int16_t> samples_;  // one piece's samples, reused
    std::string failure_;
};

#endif

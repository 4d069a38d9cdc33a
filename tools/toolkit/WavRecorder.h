// Records what the speaker plays: every piece, in the order played and with nothing between them,
// as one mono 16-bit 16000 Hz stream, saved as a WAV file at the end.
#ifndef TOOLS_TOOLKIT_WAVRECORDER_H
#define TOOLS_TOOLKIT_WAVRECORDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/toolkit/FileIO.h"
#include "host/core/SpeakerDevice.h"

class WavRecorder : public SoundRecorder {
public:
    // The samples are kept as played; the speaker's mute and volume do not change them.
    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override;

    const std::vector<int16_t>& Samples() const { return samples_; }
    double Seconds() const;

    // Writes the recording as a WAV file to `output`, which is open, and commits it; false with
    // the reason in `error`.
    bool Save(OutputFile& output, std::string& error) const;

private:
    std::vector<int16_t> samples_;
};

#endif

// The recording of `quavertell play --out`.
#include "WavRecorder.h"

#include "FileIO.h"
#include "SpeakerSamples.h"
#include "WavWriter.h"

void WavRecorder::Played(const SoundPiece& piece, bool, uint32_t)
{
    AppendSpeakerSamples(piece, samples_);
}

double WavRecorder::Seconds() const
{
    // The samples are mono, as Save() writes them, so their count divided by the rate is the
    // length in seconds; nothing played gives 0.
    return static_cast<double>(samples_.size()) / SPEAKER_STREAM_RATE;
}

bool WavRecorder::Save(const std::string& path, std::string& error) const
{
    return WriteFileAtomically(path, MakeWav16(SPEAKER_STREAM_RATE, 1, samples_), error);
}

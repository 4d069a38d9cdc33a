// The recording of `quavertell play --out`.
#include "tools/toolkit/WavRecorder.h"

#include "tools/toolkit/SpeakerSamples.h"
#include "tools/toolkit/WavWriter.h"

void WavRecorder::Played(const SoundPiece& piece, bool, uint32_t)
{
    AppendSpeakerSamples(piece, samples_);
}

double WavRecorder::Seconds() const
{
    return static_cast<double>(samples_.size()) / SPEAKER_STREAM_RATE;
}

bool WavRecorder::Save(OutputFile& output, std::string& error) const
{
    const std::vector<uint8_t> wav = MakeWav16(SPEAKER_STREAM_RATE, 1, samples_);
    fwrite(wav.data(), 1, wav.size(), output.Stream());
    return output.Commit(error);
}

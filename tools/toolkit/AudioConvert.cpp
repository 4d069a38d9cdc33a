// Audio conversion through libsndfile (decoding, from memory) and libsamplerate (resampling).
#include "tools/toolkit/AudioConvert.h"

#include <math.h>
#include <samplerate.h>
#include <sndfile.h>
#include <string.h>

#include <algorithm>

#include "platform/OPENR.h"
#include "tools/toolkit/MemorySoundFile.h"
#include "tools/toolkit/SoundFormatText.h"
#include "tools/toolkit/WavWriter.h"

namespace {

// The whole file as mono samples in [-1, 1], each frame the mean of its channels.
bool DecodeMono(const std::vector<uint8_t>& bytes, std::vector<float>& mono, SF_INFO& info, std::string& error)
{
    MemoryFile file = {&bytes, 0};
    SNDFILE* sound = OpenMemorySoundFile(file, &info);
    if (sound == nullptr) {
        error = std::string("libsndfile cannot read it: ") + sf_strerror(nullptr);
        return false;
    }
    const size_t frameBlock = 4096;
    std::vector<float> block(frameBlock * static_cast<size_t>(info.channels));
    mono.clear();
    sf_count_t frames;
    while ((frames = sf_readf_float(sound, block.data(), frameBlock)) > 0) {
        for (sf_count_t frame = 0; frame < frames; ++frame) {
            const float* samples = &block[static_cast<size_t>(frame * info.channels)];
            float sum = 0;
            for (int channel = 0; channel < info.channels; ++channel) {
                sum += samples[channel];
            }
            mono.push_back(sum / static_cast<float>(info.channels));
        }
    }
    sf_close(sound);
    return true;
}

bool Resample(const std::vector<float>& input, double ratio, std::vector<float>& output, std::string& error)
{
    output.assign(static_cast<size_t>(ceil(static_cast<double>(input.size()) * ratio)) + 1, 0.0f);
    if (input.empty()) {
        output.clear();
        return true;
    }
    SRC_DATA job = SRC_DATA();
    job.data_in = input.data();
    job.input_frames = static_cast<long>(input.size());
    job.data_out = output.data();
    job.output_frames = static_cast<long>(output.size());
    job.src_ratio = ratio;
    job.end_of_input = 1;
    const int status = src_simple(&job, SRC_SINC_BEST_QUALITY, 1);
    if (status != 0) {
        error = std::string("libsamplerate cannot resample it: ") + src_strerror(status);
        return false;
    }
    output.resize(static_cast<size_t>(job.output_frames_gen));
    return true;
}

// The speaker's format that a conversion target is.
const SpeakerFormat& TargetFormat(PlayableFormat format)
{
    return format == PLAYABLE_16000_HZ_16_BIT ? SPEAKER_FORMAT_16K_16BIT : SPEAKER_FORMAT_8K_8BIT;
}

std::vector<uint8_t> EncodeWav(const std::vector<float>& samples, PlayableFormat format)
{
    const uint32_t rate = TargetFormat(format).samplingRate;
    if (format == PLAYABLE_16000_HZ_16_BIT) {
        std::vector<int16_t> pcm(samples.size());
        src_float_to_short_array(samples.data(), pcm.data(), static_cast<int>(samples.size()));
        return MakeWav16(rate, 1, pcm);
    }
    std::vector<uint8_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const long level = std::min(127L, std::max(-128L, lrintf(samples[i] * 128.0f)));
        pcm[i] = static_cast<uint8_t>(level + 128);
    }
    return MakeWav8(rate, pcm);
}

}  // namespace

bool ConvertToPlayable(const std::vector<uint8_t>& file, PlayableFormat format, ConvertedSound& sound,
                       std::string& error)
{
    std::vector<float> mono;
    SF_INFO info;
    if (!DecodeMono(file, mono, info, error)) {
        return false;
    }
    const double targetRate = TargetFormat(format).samplingRate;
    std::vector<float> resampled;
    if (!Resample(mono, targetRate / info.samplerate, resampled, error)) {
        return false;
    }
    sound.wav = EncodeWav(resampled, format);
    SF_FORMAT_INFO encoding = SF_FORMAT_INFO();
    encoding.format = info.format & SF_FORMAT_SUBMASK;
    const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &encoding, sizeof(encoding)) == 0;
    sound.source = std::to_string(info.samplerate) + " Hz " + DescribeChannels(static_cast<uint16_t>(info.channels)) +
                   (named ? std::string(", ") + encoding.name : std::string());
    return true;
}

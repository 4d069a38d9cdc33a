// Audio conversion through libsndfile (decoding, from memory) and libsamplerate (resampling).
#include "tools/toolkit/AudioConvert.h"

#include <math.h>
#include <samplerate.h>
#include <sndfile.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tools/toolkit/MemorySoundFile.h"
#include "tools/toolkit/OdaWriter.h"
#include "tools/toolkit/SoundFormatText.h"
#include "tools/toolkit/StopSignals.h"
#include "tools/toolkit/WavWriter.h"

namespace {

const sf_count_t FRAME_BLOCK = 4096;    // frames decoded and resampled at a time
const int HEADER_READ_LIMIT_MS = 2000;  // a header that takes longer is taken for malformed

int Converter(ConvertQuality quality)
{
    switch (quality) {
        case CONVERT_BEST:
            return SRC_SINC_BEST_QUALITY;
        case CONVERT_FAST:
            return SRC_SINC_FASTEST;
        case CONVERT_MEDIUM:
            break;
    }
    return SRC_SINC_MEDIUM_QUALITY;
}

// Feeds `frames` mono samples, with `last` the end of the input, and appends what comes out to
// `output`: with `last`, everything the converter still holds.
bool Feed(SRC_STATE* converter, const float* input, long frames, bool last, double ratio, std::vector<float>& output,
          std::string& error)
{
    std::vector<float> block(static_cast<size_t>(ceil(static_cast<double>(FRAME_BLOCK) * ratio)) + 64);
    SRC_DATA job = SRC_DATA();
    job.src_ratio = ratio;
    job.end_of_input = last ? 1 : 0;
    job.data_in = input;
    job.input_frames = frames;
    do {
        job.data_out = block.data();
        job.output_frames = static_cast<long>(block.size());
        const int status = src_process(converter, &job);
        if (status != 0) {
            error = std::string("libsamplerate cannot resample it: ") + src_strerror(status);
            return false;
        }
        output.insert(output.end(), block.begin(), block.begin() + job.output_frames_gen);
        job.data_in += job.input_frames_used;
        job.input_frames -= job.input_frames_used;
    } while (job.input_frames > 0 || (last && job.output_frames_gen > 0));
    return true;
}

// The whole file as mono samples in [-1, 1] at `targetRate`, each frame the mean of its
// channels, decoded and resampled a block at a time.
bool DecodeResampled(SNDFILE* sound, const SF_INFO& info, double targetRate, const ConvertOptions& options,
                     std::vector<float>& output, std::string& error)
{
    const double ratio = targetRate / info.samplerate;
    int status = 0;
    SRC_STATE* converter = src_new(Converter(options.quality), 1, &status);
    if (converter == nullptr) {
        error = std::string("libsamplerate cannot resample it: ") + src_strerror(status);
        return false;
    }
    std::vector<float> block(static_cast<size_t>(FRAME_BLOCK) * static_cast<size_t>(info.channels));
    std::vector<float> mono(static_cast<size_t>(FRAME_BLOCK));
    output.reserve(static_cast<size_t>(ceil(static_cast<double>(std::max<sf_count_t>(info.frames, 0)) * ratio)) + 1);
    // Each block is read before the one before is fed, so that the last is fed as the end of
    // the input: a converter drained only after it has been fed everything gives some frames short.
    sf_count_t done = 0;
    sf_count_t frames = sf_readf_float(sound, block.data(), FRAME_BLOCK);
    bool fed = true;
    // A stop signal ends the conversion between blocks.
    while (fed && frames > 0 && StopSignal() == 0) {
        for (sf_count_t frame = 0; frame < frames; ++frame) {
            const float* samples = &block[static_cast<size_t>(frame * info.channels)];
            float sum = 0;
            for (int channel = 0; channel < info.channels; ++channel) {
                sum += samples[channel];
            }
            mono[static_cast<size_t>(frame)] = sum / static_cast<float>(info.channels);
        }
        const sf_count_t next = sf_readf_float(sound, block.data(), FRAME_BLOCK);
        fed = Feed(converter, mono.data(), static_cast<long>(frames), next <= 0, ratio, output, error);
        done += frames;
        frames = next;
        if (options.progress && info.frames > 0) {
            options.progress(std::min(1.0, static_cast<double>(done) / static_cast<double>(info.frames)));
        }
    }
    if (done == 0 && StopSignal() == 0) {
        fed = Feed(converter, nullptr, 0, true, ratio, output, error);
    }
    src_delete(converter);
    if (StopSignal() != 0) {
        error = std::string("stopped by ") + StopSignalName(StopSignal());
        return false;
    }
    return fed;
}

std::vector<uint8_t> EncodeWav(const std::vector<float>& samples, PlayableFormat format)
{
    const uint32_t rate = PlayableSpeakerFormat(format).samplingRate;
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

const SpeakerFormat& PlayableSpeakerFormat(PlayableFormat format)
{
    return format == PLAYABLE_16000_HZ_16_BIT ? SPEAKER_FORMAT_16K_16BIT : SPEAKER_FORMAT_8K_8BIT;
}

bool ParseConvertQuality(const std::string& word, ConvertQuality* quality)
{
    const std::pair<const char*, ConvertQuality> words[] = {
        {"best", CONVERT_BEST}, {"medium", CONVERT_MEDIUM}, {"fast", CONVERT_FAST}};
    for (const auto& known : words) {
        if (word == known.first) {
            *quality = known.second;
            return true;
        }
    }
    return false;
}

bool ConvertToPlayable(const std::vector<uint8_t>& file, const ConvertOptions& options, ConvertedSound& sound,
                       std::string& error)
{
    if (file.empty()) {
        error = "it is empty";
        return false;
    }
    if (!MemorySoundFileOpensSafely(file, HEADER_READ_LIMIT_MS, error)) return false;
    MemoryFile memory = {&file, 0};
    SF_INFO info;
    SNDFILE* decoder = OpenMemorySoundFile(memory, &info);
    if (decoder == nullptr) {
        error = std::string("libsndfile cannot read it: ") + sf_strerror(nullptr);
        return false;
    }
    const double targetRate = PlayableSpeakerFormat(options.format).samplingRate;
    std::vector<float> resampled;
    bool converted = false;
    // What the header claims is judged before anything is decoded: a claim may ask for any
    // memory and time.
    const double samples = ceil(static_cast<double>(info.frames) * targetRate / info.samplerate);
    const double bytes = samples * (PlayableSpeakerFormat(options.format).bitsPerSample / 8);
    if (!src_is_valid_ratio(targetRate / info.samplerate)) {
        error = "libsamplerate cannot resample " + std::to_string(info.samplerate) + " Hz to " +
                std::to_string(static_cast<int>(targetRate)) + " Hz: the ratio lies outside 1/256 to 256";
    } else if (WAV_CANONICAL_HEADER_SIZE + bytes > static_cast<double>(ODA_MAX_ARCHIVE_SIZE)) {
        char size[32];
        snprintf(size, sizeof(size), "%.0f", bytes);
        error = std::string("converted, its ") + size + " bytes of samples would not fit in an archive";
    } else {
        converted = DecodeResampled(decoder, info, targetRate, options, resampled, error);
    }
    sf_close(decoder);
    if (!converted) {
        return false;
    }
    sound.wav = EncodeWav(resampled, options.format);
    SF_FORMAT_INFO encoding = SF_FORMAT_INFO();
    encoding.format = info.format & SF_FORMAT_SUBMASK;
    const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &encoding, sizeof(encoding)) == 0;
    sound.source = std::to_string(info.samplerate) + " Hz " + DescribeChannels(static_cast<uint16_t>(info.channels)) +
                   (named ? std::string(", ") + encoding.name : std::string());
    return true;
}

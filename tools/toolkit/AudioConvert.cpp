// Audio conversion through libsndfile (decoding, from memory) and libsoxr (resampling).
#include "tools/toolkit/AudioConvert.h"

#include <math.h>
#include <sndfile.h>
#include <soxr.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tools/toolkit/LittleEndianStore.h"
#include "tools/toolkit/MemorySoundFile.h"
#include "tools/toolkit/OdaWriter.h"
#include "tools/toolkit/SoundFormatText.h"
#include "tools/toolkit/StopSignals.h"
#include "tools/toolkit/WavWriter.h"

namespace {

const sf_count_t FRAME_BLOCK = 4096;    // frames decoded and resampled at a time
const int HEADER_READ_LIMIT_MS = 2000;  // a header that takes longer is taken for malformed

const double RATIO_LIMIT = 256;  // rates further apart than this are taken for a mistake

// The recipe of libsoxr's that a --quality stands for.
unsigned long Recipe(ConvertQuality quality)
{
    switch (quality) {
        case CONVERT_BEST:
            return SOXR_VHQ;
        case CONVERT_FAST:
            return SOXR_LQ;
        case CONVERT_MEDIUM:
            break;
    }
    return SOXR_HQ;
}

// Quantises resampled samples to the target's form and hands them to the sink, never more than
// `limit` samples in all: the resampler's last output may run past the length the rates make.
class SampleWriter {
public:
    SampleWriter(PlayableFormat format, uint64_t roomBytes, const SampleSink& sink)
        : format_(format),
          bytesPerSample_(format == PLAYABLE_16000_HZ_16_BIT ? 2 : 1),
          roomBytes_(roomBytes),
          sink_(sink)
    {
    }

    bool Write(const float* samples, size_t count, std::string& error)
    {
        count = static_cast<size_t>(std::min<uint64_t>(count, limit_ - written_));
        if ((written_ + count) * bytesPerSample_ > roomBytes_) {
            error = "converted, its samples would not fit in the archive";
            return false;
        }
        bytes_.resize(count * bytesPerSample_);
        for (size_t i = 0; i < count; ++i) {
            if (format_ == PLAYABLE_16000_HZ_16_BIT) {
                const long level = std::min(32767L, std::max(-32768L, lrintf(samples[i] * 32768.0f)));
                PutLE16(&bytes_[2 * i], static_cast<uint16_t>(level));
            } else {
                const long level = std::min(127L, std::max(-128L, lrintf(samples[i] * 128.0f)));
                bytes_[i] = static_cast<uint8_t>(level + 128);
            }
        }
        written_ += count;
        return count == 0 || sink_(bytes_.data(), bytes_.size(), error);
    }

    // No more than `samples` in all from now on.
    void Limit(uint64_t samples) { limit_ = samples; }
    uint64_t Bytes() const { return written_ * bytesPerSample_; }

private:
    PlayableFormat format_;
    size_t bytesPerSample_;
    uint64_t roomBytes_;
    const SampleSink& sink_;
    uint64_t limit_ = UINT64_MAX;
    uint64_t written_ = 0;
    std::vector<uint8_t> bytes_;
};

// Feeds `frames` mono samples (none, with `input` null, for the end of the input: what the
// resampler still holds comes out then) and writes what comes out.
bool Feed(soxr_t resampler, const float* input, size_t frames, double ratio, std::vector<float>& block,
          SampleWriter& output, std::string& error)
{
    block.resize(static_cast<size_t>(ceil(static_cast<double>(std::max<size_t>(frames, FRAME_BLOCK)) * ratio)) + 64);
    for (;;) {
        size_t used = 0;
        size_t made = 0;
        const soxr_error_t failed = soxr_process(resampler, input, frames, &used, block.data(), block.size(), &made);
        if (failed != nullptr) {
            error = std::string("libsoxr cannot resample it: ") + failed;
            return false;
        }
        if (!output.Write(block.data(), made, error)) {
            return false;
        }
        if (input != nullptr) {
            input += used;
            frames -= used;
            if (frames == 0) return true;
        } else if (made == 0) {
            return true;  // drained
        }
    }
}

// The whole file as mono samples at `targetRate`, each frame the mean of its channels, decoded,
// resampled and written a block at a time.
bool DecodeResampled(SNDFILE* sound, const SF_INFO& info, double targetRate, const ConvertOptions& options,
                     SampleWriter& output, std::string& error)
{
    const double ratio = targetRate / info.samplerate;
    const soxr_quality_spec_t quality = soxr_quality_spec(Recipe(options.quality), 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failed = nullptr;
    soxr_t resampler = soxr_create(info.samplerate, targetRate, 1, &failed, &io, &quality, &runtime);
    if (resampler == nullptr || failed != nullptr) {
        error = std::string("libsoxr cannot resample it: ") + (failed != nullptr ? failed : "no resampler");
        if (resampler != nullptr) soxr_delete(resampler);
        return false;
    }
    std::vector<float> block(static_cast<size_t>(FRAME_BLOCK) * static_cast<size_t>(info.channels));
    std::vector<float> mono(static_cast<size_t>(FRAME_BLOCK));
    std::vector<float> resampled;
    sf_count_t done = 0;
    bool fed = true;
    // A stop signal ends the conversion between blocks.
    for (sf_count_t frames = sf_readf_float(sound, block.data(), FRAME_BLOCK); fed && frames > 0 && StopSignal() == 0;
         frames = sf_readf_float(sound, block.data(), FRAME_BLOCK)) {
        const float* samples = block.data();
        if (info.channels == 1) {
            fed = Feed(resampler, samples, static_cast<size_t>(frames), ratio, resampled, output, error);
        } else {
            const float scale = 1.0f / static_cast<float>(info.channels);
            for (sf_count_t frame = 0; frame < frames; ++frame, samples += info.channels) {
                float sum = 0;
                for (int channel = 0; channel < info.channels; ++channel) {
                    sum += samples[channel];
                }
                mono[static_cast<size_t>(frame)] = sum * scale;
            }
            fed = Feed(resampler, mono.data(), static_cast<size_t>(frames), ratio, resampled, output, error);
        }
        done += frames;
        if (options.progress && info.frames > 0) {
            options.progress(static_cast<double>(done) / info.samplerate,
                             static_cast<double>(info.frames) / info.samplerate);
        }
    }
    // The resampler gives the length the rates make: no more, however the end comes out.
    output.Limit(static_cast<uint64_t>(llround(static_cast<double>(done) * ratio)));
    if (fed && StopSignal() == 0) {
        fed = Feed(resampler, nullptr, 0, ratio, resampled, output, error);
    }
    soxr_delete(resampler);
    if (StopSignal() != 0) {
        error = std::string("stopped by ") + StopSignalName(StopSignal());
        return false;
    }
    return fed;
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

bool ConvertSamples(const std::vector<uint8_t>& file, const ConvertOptions& options, uint64_t roomBytes,
                    const SampleSink& sink, ConvertedSound& sound, std::string& error)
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
    SampleWriter output(options.format, roomBytes, sink);
    bool converted = false;
    // What the header claims is judged before anything is decoded: a claim may ask for any
    // memory and time.
    const double samples = ceil(static_cast<double>(info.frames) * targetRate / info.samplerate);
    const double bytes = samples * (PlayableSpeakerFormat(options.format).bitsPerSample / 8);
    const double ratio = targetRate / info.samplerate;
    if (ratio > RATIO_LIMIT || ratio < 1 / RATIO_LIMIT) {
        error = "cannot resample " + std::to_string(info.samplerate) + " Hz to " +
                std::to_string(static_cast<int>(targetRate)) + " Hz: the ratio lies outside 1/256 to 256";
    } else if (bytes > static_cast<double>(roomBytes)) {
        char size[32];
        snprintf(size, sizeof(size), "%.0f", bytes);
        error = std::string("converted, its ") + size + " bytes of samples would not fit in an archive";
    } else {
        converted = DecodeResampled(decoder, info, targetRate, options, output, error);
    }
    sf_close(decoder);
    if (!converted) {
        return false;
    }
    sound.dataBytes = output.Bytes();
    // "44100 Hz stereo FLAC, Signed 16 bit PCM": the container by the first word of libsndfile's
    // name for it, then the encoding.
    SF_FORMAT_INFO container = SF_FORMAT_INFO();
    container.format = info.format & SF_FORMAT_TYPEMASK;
    std::string kind;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &container, sizeof(container)) == 0 && container.name != nullptr) {
        kind = container.name;
        kind = " " + kind.substr(0, kind.find(" ("));
    }
    SF_FORMAT_INFO encoding = SF_FORMAT_INFO();
    encoding.format = info.format & SF_FORMAT_SUBMASK;
    const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &encoding, sizeof(encoding)) == 0;
    sound.source = std::to_string(info.samplerate) + " Hz " + DescribeChannels(static_cast<uint16_t>(info.channels)) +
                   kind + (named ? std::string(", ") + encoding.name : std::string());
    return true;
}

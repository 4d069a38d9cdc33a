// The recording of `quavertell play --out`, written through libsndfile piece by piece.
#include "tools/toolkit/WavRecorder.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "tools/toolkit/SpeakerSamples.h"

namespace {

const uint64_t BYTES_PER_FRAME = 2;  // mono 16-bit
// A RIFF file's sizes are 32-bit; its header takes some of them.
const uint64_t RIFF_DATA_MAX = UINT32_MAX - 64;
const size_t COPY_BLOCK = 1 << 16;
// Samples written in one go: 64 KiB, 32 pieces of the largest kind.
const size_t WRITE_BLOCK_FRAMES = (1 << 16) / BYTES_PER_FRAME;

}  // namespace

WavRecorder::~WavRecorder() { Close(); }

void WavRecorder::Close()
{
    if (sound_ != nullptr) {
        sf_close(sound_);
        sound_ = nullptr;
    }
    if (scratch_ != nullptr) {
        fclose(scratch_);
        scratch_ = nullptr;
    }
}

bool WavRecorder::Open(OutputFile& output, double seconds, std::string& error)
{
    Close();
    output_ = &output;
    frames_ = 0;
    failure_.clear();
    if (output.InPlace()) {
        scratch_ = OpenScratchFile(error);
        if (scratch_ == nullptr) {
            error = "cannot make the scratch file the recording is made in: " + error;
            return false;
        }
    }
    const bool large = seconds * SPEAKER_STREAM_RATE * BYTES_PER_FRAME > static_cast<double>(RIFF_DATA_MAX);
    SF_INFO info = SF_INFO();
    info.samplerate = SPEAKER_STREAM_RATE;
    info.channels = 1;
    info.format = (large ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    sound_ = sf_open_fd(fileno(scratch_ != nullptr ? scratch_ : output.Stream()), SFM_WRITE, &info, SF_FALSE);
    if (sound_ == nullptr) {
        error = sf_strerror(nullptr);
        Close();
        return false;
    }
    if (large) {
        sf_command(sound_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    dataLimit_ = large ? UINT64_MAX : RIFF_DATA_MAX;
    block_.clear();
    // Room for a block and one more piece of the most samples: 8-bit, each written twice.
    block_.reserve(WRITE_BLOCK_FRAMES + 2 * SPEAKER_PIECE_MAX);
    return true;
}

void WavRecorder::Played(const SoundPiece& piece, bool, uint32_t)
{
    if (sound_ == nullptr || !failure_.empty()) {
        return;
    }
    const size_t waiting = block_.size();
    AppendSpeakerSamples(piece, block_);
    const uint64_t taken = block_.size() - waiting;
    if ((frames_ + taken) * BYTES_PER_FRAME > dataLimit_) {
        block_.resize(waiting);
        failure_ = "the recording reached the 4 GiB a WAV file can describe";
        return;
    }
    frames_ += taken;
    if (block_.size() >= WRITE_BLOCK_FRAMES) {
        WriteBlock();
    }
}

bool WavRecorder::WriteBlock()
{
    const sf_count_t frames = static_cast<sf_count_t>(block_.size());
    const sf_count_t written = frames > 0 ? sf_write_short(sound_, block_.data(), frames) : 0;
    block_.clear();
    if (written != frames) {
        failure_ = sf_strerror(sound_);
        return false;
    }
    return true;
}

double WavRecorder::Seconds() const { return static_cast<double>(frames_) / SPEAKER_STREAM_RATE; }

bool WavRecorder::Finish(std::string& error)
{
    if (sound_ == nullptr) {
        error = failure_.empty() ? "the recording was not started" : failure_;
        return false;
    }
    if (failure_.empty()) {
        WriteBlock();
    }
    // Closing writes the sizes into the header.
    const int closed = sf_close(sound_);
    sound_ = nullptr;
    if (failure_.empty() && closed != 0) {
        failure_ = sf_error_number(closed);
    }
    if (failure_.empty() && scratch_ != nullptr) {
        std::vector<uint8_t> block(COPY_BLOCK);
        off_t at = 0;
        ssize_t got;
        while ((got = pread(fileno(scratch_), block.data(), block.size(), at)) != 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 ||
                fwrite(block.data(), 1, static_cast<size_t>(got), output_->Stream()) != static_cast<size_t>(got)) {
                failure_ = strerror(errno);
                break;
            }
            at += got;
        }
    }
    Close();
    if (!failure_.empty()) {
        error = failure_;
        return false;
    }
    return output_->Commit(error);
}

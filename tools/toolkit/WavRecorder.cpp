// The recording of `quavertell play --out`: the WAV header written first with room for its sizes,
// the samples as they come, and the header again with the sizes when the run ends.
#include "tools/toolkit/WavRecorder.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "tools/toolkit/LittleEndianStore.h"
#include "tools/toolkit/SpeakerSamples.h"
#include "tools/toolkit/WavWriter.h"

namespace {

const uint64_t BYTES_PER_FRAME = 2;  // mono 16-bit
const uint16_t RECORDING_BITS = 16;
const size_t COPY_BLOCK = 1 << 16;
// Samples written in one go: 64 KiB, 32 pieces of the largest kind.
const size_t WRITE_BLOCK_FRAMES = (1 << 16) / BYTES_PER_FRAME;

std::vector<uint8_t> RecordingHeader(uint64_t frames, bool roomForRf64)
{
    return WavHeader(SPEAKER_STREAM_RATE, 1, RECORDING_BITS, frames * BYTES_PER_FRAME, roomForRf64);
}

}  // namespace

WavRecorder::~WavRecorder() { Close(); }

void WavRecorder::Close()
{
    sound_ = nullptr;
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
    sound_ = scratch_ != nullptr ? scratch_ : output.Stream();
    const uint64_t plainMax = RiffDataMax(WAV_CANONICAL_HEADER_SIZE);
    roomForRf64_ = seconds * SPEAKER_STREAM_RATE * BYTES_PER_FRAME > static_cast<double>(plainMax);
    dataLimit_ = roomForRf64_ ? UINT64_MAX : plainMax;
    // The header of an empty recording stands until the sizes are known.
    const std::vector<uint8_t> header = RecordingHeader(0, roomForRf64_);
    if (fwrite(header.data(), 1, header.size(), sound_) != header.size()) {
        error = strerror(errno);
        Close();
        return false;
    }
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
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    for (int16_t& sample : block_) {
        uint8_t bytes[2];
        PutLE16(bytes, static_cast<uint16_t>(sample));
        memcpy(&sample, bytes, sizeof(bytes));
    }
#endif
    const size_t written = fwrite(block_.data(), sizeof(int16_t), block_.size(), sound_);
    const bool whole = written == block_.size();
    block_.clear();
    if (!whole) {
        failure_ = strerror(errno);
    }
    return whole;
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
    if (failure_.empty()) {
        const std::vector<uint8_t> header = RecordingHeader(frames_, roomForRf64_);
        if (fflush(sound_) != 0 || fseeko(sound_, 0, SEEK_SET) != 0 ||
            fwrite(header.data(), 1, header.size(), sound_) != header.size() || fflush(sound_) != 0) {
            failure_ = strerror(errno);
        }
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

// The recording of `quavertell play --out`: the WAV header written first with room for its sizes,
// the samples as they come, and the header again with the sizes when the run ends.
#include "tools/toolkit/WavRecorder.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/os/RegularFile.h"
#include "tools/toolkit/LittleEndianStore.h"
#include "tools/toolkit/SpeakerSamples.h"
#include "tools/toolkit/WavWriter.h"

namespace {

const uint64_t BYTES_PER_FRAME = 2;  // mono 16-bit
const uint16_t RECORDING_BITS = 16;
// Samples written in one go: 1 MiB, 512 pieces of the largest kind, about 33 s of sound. Fewer,
// larger writes cost the kernel less per byte.
const size_t WRITE_BLOCK_FRAMES = (1 << 20) / BYTES_PER_FRAME;
// The most disk space taken ahead for a recording (see Preallocate): 2 hours and 20 minutes of
// sound, so that a run whose length is only bounded loosely does not hold more while it runs.
const uint64_t PREALLOCATE_MAX = 1ull << 28;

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
    Preallocate(static_cast<double>(header.size()) + seconds * SPEAKER_STREAM_RATE * BYTES_PER_FRAME);
    // Room for a block and one more piece of the most samples; left unfilled, as only what the
    // pieces put there is written.
    if (block_ == nullptr) block_.reset(new int16_t[WRITE_BLOCK_FRAMES + SPEAKER_PIECE_SAMPLES_MAX]);
    waiting_ = 0;
    return true;
}

void WavRecorder::Played(const SoundPiece& piece, bool, uint32_t)
{
    if (sound_ == nullptr || !failure_.empty()) {
        return;
    }
    const long taken = SpeakerSampleCount(piece);
    if (taken <= 0) {
        return;
    }
    if ((frames_ + static_cast<uint64_t>(taken)) * BYTES_PER_FRAME > dataLimit_) {
        failure_ = "the recording reached the 4 GiB a WAV file can describe";
        return;
    }
    PutSpeakerSamples(piece, block_.get() + waiting_);
    waiting_ += static_cast<size_t>(taken);
    frames_ += static_cast<uint64_t>(taken);
    if (waiting_ >= WRITE_BLOCK_FRAMES) {
        WriteBlock();
    }
}

void WavRecorder::Preallocate(double bytes)
{
    // Blocks the file system reserves in one go up front cost it far less to fill than blocks it
    // finds as the writes come; the file is cut back to what was recorded when it is finished.
    // Only a regular file's blocks are reserved, and a file system that cannot is simply written.
    struct stat info;
    const int fd = fileno(sound_);
    // The bound may be unknown (infinite) for a script: the most is reserved then.
    if (!(bytes > 0)) bytes = 0;
    preallocated_ = bytes > 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    fallocate(fd, 0, 0, static_cast<off_t>(std::min(bytes, static_cast<double>(PREALLOCATE_MAX)))) == 0;
}

bool WavRecorder::WriteBlock()
{
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    for (size_t i = 0; i < waiting_; ++i) {
        uint8_t bytes[2];
        PutLE16(bytes, static_cast<uint16_t>(block_[i]));
        memcpy(&block_[i], bytes, sizeof(bytes));
    }
#endif
    // Straight to the descriptor: the stream would only copy a block this large into its buffer
    // and out again, in two writes.
    const bool whole = fflush(sound_) == 0 && WriteAll(fileno(sound_), reinterpret_cast<const uint8_t*>(block_.get()),
                                                       waiting_ * sizeof(int16_t));
    waiting_ = 0;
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
        if (preallocated_ &&
            ftruncate(fileno(sound_), static_cast<off_t>(header.size() + frames_ * BYTES_PER_FRAME)) != 0) {
            failure_ = strerror(errno);
        } else if (fflush(sound_) != 0 || fseeko(sound_, 0, SEEK_SET) != 0 ||
                   fwrite(header.data(), 1, header.size(), sound_) != header.size() || fflush(sound_) != 0) {
            failure_ = strerror(errno);
        }
    }
    if (failure_.empty() && scratch_ != nullptr) {
        CopyWholeFile(scratch_, output_->Stream(), failure_);
    }
    Close();
    if (!failure_.empty()) {
        error = failure_;
        return false;
    }
    return output_->Commit(error);
}

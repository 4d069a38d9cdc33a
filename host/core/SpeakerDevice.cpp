// The speaker model: request log, settings and the piece queue.
#include "host/core/SpeakerDevice.h"

#include <string.h>

#include <algorithm>

#include "host/core/ByteCopy.h"
#include "platform/OPENR.h"

const char* SpeakerLocatorFor(const char* robotDesign)
{
    return robotDesign && strcmp(robotDesign, ROBOT_DESIGN_ERS7) == 0 ? SPEAKER_LOCATOR_ERS7 : SPEAKER_LOCATOR_OTHER;
}

namespace {

const uintptr_t PIECE_ALIGNMENT = 64;  // a cache line

uint8_t* AlignedPlace(uint8_t* bytes)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(bytes);
    return bytes + ((PIECE_ALIGNMENT - address % PIECE_ALIGNMENT) % PIECE_ALIGNMENT);
}

uint32_t PieceSizeOf(uint32_t soundType)
{
    return soundType == SPEAKER_FORMAT_16K_16BIT.soundType ? SPEAKER_FORMAT_16K_16BIT.pieceSize
                                                           : SPEAKER_FORMAT_8K_8BIT.pieceSize;
}

// The pieces are copied in 32-byte blocks, unrolled over the piece's fixed length: about half the
// instructions of the C library's memcpy, which must first find the length's method. On x86-64
// the copy is built with 32-byte moves for processors that have them and with 16-byte ones for
// the rest, and the dynamic loader picks one; GCC only, as clang 14 builds no chooser for it.
// Not under ThreadSanitizer: the loader runs the chooser of a program before the sanitizer has
// started, and the sanitizer's calls in the instrumented chooser crash it there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PIECE_COPY_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define PIECE_COPY_VERSIONS
#endif

typedef uint8_t PieceBlock __attribute__((vector_size(32), aligned(1), may_alias));

template <uint32_t SIZE>
inline __attribute__((always_inline)) void CopyFixedPiece(uint8_t* __restrict destination,
                                                          const uint8_t* __restrict source)
{
    static_assert(SIZE % sizeof(PieceBlock) == 0, "a piece is a whole number of blocks");
#pragma GCC unroll 32
    for (uint32_t i = 0; i < SIZE; i += sizeof(PieceBlock)) {
        *reinterpret_cast<PieceBlock*>(destination + i) = *reinterpret_cast<const PieceBlock*>(source + i);
    }
}

}  // namespace

PIECE_COPY_VERSIONS void CopyPiece(uint8_t* destination, const uint8_t* source, uint32_t size)
{
    if (size == SPEAKER_FORMAT_16K_16BIT.pieceSize) {
        CopyFixedPiece<SPEAKER_FORMAT_16K_16BIT.pieceSize>(destination, source);
    } else if (size == SPEAKER_FORMAT_8K_8BIT.pieceSize) {
        CopyFixedPiece<SPEAKER_FORMAT_8K_8BIT.pieceSize>(destination, source);
    } else if (size > 0) {
        CopyBytes(destination, source, size);
    }
}

SpeakerDevice::SpeakerDevice()
    : pieces_(),
      first_(0),
      queued_(0),
      piecesQueued_(0),
      events_(nullptr),
      pieceSize_(PieceSizeOf(0)),
      freePlaces_(),
      pieceBytes_(SPEAKER_QUEUE_CAPACITY * SPEAKER_PIECE_MAX + PIECE_ALIGNMENT - 1),
      requestsNotRecorded_(0),
      muted_(false),
      volume_(0),
      soundType_(0)
{
    requests_.reserve(SPEAKER_REQUEST_LOG_MAX);
    uint8_t* place = AlignedPlace(pieceBytes_.data());
    for (uint8_t*& free : freePlaces_) {
        free = place;
        place += SPEAKER_PIECE_MAX;
    }
}

OStatus SpeakerDevice::Control(uint32_t request, const void* parameter, size_t parameterSize, void*, size_t)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(parameter);
    if (!bytes) parameterSize = 0;
    uint32_t value = 0;
    if (parameterSize == sizeof(value)) memcpy(&value, bytes, sizeof(value));
    const bool noParameter = parameterSize == 0;
    const bool oneWord = parameterSize == sizeof(value);
    OStatus status = oSUCCESS;
    // The sound type first: it is asked for every sound, the others once a run.
    if (request == SPEAKER_SET_SOUND_TYPE && oneWord) {
        soundType_ = value;
        pieceSize_ = PieceSizeOf(value);
    } else if (request == oprmreqSPEAKER_MUTE_ON && noParameter) {
        muted_ = true;
    } else if (request == oprmreqSPEAKER_MUTE_OFF && noParameter) {
        muted_ = false;
    } else if (request == oprmreqSPEAKER_SET_VOLUME && oneWord) {
        volume_ = value;
    } else {
        status = oPARAM_ERROR;
    }
    // A request past the log's end is only counted: made once a sound, it costs no copy then.
    if (requests_.size() < static_cast<size_t>(SPEAKER_REQUEST_LOG_MAX)) {
        Record(request, bytes, parameterSize, status);
    } else {
        ++requestsNotRecorded_;
    }
    return status;
}

void SpeakerDevice::Record(uint32_t request, const uint8_t* parameter, size_t parameterSize, OStatus status)
{
    SpeakerRequest recorded = {request, {}, parameterSize, status};
    if (parameter) memcpy(recorded.parameter, parameter, std::min(parameterSize, SPEAKER_PARAMETER_KEPT));
    requests_.push_back(recorded);
}

void SpeakerDevice::PublishPiece(SessionEventKind kind, const SoundPiece& piece)
{
    SessionEvent event = MakeEvent(kind);
    event.piece = PieceFacts{&piece, muted_, volume_};
    events_->Publish(event);
}

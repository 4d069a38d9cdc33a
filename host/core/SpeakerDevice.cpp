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

SpeakerDevice::SpeakerDevice()
    : requestsNotRecorded_(0),
      muted_(false),
      volume_(0),
      soundType_(0),
      pieces_(),
      pieceBytes_(SPEAKER_QUEUE_CAPACITY * SPEAKER_PIECE_MAX),
      first_(0),
      queued_(0),
      piecesQueued_(0),
      events_(nullptr)
{
    requests_.reserve(SPEAKER_REQUEST_LOG_MAX);
}

OStatus SpeakerDevice::Control(uint32_t request, const void* parameter, size_t parameterSize, void*, size_t)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(parameter);
    if (!bytes) parameterSize = 0;
    SpeakerRequest recorded = {request, {}, parameterSize, oSUCCESS};
    if (bytes) memcpy(recorded.parameter, bytes, std::min(parameterSize, SPEAKER_PARAMETER_KEPT));

    uint32_t value = 0;
    if (parameterSize == sizeof(value)) memcpy(&value, bytes, sizeof(value));
    bool noParameter = parameterSize == 0;
    bool oneWord = parameterSize == sizeof(value);
    if (request == oprmreqSPEAKER_MUTE_ON && noParameter) {
        muted_ = true;
    } else if (request == oprmreqSPEAKER_MUTE_OFF && noParameter) {
        muted_ = false;
    } else if (request == oprmreqSPEAKER_SET_VOLUME && oneWord) {
        volume_ = value;
    } else if (request == SPEAKER_SET_SOUND_TYPE && oneWord) {
        soundType_ = value;
    } else {
        recorded.status = oPARAM_ERROR;
    }
    if (requests_.size() < static_cast<size_t>(SPEAKER_REQUEST_LOG_MAX)) {
        requests_.push_back(recorded);
    } else {
        ++requestsNotRecorded_;
    }
    return recorded.status;
}

OStatus SpeakerDevice::QueuePiece(const SoundPiece& piece)
{
    if (piece.size > SPEAKER_PIECE_MAX || (!piece.data && piece.size > 0)) return oPARAM_ERROR;
    if (queued_ == SPEAKER_QUEUE_CAPACITY) return oNO_MEMORY;
    // The ring steps by a compare, not a division, on the way of every piece.
    int place = first_ + queued_;
    if (place >= SPEAKER_QUEUE_CAPACITY) place -= SPEAKER_QUEUE_CAPACITY;
    uint8_t* bytes = &pieceBytes_[static_cast<size_t>(place) * SPEAKER_PIECE_MAX];
    if (piece.size > 0) CopyBytes(bytes, piece.data, piece.size);
    SoundPiece& queued = pieces_[place];
    queued = piece;
    queued.data = bytes;
    queued.sequence = piecesQueued_++;
    ++queued_;
    if (events_ != nullptr && events_->Listening()) {
        SessionEvent event = MakeEvent(EVENT_PIECE_QUEUED);
        event.piece = PieceFacts{&queued, muted_, volume_};
        events_->Publish(event);
    }
    return oSUCCESS;
}

bool SpeakerDevice::PlayPiece()
{
    if (queued_ == 0) return false;
    const SoundPiece& piece = pieces_[first_];
    if (++first_ == SPEAKER_QUEUE_CAPACITY) first_ = 0;
    --queued_;
    if (events_ != nullptr && events_->Listening()) {
        SessionEvent event = MakeEvent(EVENT_PIECE_PLAYED);
        event.piece = PieceFacts{&piece, muted_, volume_};
        events_->Publish(event);
    }
    return true;
}

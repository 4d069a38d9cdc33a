// The modelled speaker primitive: it records its control requests, keeps the speaker's
// settings, and holds a small queue of sound pieces that a driver hands it and plays out.
#ifndef HOST_CORE_SPEAKERDEVICE_H
#define HOST_CORE_SPEAKERDEVICE_H

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "host/core/PrimitiveRegistry.h"
#include "host/core/SessionEvents.h"
#include "platform/OPENR.h"

// Where the speaker is registered for a robot design (the locators of OPENR.h).
const char* SpeakerLocatorFor(const char* robotDesign);

const int SPEAKER_QUEUE_CAPACITY = 16;    // pieces the device holds
const uint32_t SPEAKER_PIECE_MAX = 4096;  // bytes of one piece
static_assert((SPEAKER_QUEUE_CAPACITY & (SPEAKER_QUEUE_CAPACITY - 1)) == 0, "the queue's ring steps by a mask");

const int SPEAKER_REQUEST_LOG_MAX = 4096;  // requests the speaker records; later ones are counted
const size_t SPEAKER_PARAMETER_KEPT = 8;   // bytes of a request's parameter recorded

// One control request as the speaker received it.
struct SpeakerRequest {
    uint32_t request;
    uint8_t parameter[SPEAKER_PARAMETER_KEPT];  // the parameter's first bytes
    size_t parameterSize;                       // bytes of the whole parameter
    OStatus status;                             // what the speaker answered

    // The recorded bytes: all of the parameter, or its first SPEAKER_PARAMETER_KEPT.
    std::vector<uint8_t> Parameter() const
    {
        return std::vector<uint8_t>(parameter, parameter + std::min(parameterSize, SPEAKER_PARAMETER_KEPT));
    }
};

// Copies `size` bytes of a piece, at most SPEAKER_PIECE_MAX, to a place on a cache line; the two
// sizes of the speaker's pieces in fixed blocks, any other through CopyBytes.
void CopyPiece(uint8_t* destination, const uint8_t* source, uint32_t size);

// A piece of sound: its format and bytes. `data` is valid only during the call it is passed to.
struct SoundPiece {
    uint16_t format;  // WAV format tag
    uint16_t channels;
    uint16_t samplingRate;  // Hz
    uint16_t bitsPerSample;
    const uint8_t* data;
    uint32_t size;          // bytes
    int32_t handoffWord;    // header word 0x24 of the record the piece came from
    MemoryRegionID region;  // the shared-memory region of that record: which buffer it was
    uint64_t sequence;      // set by QueuePiece: pieces queued before this one
    int64_t command;        // the play command whose sound it is, as the driver knows it; -1 none
};

// A subscriber told only of each piece as the speaker plays it, with the speaker's settings at
// that moment: what a recording or a sound card needs.
class SoundRecorder : public SessionSubscriber {
public:
    virtual void Played(const SoundPiece& piece, bool muted, uint32_t volume) = 0;
    void Published(const SessionEvent& event) override
    {
        if (event.kind == EVENT_PIECE_PLAYED) Played(*event.piece.piece, event.piece.muted, event.piece.volume);
    }
};

class SpeakerDevice : public PrimitiveDevice {
public:
    SpeakerDevice();
    // Its queue keeps places in its own buffer: a copy would play from the original's.
    SpeakerDevice(const SpeakerDevice&) = delete;
    SpeakerDevice& operator=(const SpeakerDevice&) = delete;

    // Mute on and off take no parameter, volume and sound type exactly 4 bytes (a 32-bit
    // number); anything else is recorded and refused with oPARAM_ERROR.
    OStatus Control(uint32_t request, const void* parameter, size_t parameterSize, void* result,
                    size_t resultSize) override;

    // The first SPEAKER_REQUEST_LOG_MAX requests, in order; the log is reserved up front, so a
    // request allocates nothing.
    const std::vector<SpeakerRequest>& Requests() const { return requests_; }
    uint64_t RequestsNotRecorded() const { return requestsNotRecorded_; }  // those after the log filled
    bool IsMuted() const { return muted_; }                                // initially false
    uint32_t Volume() const { return volume_; }                            // initially 0
    uint32_t SoundType() const { return soundType_; }                      // initially 0
    // Bytes of one piece of the sound type: every type but the 16-bit one takes the pieces of
    // 8000 Hz 8-bit sound.
    uint32_t PieceSize() const { return pieceSize_; }

    // Copies a piece into the queue; oNO_MEMORY when it is full, oPARAM_ERROR for a piece over
    // SPEAKER_PIECE_MAX bytes.
    OStatus QueuePiece(const SoundPiece& piece);
    // The same for a piece its caller has found to fit: the queue is not full and the piece has
    // PieceSize() bytes at most, at `data`. A driver checks that much of every record anyway.
    void QueueFittingPiece(const SoundPiece& piece);
    int QueuedPieces() const { return queued_; }
    bool IsFull() const { return queued_ == SPEAKER_QUEUE_CAPACITY; }
    uint64_t PiecesQueuedEver() const { return piecesQueued_; }  // since construction
    // Plays the oldest queued piece, if any; false when the queue is empty.
    bool PlayPiece();
    // Where the device publishes each piece it queues and plays (not owned; null: nowhere).
    void PublishTo(SessionEvents* events) { events_ = events; }

private:
    // Adds a request to the log, which has room.
    void Record(uint32_t request, const uint8_t* parameter, size_t parameterSize, OStatus status);
    // Tells the subscribers of the session's events of a piece queued or played.
    void PublishPiece(SessionEventKind kind, const SoundPiece& piece);

    // What every piece touches first, the ring's places at the object's start, so that a place's
    // fields are found from one base. A place takes 64 bytes, so that it is found with a shift.
    struct QueuedPiece {
        SoundPiece piece;
        uint8_t unused[64 - sizeof(SoundPiece)];
    };
    QueuedPiece pieces_[SPEAKER_QUEUE_CAPACITY];  // a ring from first_; data point into pieceBytes_
    int first_;
    int queued_;
    uint64_t piecesQueued_;
    SessionEvents* events_;
    uint32_t pieceSize_;  // follows soundType_
    // The places that no queued piece uses, from queued_ on, the one played last first: a piece is
    // copied to where the last one played from, still in the cache. Taken in turn, the sixteen
    // places, a page apart, would fall on the same sets of the first-level cache, more of them than
    // it has ways, and every line of every piece would miss.
    uint8_t* freePlaces_[SPEAKER_QUEUE_CAPACITY];
    // SPEAKER_PIECE_MAX bytes per place, each on a cache line, so that no block of a piece's copy
    // straddles two lines.
    std::vector<uint8_t> pieceBytes_;

    std::vector<SpeakerRequest> requests_;
    uint64_t requestsNotRecorded_;
    bool muted_;
    uint32_t volume_;
    uint32_t soundType_;
};

// On the way of every piece: the copy is the one call, made after the piece's facts are stored so
// that none is kept across it; the events' stream is out of the way.
inline OStatus SpeakerDevice::QueuePiece(const SoundPiece& piece)
{
    if (piece.size > SPEAKER_PIECE_MAX || (piece.size > 0 && !piece.data)) return oPARAM_ERROR;
    if (IsFull()) return oNO_MEMORY;
    QueueFittingPiece(piece);
    return oSUCCESS;
}

inline void SpeakerDevice::QueueFittingPiece(const SoundPiece& piece)
{
    uint8_t* bytes = freePlaces_[queued_];
    SoundPiece& queued = pieces_[(first_ + queued_) & (SPEAKER_QUEUE_CAPACITY - 1)].piece;
    // Field by field: assigned whole, the piece was built on the stack first.
    queued.format = piece.format;
    queued.channels = piece.channels;
    queued.samplingRate = piece.samplingRate;
    queued.bitsPerSample = piece.bitsPerSample;
    queued.data = bytes;
    queued.size = piece.size;
    queued.handoffWord = piece.handoffWord;
    queued.region = piece.region;
    queued.sequence = piecesQueued_++;
    queued.command = piece.command;
    ++queued_;
    CopyPiece(bytes, piece.data, piece.size);
    if (events_ != nullptr && events_->Listening(EVENT_PIECE_QUEUED)) PublishPiece(EVENT_PIECE_QUEUED, queued);
}

inline bool SpeakerDevice::PlayPiece()
{
    if (queued_ == 0) return false;
    const SoundPiece& piece = pieces_[first_].piece;
    first_ = (first_ + 1) & (SPEAKER_QUEUE_CAPACITY - 1);
    --queued_;
    // Its place is free for the next piece queued, which no subscriber queues while it is told of
    // this one; made free first, so that the common way keeps nothing for the publishing.
    freePlaces_[queued_] = const_cast<uint8_t*>(piece.data);
    if (events_ != nullptr && events_->Listening(EVENT_PIECE_PLAYED)) PublishPiece(EVENT_PIECE_PLAYED, piece);
    return true;
}

#endif

// The agent's playback engine: streams one sound to the speaker, one 32 ms piece per buffer.
#include "agent/Quavertell.h"
#include "platform/OPENR.h"
#include "platform/SystemLog.h"

static_assert(SOUND_BUFFER_SIZE >= SPEAKER_FORMAT_8K_8BIT.pieceSize &&
                  SOUND_BUFFER_SIZE >= SPEAKER_FORMAT_16K_16BIT.pieceSize,
              "a sound buffer holds a piece of either format");

// The speaker's sound type for a sound's format; every format the speaker does not list is
// SPEAKER_SOUND_TYPE_OTHER.
static uint32_t SoundTypeOf(const OSoundInfo& info)
{
    for (const SpeakerFormat& format : SPEAKER_FORMATS) {
        if (info.samplingRate == format.samplingRate && info.bitsPerSample == format.bitsPerSample) {
            return format.soundType;
        }
    }
    return SPEAKER_SOUND_TYPE_OTHER;
}

static OSoundVectorData* RecordOf(RCRegion* buffer) { return reinterpret_cast<OSoundVectorData*>(buffer->Base()); }

int32_t Quavertell::Play(int32_t index, int32_t bufferTag, const void* data, uint32_t size)
{
    soundIndex = index;
    firstPieceWaiting = false;

    // A refused sound leaves nothing to copy, so the first fill below tells. A speaker that
    // refused the sound type would take the pieces at another size and refuse each one, so the
    // sound is not streamed at all.
    wavSound.Load(data, size);
    const uint32_t soundType = SoundTypeOf(wavSound.Info());
    const OStatus typeSet = ControlSpeaker(SPEAKER_SET_SOUND_TYPE, &soundType, "Quavertell::Play()",
                                           "OPENR::ControlPrimitive(SPEAKER_SET_SOUND_TYPE) FAILED");
    if (typeSet != oSUCCESS) return InvalidWav();

    // With no free buffer the first piece cannot be made either.
    RCRegion* first = FindFreeBuffer();
    if (first != nullptr) RecordOf(first)->handoffWord = bufferTag;
    if (first == nullptr || FillBuffer(first) != WAV_OK) return InvalidWav();
    OSubject* speaker = subject[SUBJECT_SPEAKER];
    speaker->SetData(first);

    // A speaker that has retracted its ready (or none at all) takes nothing: the sound starts
    // from its first piece at the speaker's next assert instead of losing what was made now.
    if (first->NumberOfReference() == 1) {
        wavSound.Rewind();
        firstPieceWaiting = true;
        waitingTag = bufferTag;
        return 0;
    }
    // The first buffer is now held by the speaker's queue, so this finds another one. A sound
    // of one piece sends only the first.
    RCRegion* second = FindFreeBuffer();
    if (second != nullptr && FillBuffer(second) == WAV_OK) speaker->SetData(second);
    speaker->FlushToObservers();
    return 0;
}

int32_t Quavertell::InvalidWav()
{
    SystemLog(SYSTEMLOG_ERROR, "Quavertell::Play() : INVALID WAV");
    return STATUS_INVALID_WAV;
}

void Quavertell::HandleSpeakerReady(const OReadyEvent& event)
{
    // Only an assert asks for a piece: after a deassert the speaker's queue takes nothing, so a
    // piece made now would be lost. The sound goes on where it was at the next assert.
    if (state != AGENT_PLAYING || !event.IsAssert()) return;

    // With every buffer still at the speaker, wait for the ready event that hands one back:
    // the sound is over only when a fill finds nothing left.
    RCRegion* buffer = FindFreeBuffer();
    if (buffer == nullptr) return;

    // The free buffer found now need not be the one Play tagged.
    if (firstPieceWaiting) RecordOf(buffer)->handoffWord = waitingTag;
    if (FillBuffer(buffer) == WAV_OK) {
        subject[SUBJECT_SPEAKER]->SetData(buffer);
        subject[SUBJECT_SPEAKER]->FlushToObservers();
        firstPieceWaiting = false;
        return;
    }
    ReportResult(AGENT_ID_SOUND, soundIndex, STATUS_COMPLETED);
    state = AGENT_READY;
}

WavStatus Quavertell::FillBuffer(RCRegion* buffer) { return wavSound.CopyUnit(RecordOf(buffer)); }

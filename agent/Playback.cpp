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

// Inline: it is on the way of every sound.
__attribute__((always_inline)) inline bool Quavertell::SetSoundType(uint32_t soundType)
{
    // The one request made for every sound goes to the platform without ControlSpeaker's frame;
    // its failure is logged the same way.
    const OStatus status =
        OPENR::ControlPrimitive(speakerID, SPEAKER_SET_SOUND_TYPE, &soundType, sizeof(soundType), nullptr, 0);
    if (__builtin_expect(status == oSUCCESS, 1)) {
        acceptedSoundType = soundType;
        return true;
    }
    LogFailure("Quavertell::Play()", "OPENR::ControlPrimitive(SPEAKER_SET_SOUND_TYPE) FAILED", status);
    // A failed request leaves the speaker at the type it last accepted, which plays this sound
    // right when it is the one the sound needs.
    return acceptedSoundType == soundType;
}

int32_t Quavertell::Play(int32_t index, int32_t bufferTag, const void* data, uint32_t size)
{
    soundIndex = index;
    firstPieceWaiting = false;

    // The archive stays mapped read-only from init until the agent is destroyed, so a sound
    // loaded from the same bytes before would be loaded the same again: it only starts over. A
    // refused sound leaves nothing to copy, so the first fill below tells.
    if (wavSound.IsLoadedFrom(data, size)) {
        wavSound.Rewind();
    } else {
        wavSound.Load(data, size);
    }
    if (!SetSoundType(SoundTypeOf(wavSound.Info()))) return InvalidWav();

    // With no free buffer the first piece cannot be made either.
    RCRegion* first = FindFreeBuffer();
    if (first != nullptr) RecordOf(first)->handoffWord = bufferTag;
    if (first == nullptr || FillBuffer(first) != WAV_OK) return InvalidWav();

    // A speaker that is not waiting for a piece would lose it (its queue drops what comes
    // after a deassert) or get it late: the sound starts from its first piece at the
    // speaker's next assert instead. The same when no observer took the buffer.
    OSubject* speaker = subject[SUBJECT_SPEAKER];
    if (speakerWaiting) speaker->SetData(first);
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
    FlushToSpeaker();
    return 0;
}

int32_t Quavertell::InvalidWav()
{
    SystemLog(SYSTEMLOG_ERROR, "Quavertell::Play() : INVALID WAV");
    return STATUS_INVALID_WAV;
}

void Quavertell::CompleteSound()
{
    ReportResult(AGENT_ID_SOUND, soundIndex, STATUS_COMPLETED);
    state = AGENT_READY;
}

// The agent's playback engine: streams one sound to the speaker, one 32 ms piece per buffer.
#include "platform/OPENR.h"
#include "agent/Quavertell.h"
#include "platform/SystemLog.h"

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

static OSoundVectorData* RecordOf(RCRegion* buffer)
{
    return reinterpret_cast<OSoundVectorData*>(buffer->Base());
}

int32_t Quavertell::Play(int32_t index, int32_t bufferTag, const void* data, uint32_t size)
{
    soundIndex = index;

    // A refused sound leaves nothing to copy, so the first fill below tells.
    wavSound.Load(data, size);
    const uint32_t soundType = SoundTypeOf(wavSound.Info());
    ControlSpeaker(SPEAKER_SET_SOUND_TYPE, &soundType, "Quavertell::Play()",
                   "OPENR::ControlPrimitive(SPEAKER_SET_SOUND_TYPE) FAILED");

    // With no free buffer the first piece cannot be made either.
    RCRegion* first = FindFreeBuffer();
    if (first != nullptr) RecordOf(first)->handoffWord = bufferTag;
    if (first == nullptr || FillBuffer(first) != WAV_OK) {
        SystemLog(SYSTEMLOG_ERROR, "Quavertell::Play() : INVALID WAV");
        return STATUS_INVALID_WAV;
    }
    OSubject* speaker = subject[SUBJECT_SPEAKER];
    speaker->SetData(first);

    // The first buffer is now held by the speaker's queue, so this finds another one. A sound
    // of one piece sends only the first.
    RCRegion* second = FindFreeBuffer();
    if (second != nullptr && FillBuffer(second) == WAV_OK) speaker->SetData(second);
    speaker->FlushToObservers();
    return 0;
}

void Quavertell::HandleSpeakerReady(const OReadyEvent&)
{
    if (state != AGENT_PLAYING) return;

    // With every buffer still at the speaker, wait for the ready event that hands one back:
    // the sound is over only when a fill finds nothing left.
    RCRegion* buffer = FindFreeBuffer();
    if (buffer == nullptr) return;

    if (FillBuffer(buffer) == WAV_OK) {
        subject[SUBJECT_SPEAKER]->SetData(buffer);
        subject[SUBJECT_SPEAKER]->FlushToObservers();
        return;
    }
    ReportResult(AGENT_ID_SOUND, soundIndex, STATUS_COMPLETED);
    state = AGENT_READY;
}

WavStatus Quavertell::FillBuffer(RCRegion* buffer)
{
    return wavSound.CopyUnit(RecordOf(buffer));
}

// The sound agent object: plays the sounds that a controller's commands name on the robot's
// speaker, and answers each command with a result record.
#ifndef AGENT_QUAVERTELL_H
#define AGENT_QUAVERTELL_H

#include <stdint.h>

#include "agent/SoundBuffer.h"
#include "agent/TivenAgentRecords.h"
#include "platform/OEvents.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OSoundVectorData.h"
#include "platform/OSubject.h"
#include "platform/OTypes.h"
#include "platform/ObjectDeclaration.h"
#include "platform/RCRegion.h"
#include "sounddata/SoundArchive.h"
#include "sounddata/WavSound.h"

enum AgentState : int32_t {
    AGENT_STOPPED = 0,  // before start and after stop: commands are dropped
    AGENT_READY = 1,    // waiting for a command
    AGENT_PLAYING = 2,  // a sound streams to the speaker
};

// What the agent takes the speaker's sound type to be before the speaker accepted one: no type
// the agent asks for.
const uint32_t SOUND_TYPE_NONE = UINT32_MAX;

// The agent's endpoints, by index.
const int SUBJECT_SPEAKER = 0;  // sends sound buffers to the speaker
const int SUBJECT_RESULT = 1;   // sends result records to the controller
const int NUM_SUBJECTS = 2;
const int OBSERVER_COMMAND = 0;  // receives command records from the controller
const int NUM_OBSERVERS = 1;

// The selectors that the endpoints announce: control of subjects 0 and 1, ready of subjects 0
// and 1, connect of observer 0, notify of observer 0. Each kind starts at its ENDPOINT_ position.
inline constexpr int32_t ENDPOINT_SELECTORS[] = {4, 5, 6, 7, 8, 9};
const int ENDPOINT_CONTROL = 0;
const int ENDPOINT_READY = NUM_SUBJECTS;
const int ENDPOINT_CONNECT = 2 * NUM_SUBJECTS;
const int ENDPOINT_NOTIFY = 2 * NUM_SUBJECTS + NUM_OBSERVERS;

// The service names of subject 0, subject 1 and observer 0, in that order.
inline constexpr const char* ENDPOINT_SERVICE_NAMES[] = {
    AGENT_SERVICE_SPEAKER,
    AGENT_SERVICE_RESULT,
    AGENT_SERVICE_COMMAND,
};

// The three services as OnInit registers them: each name with the control entry of its subject
// or the connect entry of its observer.
inline constexpr ObjectService QUAVERTELL_SERVICES[] = {
    {ENDPOINT_SERVICE_NAMES[SUBJECT_SPEAKER], ENDPOINT_SELECTORS[ENDPOINT_CONTROL + SUBJECT_SPEAKER]},
    {ENDPOINT_SERVICE_NAMES[SUBJECT_RESULT], ENDPOINT_SELECTORS[ENDPOINT_CONTROL + SUBJECT_RESULT]},
    {ENDPOINT_SERVICE_NAMES[NUM_SUBJECTS + OBSERVER_COMMAND], ENDPOINT_SELECTORS[ENDPOINT_CONNECT + OBSERVER_COMMAND]},
};

class Quavertell;
template <Quavertell& Self()>
class QuavertellEntries;

class Quavertell : public OObject {
public:
    Quavertell();
    // Releases what init made: the endpoints (with every record they still hold) and the
    // agent's own reference to each sound buffer. The platform takes back the buffers' shared
    // memory when the object leaves it.
    ~Quavertell() override;
    Quavertell(const Quavertell&) = delete;
    Quavertell& operator=(const Quavertell&) = delete;

    // Lifecycle; each ignores the event's contents and returns oSUCCESS.
    OStatus OnInit(const OSystemEvent& event) override;
    OStatus OnStart(const OSystemEvent& event) override;
    OStatus OnStop(const OSystemEvent& event) override;
    OStatus OnDestroy(const OSystemEvent& event) override;

    // Judges the command in the event's first record, plays or refuses it, and re-asserts ready.
    void HandleCommand(const ONotifyEvent& event);
    // After a ready event of the speaker (an assert or not), sends the next piece of the playing
    // sound, or reports its end. Inline: the speaker's entry runs it for every piece.
    void HandleSpeakerReady(bool asserted);

    // The buffer of the lowest-numbered slot that no receiver holds, or null. Inline: it is
    // asked for on the way of every piece.
    RCRegion* FindFreeBuffer()
    {
        // A count of 1 is the agent's own reference: no receiver holds the buffer. Init fills
        // the slots in order, so the first empty one ends the search.
        for (RCRegion* buffer : soundBuffer) {
            if (buffer == nullptr) break;
            if (buffer->NumberOfReference() == 1) return buffer;
        }
        return nullptr;
    }

    AgentState State() const { return state; }
    RCRegion* SoundBuffer(int slot) const { return soundBuffer[slot]; }

private:
    template <Quavertell& Self()>
    friend class QuavertellEntries;

    // Set-up at init, in this order.
    void OpenSpeaker();
    void NewSoundVectorData();
    void LoadODA();
    void SetPowerAndVolume();

    // Plays the command's sound in AGENT_READY, or answers why not.
    void StartCommand(const TivenAgentCommand& command);
    // Starts the sound at `data` (`size` bytes, the archive entry); 0, or STATUS_INVALID_WAV
    // when the speaker cannot be set to its sound type or its first piece cannot be made.
    int32_t Play(int32_t index, int32_t bufferTag, const void* data, uint32_t size);
    // Asks the speaker for the sound type; true when the speaker has it afterwards (it accepted
    // this request, or the last one it accepted was for the same type).
    bool SetSoundType(uint32_t soundType);
    // Sends what was given to the Speaker subject; this answers the speaker's assert.
    void FlushToSpeaker()
    {
        subject[SUBJECT_SPEAKER]->FlushToObservers();
        speakerWaiting = false;  // the flush answered the speaker's assert
    }
    // Reports the playing sound as completed and makes the agent ready.
    void CompleteSound();
    // Logs the invalid sound and gives the status that answers it.
    static int32_t InvalidWav();
    // The sound vector record a buffer holds.
    static OSoundVectorData* RecordOf(RCRegion* buffer) { return reinterpret_cast<OSoundVectorData*>(buffer->Base()); }
    // Writes the next piece of the sound into the buffer; WAV_OK when one was written.
    WavStatus FillBuffer(RCRegion* buffer) { return wavSound.CopyUnit(RecordOf(buffer)); }

    // Sends one result record to the controller.
    void ReportResult(int32_t agentID, int32_t index, int32_t status);

    // Sends a request to the speaker with no parameter or one 32-bit word; logs a failure
    // under `location` and `message`, and returns the platform's status.
    OStatus ControlSpeaker(uint32_t request, const uint32_t* parameter, const char* location, const char* message);
    // The one log line of a failed platform call.
    static void LogFailure(const char* location, const char* message, OStatus status);

    OSubject* subject[NUM_SUBJECTS];
    OObserver* observer[NUM_OBSERVERS];
    AgentState state;
    OPrimitiveID speakerID;
    MemoryRegionID archiveMemID;
    SoundArchive soundArchive;
    int32_t soundIndex;
    WavSound wavSound;
    RCRegion* soundBuffer[SOUND_BUFFER_COUNT];
    // The command's bufferTag while the sound's first piece waits for the speaker's assert (no
    // speaker was waiting when Play made it), so that the piece still goes out tagged.
    bool firstPieceWaiting;
    int32_t waitingTag;
    // Whether the speaker's last ready event was an assert that no piece has answered yet: only
    // then does a piece sent now reach it at once.
    bool speakerWaiting;
    // The sound type the speaker last accepted, SOUND_TYPE_NONE before the first.
    uint32_t acceptedSoundType;
};

inline void Quavertell::HandleSpeakerReady(bool asserted)
{
    // Followed in every state, so that a command knows whether the speaker is waiting.
    speakerWaiting = asserted;
    if (state != AGENT_PLAYING) return;

    // A sound sent whole is answered at the first ready event of either kind, whatever buffers
    // the speaker still holds.
    if (wavSound.BytesLeft() == 0) {
        CompleteSound();
        return;
    }
    // After a deassert the speaker's queue takes nothing: the sound goes on at the next assert.
    if (!speakerWaiting) return;

    // With every buffer still at the speaker, wait for the ready event that hands one back.
    RCRegion* buffer = FindFreeBuffer();
    if (buffer == nullptr) return;

    // The free buffer found now need not be the one Play tagged.
    if (firstPieceWaiting) RecordOf(buffer)->handoffWord = waitingTag;
    // A piece that cannot be made ends the sound.
    if (FillBuffer(buffer) != WAV_OK) {
        CompleteSound();
        return;
    }
    subject[SUBJECT_SPEAKER]->SetData(buffer);
    FlushToSpeaker();
    firstPieceWaiting = false;
}

#endif

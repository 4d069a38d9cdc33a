// The agent object's construction, lifecycle and sound archive mapping.
#include "agent/Quavertell.h"

#include "platform/OPENR.h"
#include "platform/SystemLog.h"

Quavertell::Quavertell()
    : OObject(),
      subject(),
      observer(),
      state(AGENT_STOPPED),
      speakerID(oINVALID_PRIMITIVE_ID),
      archiveMemID(-1),
      soundArchive(),
      soundIndex(-1),
      wavSound(),
      soundBuffer(),
      firstPieceWaiting(false),
      waitingTag(0),
      speakerWaiting(false),
      acceptedSoundType(SOUND_TYPE_NONE)
{
}

Quavertell::~Quavertell()
{
    // The endpoints first: they drop their references to the buffers they queued or sent, so
    // that the agent's own is the last.
    for (OSubject* endpoint : subject) delete endpoint;
    for (OObserver* endpoint : observer) delete endpoint;
    for (RCRegion* buffer : soundBuffer) {
        if (buffer != nullptr) buffer->RemoveReference();
    }
}

OStatus Quavertell::OnInit(const OSystemEvent&)
{
    for (int i = 0; i < NUM_SUBJECTS; ++i) subject[i] = new OSubject;
    for (int i = 0; i < NUM_OBSERVERS; ++i) observer[i] = new OObserver;

    RegisterServices(*this, QUAVERTELL_SERVICES);
    const OID self = GetOID();
    for (int i = 0; i < NUM_SUBJECTS; ++i) {
        subject[i]->SetReadyEntry(OServiceEntry{self, ENDPOINT_SELECTORS[ENDPOINT_READY + i]});
    }
    for (int i = 0; i < NUM_OBSERVERS; ++i) {
        observer[i]->SetNotify(OServiceEntry{self, ENDPOINT_SELECTORS[ENDPOINT_NOTIFY + i]});
    }

    // The speaker comes first: every buffer records its primitive ID when it is made. None of
    // these stops the init; each logs its own failures.
    OpenSpeaker();
    NewSoundVectorData();
    LoadODA();
    SetPowerAndVolume();
    return oSUCCESS;
}

OStatus Quavertell::OnStart(const OSystemEvent&)
{
    state = AGENT_READY;
    observer[OBSERVER_COMMAND]->AnnounceReady();
    return oSUCCESS;
}

OStatus Quavertell::OnStop(const OSystemEvent&)
{
    // A sound in progress is cut off without a result; buffers the speaker still holds come
    // back with its later ready events, which are ignored now.
    state = AGENT_STOPPED;
    subject[SUBJECT_SPEAKER]->DropQueuedData();
    subject[SUBJECT_RESULT]->DropQueuedData();
    observer[OBSERVER_COMMAND]->RetractReady();
    return oSUCCESS;
}

OStatus Quavertell::OnDestroy(const OSystemEvent&)
{
    // -1 when no archive was found; the platform answers that with a failure, which is harmless.
    OPENR::DeleteDesignData(archiveMemID);
    return oSUCCESS;
}

void Quavertell::LoadODA()
{
    const uint8_t* base = nullptr;
    size_t size = 0;
    const OStatus status = OPENR::FindDesignData(SOUND_ARCHIVE_KEY, &archiveMemID, &base, &size);
    if (status != oSUCCESS) {
        LogFailure("Quavertell::LoadODA()", "OPENR::FindDesignData() FAILED", status);
        return;
    }
    // The size bounds every read of the archive: entries pointing past it are not found.
    soundArchive.Attach(base, size);
}

void Quavertell::LogFailure(const char* location, const char* message, OStatus status)
{
    SystemLog(SYSTEMLOG_ERROR, "%s : %s %d", location, message, status);
}

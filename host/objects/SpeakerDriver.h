// The host speaker driver: a host-side object whose observer takes the sound buffers of the
// agent's Speaker subject, checks that each is a record the speaker can play, copies its piece
// into the speaker device's queue, and asserts ready again while the queue has room, which hands
// the buffers back. The device plays one queued piece every 32 ms on a runtime timer, so the
// piece rate follows the runtime's clock (virtual or wall).
#ifndef HOST_OBJECTS_SPEAKERDRIVER_H
#define HOST_OBJECTS_SPEAKERDRIVER_H

#include <stdint.h>

#include "host/core/PlatformCore.h"
#include "host/core/SpeakerDevice.h"
#include "host/objects/HostController.h"
#include "platform/OObject.h"
#include "platform/OObserver.h"
#include "platform/OTypes.h"
#include "platform/RCRegion.h"

constexpr const char* SPEAKER_DRIVER_NAME = "HostSpeaker";
constexpr const char* SPEAKER_DRIVER_SERVICE = "HostSpeaker.Speaker.OSoundVectorData.O";
const int64_t SPEAKER_PIECE_PERIOD = 32000;  // microseconds one piece plays

struct SpeakerDriverSettings {
    // Pieces the driver lets wait in the device queue, 1 to SPEAKER_QUEUE_CAPACITY; with the
    // queue this full it asserts ready only after the device has played one.
    int queueLength = 2;
    // Records the driver keeps past each ready message (OObserver::SetRecordHold): a device that
    // holds buffers while it plays them. 0 hands every buffer back at once.
    int recordHold = 0;
};

class SpeakerDriver : public OObject {
public:
    // Drives the speaker device of `platform` (not owned) on its runtime's timers; the device's
    // primitive ID is `primitiveID`: records meant for another primitive are refused.
    SpeakerDriver(PlatformCore& platform, OPrimitiveID primitiveID, const SpeakerDriverSettings& settings);
    SpeakerDriver(const SpeakerDriver&) = delete;
    SpeakerDriver& operator=(const SpeakerDriver&) = delete;

    // The entry table to pass to HostPlatform::AddHostObject, ending with selector -1.
    static const OEntryPair* EntryTable();

    // Init registers SPEAKER_DRIVER_SERVICE; start asserts ready (once the queue has room);
    // stop retracts it. What the device already holds plays on.
    OStatus OnInit(const OSystemEvent& event) override;
    OStatus OnStart(const OSystemEvent& event) override;
    OStatus OnStop(const OSystemEvent& event) override;

    // Records to keep past each ready message from now on (0 to oMAX_RECORD_HOLD), as a device
    // that starts or stops holding its buffers; a started driver asserts ready at once when its
    // queue has room, handing back what it no longer keeps. Run it as the driver's own code
    // (MessageRuntime::RunAs). oPARAM_ERROR for a count out of range.
    OStatus SetRecordHold(int records);

    // The controller that says which command each piece is part of (not owned; null: none).
    void AttributePiecesTo(HostController* controller) { attribution_ = controller; }

    // Counts since construction.
    int Notifications() const { return notifications_; }                        // notify messages received
    int RecordsAccepted() const { return recordsReceived_ - recordsRefused_; }  // pieces put into the queue
    int RecordsRefused() const { return recordsRefused_; }                      // each refusal is logged
    // True while the device has pieces left to play.
    bool IsPlaying() const;

private:
    void Connect(void* message);
    void Notify(void* message);
    void Tick(void* message);
    // Checks the record of `region` (null: not mapped) and queues its piece; one the speaker
    // cannot play goes to Refuse.
    void Accept(const RCRegion* region);
    // Accept for each record of a notify that brought other than one.
    __attribute__((noinline)) void AcceptEach(const ONotifyEvent& event);
    // Counts the record as refused and logs why it cannot be played, or that the queue is full.
    __attribute__((cold, noinline)) void Refuse(const RCRegion* region);
    // Starts the piece clock, which runs while the device has pieces.
    void StartPieceClock();
    // Asserts ready when a started driver's queue has room; otherwise the tick that makes room
    // does.
    void AssertWhenRoom();
    // Asserts ready now, which hands back what the driver does not keep.
    void Announce();

    MessageRuntime& runtime_;
    SpeakerDevice& device_;
    OPrimitiveID primitiveID_;
    uint64_t playableBlock_;  // the first 8 bytes of a sound block meant for the speaker
    SpeakerDriverSettings settings_;
    HostController* attribution_;
    int recordHold_;  // records kept past each ready message
    OObserver observer_;
    int32_t timerID_;  // the piece clock, running while the device has pieces; -1 when stopped
    // Kept up to date at start, stop and each assert, so that neither a notify nor a tick asks
    // whether the driver is started.
    int assertBelow_;  // a queue shorter than this has room: the queue length started, 0 stopped
    int assertAt_;     // the pieces left at which a tick asserts ready; -1: none does
    int notifications_;
    int recordsReceived_;
    int recordsRefused_;
};

#endif
